/*
 * read() moves the path into a job for a worker, where readNow() checks the kind of file, collects
 * its bytes in chunks and decodes them once at the end. Content that breaks a rule ends in
 * refuse(), while a failure to open or read gives a StateError, so callers can tell the two apart.
 */
#include "chat/KnowledgeFile.h"

#include "core/Errors.h"
#include "core/ProjectKnowledge.h"
#include "core/Text.h"
#include "core/Worker.h"
#include "i18n/I18n.h"

#include <QFile>
#include <QFileInfo>

namespace knowledgeFile {
namespace {

[[noreturn]] void refuse() {
    throw FormatException(T(QStringLiteral("i18n.knowledge_invalid")));
}

QString readNow(const QString& path) {
    // A pipe or device could block the reading thread for ever; only regular files are read.
    const QFileInfo info(path);
    // A missing path passes this check and fails at open() instead.
    if (info.exists() && !info.isFile()) {
        refuse();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("the file could not be opened"));
    }
    QByteArray bytes;
    // The reported size only guides the reservation; the loop enforces the limit on the bytes
    // really read.
    bytes.reserve(qBound(qint64(0), info.size(), qint64(knowledgeLimits::contentBytes)));
    for (;;) {
        const QByteArray chunk = file.read(chunkBytes);
        // An empty chunk means the end or a failure, and error() tells which, so a broken read is
        // not taken for a short file.
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                throw StateError(QStringLiteral("the file could not be read"));
            }
            break;
        }
        // With 2 MiB, 32 full chunks of 64 KiB pass and one byte more is refused. A byte-order
        // mark counts towards the limit.
        if (bytes.size() + chunk.size() > knowledgeLimits::contentBytes) {
            refuse();
        }
        bytes += chunk;
    }
    QByteArrayView content(bytes);
    if (content.startsWith("\xEF\xBB\xBF")) {
        content = content.sliced(3);
    }
    std::optional<QString> decoded = text::decodeUtf8Strict(content);
    if (!decoded) {
        refuse();
    }
    return std::move(*decoded);
}

} // namespace

QCoro::Task<QString> read(QString path) {
    auto job = [path = std::move(path)] { return readNow(path); };
    co_return co_await worker::run(std::move(job));
}

QString documentName(const QString& path) {
    // lastIndexOf gives -1 for an absent separator, so a bare name is returned whole; "a/b\c.md"
    // gives "c.md", and a path ending in a separator gives an empty name.
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

} // namespace knowledgeFile
