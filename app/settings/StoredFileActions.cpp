/*
 * Hands a stored chat file out of the application as a copy, or shows the stored file itself in
 * the file manager. Sharing first makes sure that the file exists. It then copies it on a worker,
 * either to a place the user picks or into a temporary folder whose copy goes to the host's share
 * function. Failures leave as exceptions for the caller to report.
 */
#include "settings/StoredFileActions.h"

#include "core/AttachmentStore.h"
#include "core/PageHost.h"
#include "core/TempFolder.h"
#include "core/Worker.h"
#include "settings/LibraryFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString fileUnavailable = QStringLiteral("i18n.attachment_unavailable");

// The stored file's path when it is there.
QString existingStoredFile(const StoredChatFile& file, const AttachmentStore& attachments) {
    const QString path = attachments.file(file.attachment);
    // False for a folder as well as for a missing path.
    if (!QFileInfo(path).isFile()) {
        throw AttachmentException(fileUnavailable);
    }
    return path;
}

// The shared copy's place; the folder is made with its parents.
QString sharedCopyPath(const StoredChatFile& file, const QString& temporaryBase) {
    const QDir base(tempFolder::ensure(temporaryBase));
    // The message id and the stored name give a file its own folder, so two files with the same
    // display name do not overwrite each other. Message 12 with stored name a.png gets
    // shared-chat-files/12-a.png, and the copy inside bears the display name. Passing both values
    // in one arg call keeps a percent sign in the file name from being taken as a placeholder.
    const QString folder =
        base.filePath(QStringLiteral("shared-chat-files/%1-%2")
                          .arg(QString::number(file.messageId), file.attachment.fileName));
    if (!QDir().mkpath(folder)) {
        throw StateError(QStringLiteral("cannot make the shared copy's folder"));
    }
    return QDir(folder).filePath(libraryShareName(file.attachment.name));
}

QCoro::Task<> copyOnWorker(QString source, QString target) {
    // The paths are captured by value because the job runs away from this coroutine.
    auto job = [source, target] { copyFileInto(source, target); };
    co_await worker::run(std::move(job));
}

} // namespace

void copyFileInto(const QString& source, const QString& target) {
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("cannot read the stored file"));
    }
    QSaveFile output(target);
    // Writing straight over the target would lose the old file when the copy fails.
    output.setDirectWriteFallback(false);
    if (!output.open(QIODevice::WriteOnly)) {
        throw StateError(QStringLiteral("cannot write the copy"));
    }
    // Copying in pieces of 65536 bytes keeps memory use level for large files. A file of 150000
    // bytes takes reads of 65536, 65536 and 18928, then one of 0 that ends the loop; an empty file
    // gives an empty copy.
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 read = input.read(chunk.data(), chunk.size());
        if (read < 0) {
            output.cancelWriting();
            throw StateError(QStringLiteral("cannot read the stored file"));
        }
        if (read == 0) {
            break;
        }
        // A short write counts as a failure, so a cut-off copy is never committed.
        if (output.write(chunk.constData(), read) != read) {
            output.cancelWriting();
            throw StateError(QStringLiteral("cannot write the copy"));
        }
    }
    // Until this succeeds the target keeps its old content, since the data has gone to a temporary
    // file.
    if (!output.commit()) {
        throw StateError(QStringLiteral("cannot write the copy"));
    }
}

QCoro::Task<> shareStoredChatFile(StoredChatFile file, std::optional<QRect> anchor,
                                  StoredFileSharing sharing) {
    // Checked before any dialog, so nobody picks a place for a file that is gone.
    const QString stored = existingStoredFile(file, sharing.attachments);
    PageHost& host = sharing.host;
    if (!host.canShareFiles()) {
        auto choosing = host.saveFile(libraryShareName(file.attachment.name));
        const std::optional<QString> target = co_await std::move(choosing);
        // A cancelled dialog ends the action quietly and is not an error.
        if (!target) {
            co_return;
        }
        auto copying = copyOnWorker(stored, *target);
        co_await std::move(copying);
        co_return;
    }
    const QString copy = sharedCopyPath(file, sharing.temporaryBase);
    auto copying = copyOnWorker(stored, copy);
    // The copy must be complete before the host gets its path.
    co_await std::move(copying);
    auto handing = host.shareFile(copy, file.attachment.mimeType, anchor);
    co_await std::move(handing);
}

QCoro::Task<> revealStoredChatFile(StoredChatFile file, const AttachmentStore& attachments,
                                   FileManager& fileManager) {
    const QString path = attachments.file(file.attachment);
    auto revealing = revealFileInManager(path, fileManager);
    co_await std::move(revealing);
}
