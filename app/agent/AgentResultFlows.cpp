/*
 * Carries a finished result out of the app: as an exported file, as a note, or as a named copy to
 * reveal or share. Each flow alternates between waiting and asking whether the view is still
 * shown, and ends quietly once it is not; writing and copying files runs through worker::run.
 * exportAgentResult and saveAgentNote log their failures and tell the user where there is
 * something to tell, while openOrShareAgentFile and namedAgentFile let errors reach the caller.
 */
#include "agent/AgentResultFlows.h"

#include "core/AttachmentStore.h"
#include "core/ChatAttachment.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/PageRequests.h"
#include "core/Platform.h"
#include "core/SafeFileName.h"
#include "core/Text.h"
#include "core/Worker.h"
#include "settings/StoredFileActions.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {

// 32 hex digits are 16 bytes, the first half of the SHA-256.
constexpr qsizetype exportDigestDigits = 32;

const QString resultFileUnavailable = QStringLiteral("i18n.attachment_unavailable");

// The order here is the order of the choices offered; a table and a text share no format.
std::vector<AgentChoiceEntry<AgentArtifactFormat>> exportOffers(bool table) {
    const std::vector<AgentArtifactFormat> formats =
        table
            ? std::vector<AgentArtifactFormat>{AgentArtifactFormat::csv, AgentArtifactFormat::excel}
            : std::vector<AgentArtifactFormat>{AgentArtifactFormat::markdown,
                                               AgentArtifactFormat::pdf, AgentArtifactFormat::word};
    std::vector<AgentChoiceEntry<AgentArtifactFormat>> offers;
    for (const AgentArtifactFormat format : formats) {
        const QString label =
            format.label() + QStringLiteral(" (.") + format.extension() + QLatin1Char(')');
        offers.push_back({format, {HostText::plain(label), HostGlyph::document, false}});
    }
    return offers;
}

// <folder>/<first hex digits of the bytes' SHA-256>.<extension>, written under a unique
// temporary name and renamed into place, so two exports of the same bytes never mix theirs.
QString writeExportFile(const QString& folder, const QByteArray& bytes, const QString& extension) {
    if (!QDir().mkpath(folder)) {
        throw StateError(QStringLiteral("cannot make the exports folder"));
    }
    // The name depends on the content alone, so exporting the same bytes in the same format again
    // replaces one file instead of adding another.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)
                                .toHex()
                                .left(exportDigestDigits));
    const QString path = folder + QLatin1Char('/') + digest + QLatin1Char('.') + extension;
    QSaveFile out(path);
    // If no temporary file can be made, open fails rather than writing straight into the target,
    // which a reader could then see half written.
    out.setDirectWriteFallback(false);
    // A short write counts as a failure too. Without a commit QSaveFile drops its temporary file,
    // and an earlier export at this path stays as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        throw StateError(QStringLiteral("cannot write the export file"));
    }
    return path;
}

// A missing or non-string member gives an empty string; artifact is expected to be an object.
QString artifactText(const Json& artifact, const char* key) {
    const auto found = artifact.find(key);
    return found != artifact.end() && found->is_string()
               ? json::toQString(found->get<std::string>())
               : QString();
}

// Compares cleaned absolute paths as text, so "a/../b" equals "b", but links are not followed.
bool sameFile(const QString& a, const QString& b) {
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) ==
           QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

// The steps of an export that may fail; the caller turns a failure into the notice.
QCoro::Task<> runExport(AgentResultContext& context, QRect anchor,
                        std::shared_ptr<const AgentTask> task, std::optional<Json> artifact) {
    // Without an artifact the task's answer is exported as text, never as a table. context is a
    // reference into exportAgentResult, which stays alive because it waits for this coroutine.
    AgentArtifactSource source{.content = task->answer, .table = false};
    if (artifact) {
        auto reading = context.agents.artifactSource(task, *artifact);
        source = co_await std::move(reading);
    }
    if (!context.shown) {
        co_return;
    }
    auto choosing = choice(context.host, anchor, exportOffers(source.table));
    const std::optional<AgentArtifactFormat> format = co_await std::move(choosing);
    // Closing the choice without a format ends the export without a notice.
    if (!format || !context.shown) {
        co_return;
    }
    auto encoding = encodeAgentArtifact(*format, source.content);
    QByteArray bytes = co_await std::move(encoding);
    if (!context.shown) {
        co_return;
    }
    // This artifact is made up only to learn the task's folder: the file name is cut off again and
    // "exports" put in its place.
    const Json report = {{"file", "report.md"}};
    const QString folder = QFileInfo(context.agents.artifactFile(*task, report)).absolutePath() +
                           QStringLiteral("/exports");
    // The job owns copies of all it needs, so it does not depend on this coroutine's variables
    // while it runs elsewhere; bytes is moved because nothing below uses it.
    auto job = [folder, bytes = std::move(bytes), extension = format->extension()] {
        return writeExportFile(folder, bytes, extension);
    };
    auto writing = worker::run(std::move(job));
    const QString exported = co_await std::move(writing);
    if (!context.shown) {
        co_return;
    }
    // The name a person sees, apart from the digest name the file has on disk.
    const QString name = agentExportName(
        artifact ? artifactText(*artifact, "name") : QStringLiteral("Tavrine"), *format);
    if (!platform::isDesktopApp()) {
        auto sharing = openOrShareAgentFile(context, exported, name, anchor);
        co_await std::move(sharing);
        co_return;
    }
    auto saving = context.host.saveFile(name);
    const std::optional<QString> target = co_await std::move(saving);
    // No target means the dialog was cancelled. When the target is the exported file itself, the
    // result is already there and copying it onto itself is avoided.
    if (!target || sameFile(*target, exported)) {
        co_return;
    }
    auto copy = [exported, target = *target] { copyFileInto(exported, target); };
    auto copying = worker::run(std::move(copy));
    co_await std::move(copying);
}

} // namespace

QCoro::Task<> exportAgentResult(AgentResultContext context, QRect anchor,
                                std::shared_ptr<const AgentTask> task,
                                std::optional<Json> artifact) {
    // A flag carries the failure out of the handler, since C++ allows no co_await inside a catch
    // block and the notice has to be awaited.
    bool failed = false;
    try {
        auto exporting = runExport(context, anchor, std::move(task), std::move(artifact));
        co_await std::move(exporting);
    } catch (...) {
        logSwallowed(logAgent(), "agent result export", std::current_exception());
        failed = true;
    }
    // The failure is logged in either case, but told only while there is a view to tell it in.
    if (failed && context.shown) {
        auto telling = agentResultNotice(context.host,
                                         HostText::key(QStringLiteral("i18n.agent_export_failed")));
        co_await std::move(telling);
    }
}

QCoro::Task<> saveAgentNote(AgentResultContext context, std::shared_ptr<const AgentTask> task,
                            std::optional<Json> artifact) {
    QString text = task->answer;
    // Set in the handler and acted on after it, for the same reason as in exportAgentResult. With
    // an unreadable artifact the editor is not opened at all, rather than filled with the answer
    // instead.
    bool unreadable = false;
    if (artifact) {
        try {
            auto reading = context.agents.artifactSource(task, *artifact);
            text = (co_await std::move(reading)).content;
        } catch (...) {
            logSwallowed(logAgent(), "agent note source", std::current_exception());
            unreadable = true;
        }
    }
    if (!context.shown) {
        co_return;
    }
    if (unreadable) {
        auto telling = agentResultNotice(context.host, HostText::key(resultFileUnavailable));
        co_await std::move(telling);
        co_return;
    }
    try {
        // The last use of all three values, so they can be moved into the request.
        auto editing = context.host.open(
            AgentNoteEditorRequest{std::move(task), std::move(text), std::move(artifact)});
        co_await std::move(editing);
    } catch (...) {
        // Only a window without the editor's page gets here; there is nothing to tell.
        logSwallowed(logAgent(), "agent note editor", std::current_exception());
    }
}

QCoro::Task<> openOrShareAgentFile(AgentResultContext context, QString file, QString name,
                                   std::optional<QRect> anchor) {
    // The copy is made before the view is checked, so it can exist even if nothing is shared
    // afterwards.
    auto job = [file, name] { return namedAgentFile(file, name); };
    auto copying = worker::run(std::move(job));
    const QString copy = co_await std::move(copying);
    if (platform::isDesktopApp()) {
        auto revealing = revealFileInManager(copy, context.fileManager);
        co_await std::move(revealing);
        co_return;
    }
    if (!context.shown) {
        co_return;
    }
    // The type follows from the extension of the copy's cleaned name; a name of no known format is
    // shared as plain text.
    const std::optional<AgentArtifactFormat> format =
        AgentArtifactFormat::forName(QFileInfo(copy).fileName());
    auto sharing = context.host.shareFile(
        copy, format ? format->mimeType() : QStringLiteral("text/plain"), anchor);
    co_await std::move(sharing);
}

// Makes a copy that bears the artifact's readable name. Each call gets a folder of its own, so two
// artifacts both called "report.md" never meet. Throws when the cleaned name is empty, the source
// is gone or the copy cannot be made.
QString namedAgentFile(const QString& file, const QString& name) {
    // A lone surrogate would reach the disk as U+FFFD anyway; replaced here, the path returned
    // is the one written.
    const QString clean = windowsSafeFileName(text::replaceLoneSurrogates(name));
    // Trailing dots go, so "." and ".." come out empty as well.
    if (clean.isEmpty()) {
        throw FormatException(QStringLiteral("Artifact name"));
    }
    if (!QFileInfo(file).isFile()) {
        throw AttachmentException(resultFileUnavailable);
    }
    const QString shared = QFileInfo(file).absolutePath() + QStringLiteral("/shared");
    if (!QDir().mkpath(shared)) {
        throw StateError(QStringLiteral("cannot make the shared folder"));
    }
    // Qt replaces the X's with random characters. Until auto-removal is switched off below, each
    // exception thrown from here on deletes the folder again.
    QTemporaryDir folder(shared + QStringLiteral("/file-XXXXXX"));
    if (!folder.isValid()) {
        throw StateError(QStringLiteral("cannot make the shared copy's folder"));
    }
    const QString copy = folder.filePath(clean);
    if (!QFile::copy(file, copy)) {
        // The folder goes with whatever part of the copy was written.
        if (!QFileInfo(file).isFile()) {
            throw AttachmentException(resultFileUnavailable);
        }
        throw StateError(QStringLiteral("cannot write the shared copy"));
    }
    // Only after a complete copy: the returned path must still exist when this function is left.
    folder.setAutoRemove(false);
    return copy;
}

QString agentExportName(const QString& name, AgentArtifactFormat format) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only a dot after the first character starts an extension: "notes.md" gives "notes" and
    // "a.b.md" gives "a.b", while ".env", with its dot at 0, and a name without a dot, at -1, stay
    // whole.
    const QString stem = dot > 0 ? name.left(dot) : name;
    return stem + QLatin1Char('.') + format.extension();
}

// host is held by reference across the wait, so it has to outlive the alert.
QCoro::Task<> agentResultNotice(PageHost& host, HostText message) {
    HostAlert alert{
        std::nullopt, std::move(message), false, {{HostText::key(QStringLiteral("i18n.ok"))}}};
    auto showing = host.showAlert(std::move(alert));
    co_await std::move(showing);
}
