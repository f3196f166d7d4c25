// The task's artifact folder: where an entry's file lies, writing a file with the text it was
// made from, and reading that text back.
#include "agent/AgentStore.h"

#include "agent/AgentArtifactFormat.h"
#include "agent/AgentEntries.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "core/Worker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

constexpr qsizetype artifactNameUnits = 105;
constexpr qsizetype artifactBytesLimit = 20971520;
constexpr qint64 artifactSourceBytesLimit = 120000;
constexpr qsizetype artifactDigestDigits = 32;

// \A and \z: a "$" would also let a name through that ends in a line feed.
const QRegularExpression artifactTaskId(QStringLiteral("\\A[a-f0-9-]{36}\\z"));
const QRegularExpression artifactStem(QStringLiteral("\\A(report|[0-9]+)\\z"));
const QRegularExpression
    artifactFileName(QStringLiteral("\\A(report|[0-9]+)\\.(md|csv|pdf|docx|xlsx)\\z"));
const QRegularExpression
    artifactSourceName(QStringLiteral("\\A(report|[0-9]+)-[a-f0-9]{32}\\.(md|csv)\\z"));
// Characters no file name on any desktop system may hold.
const QRegularExpression artifactNameForbidden(QStringLiteral("[\\\\/\\x00-\\x1f<>:\"|?*]"));

[[noreturn]] void refuseArtifactContent() {
    throw FormatException(QStringLiteral("Artifact content"));
}

// The format of a name the model gave, or the refusal.
AgentArtifactFormat checkedArtifactName(const QString& name, const QString& stem) {
    const std::optional<AgentArtifactFormat> format = AgentArtifactFormat::forName(name);
    if (!format || name.size() > artifactNameUnits || !artifactStem.match(stem).hasMatch() ||
        artifactNameForbidden.match(name).hasMatch() ||
        text::isBlank(name.left(name.size() - format->extension().size() - 1))) {
        refuseArtifactContent();
    }
    return *format;
}

std::optional<QString> artifactEntryText(const Json& artifact, const char* key) {
    const auto found = artifact.find(key);
    if (found == artifact.end() || !found->is_string()) {
        return std::nullopt;
    }
    return json::toQString(found->get<std::string>());
}

// Written under a unique temporary name beside the file and renamed over it once flushed, so a
// reader never sees part of it and two writers never mix their bytes; a failure leaves no
// temporary file.
void writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        throw AppException(QStringLiteral("cannot write ") + path);
    }
}

// The file, its source text beside it unless that text is there already.
void storeArtifactFiles(const QString& path, const QString& sourcePath, const QByteArray& bytes,
                        const QByteArray& sourceText) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw AppException(QStringLiteral("cannot create ") + folder);
    }
    // The name carries the text's digest, so an existing file already holds this text.
    if (!QFileInfo::exists(sourcePath)) {
        writeWhole(sourcePath, sourceText);
    }
    writeWhole(path, bytes);
}

AgentArtifactSource readArtifactSource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppException(QStringLiteral("cannot read ") + path);
    }
    // Read one byte past the limit, so a file that grows meanwhile is still refused.
    const QByteArray bytes = file.read(artifactSourceBytesLimit + 1);
    if (bytes.size() > artifactSourceBytesLimit) {
        throw FormatException(QStringLiteral("Artifact source size"));
    }
    std::optional<QString> content = text::decodeUtf8Strict(bytes);
    if (!content) {
        throw FormatException(QStringLiteral("Artifact source"));
    }
    return AgentArtifactSource{.content = std::move(*content),
                               .table = path.endsWith(QLatin1String(".csv"))};
}

} // namespace

QString AgentStore::directory() const {
    return store_->attachmentStore().agentDirectory();
}

std::optional<QString> AgentStore::taskFolder(const AgentTask& task) const {
    if (!artifactTaskId.match(task.id).hasMatch()) {
        return std::nullopt;
    }
    return directory() + QLatin1Char('/') + task.id;
}

QString AgentStore::artifactFile(const AgentTask& task, const Json& artifact) const {
    const std::optional<QString> folder = taskFolder(task);
    const std::optional<QString> file = artifactEntryText(artifact, "file");
    if (!folder || !file || !artifactFileName.match(*file).hasMatch()) {
        throw FormatException(QStringLiteral("Artifact path"));
    }
    return *folder + QLatin1Char('/') + *file;
}

QCoro::Task<Json> AgentStore::writeArtifact(std::shared_ptr<AgentTask> task, QString stem,
                                            QString name, QString content) {
    const AgentArtifactFormat format = checkedArtifactName(name, stem);
    QByteArray bytes;
    if (stem == QLatin1String("report")) {
        // The run's own report: the answer as it stands, whatever characters it holds.
        bytes = content.toUtf8();
    } else {
        auto encoding = encodeAgentArtifact(format, content);
        bytes = co_await std::move(encoding);
    }
    if (bytes.size() > artifactBytesLimit) {
        throw FormatException(QStringLiteral("Artifact size"));
    }
    QByteArray sourceText = content.toUtf8();
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(sourceText, QCryptographicHash::Sha256)
                                .toHex()
                                .left(artifactDigestDigits));
    const QString source = stem + QLatin1Char('-') + digest + QLatin1Char('.') +
                           (format.isTable() ? QStringLiteral("csv") : QStringLiteral("md"));
    Json entry = agentEntries::artifact(name, stem + QLatin1Char('.') + format.extension(), source);
    const QString path = artifactFile(*task, entry);
    const QString sourcePath = QFileInfo(path).absolutePath() + QLatin1Char('/') + source;
    auto work = [path, sourcePath, bytes = std::move(bytes), sourceText = std::move(sourceText)] {
        storeArtifactFiles(path, sourcePath, bytes, sourceText);
    };
    auto storing = worker::run(std::move(work));
    co_await std::move(storing);

    Json kept = Json::array();
    for (Json& existing : task->artifacts) {
        if (existing.is_object() && existing.value("file", Json()) == entry["file"]) {
            continue;
        }
        kept.push_back(std::move(existing));
    }
    kept.push_back(entry);
    task->artifacts = std::move(kept);
    co_return entry;
}

QCoro::Task<AgentArtifactSource> AgentStore::artifactSource(std::shared_ptr<const AgentTask> task,
                                                            Json artifact) {
    const QString file = artifactFile(*task, artifact);
    QString path = file;
    if (artifact.contains("source")) {
        const std::optional<QString> source = artifactEntryText(artifact, "source");
        if (!source || !artifactSourceName.match(*source).hasMatch()) {
            throw FormatException(QStringLiteral("Artifact source"));
        }
        path = QFileInfo(file).absolutePath() + QLatin1Char('/') + *source;
    } else {
        const std::optional<QString> name = artifactEntryText(artifact, "name");
        const std::optional<AgentArtifactFormat> format =
            name ? AgentArtifactFormat::forName(*name) : std::nullopt;
        if (!format ||
            (*format != AgentArtifactFormat::markdown && *format != AgentArtifactFormat::csv)) {
            throw FormatException(QStringLiteral("Artifact source unavailable"));
        }
    }
    auto reading = worker::run([path] { return readArtifactSource(path); });
    co_return co_await std::move(reading);
}
