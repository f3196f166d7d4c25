// The attachment folder: imports with type sniffing, limits and image compression, verified
// reads, deletion, the orphan sweep, the agent's artifact folder and clearing everything.
// Every failure a user may see is an AttachmentException.
#pragma once

#include "core/ChatAttachment.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class FileManager;
class UuidSource;

struct AttachmentImportOptions {
    bool imageOnly = false;
};

class AttachmentStore {
public:
    static constexpr qint64 imageReadLimit = 67108864;  // 64 MiB
    static constexpr qint64 fileReadLimit = 31457280;   // 30 MiB, also for reading back
    static constexpr qint64 storedSizeLimit = 31457280; // after image compression
    static constexpr int selectionCountLimit = 9;
    static constexpr qint64 selectionTotalLimit = 94371840; // 90 MiB
    static constexpr qint64 imageTokens = 2048;
    static constexpr qint64 documentTokens = 4096;
    static constexpr qint64 textTokenOverhead = 32;

    // The application's store over chat_attachments/ in the application support folder,
    // resolved on first use.
    static AttachmentStore& instance();

    explicit AttachmentStore(QString directory);
    // Tests name the files they import.
    AttachmentStore(QString directory, UuidSource& uuids);

    // The attachment folder (not created here).
    const QString& directory() const { return directory_; }
    // The folder of the agent's artifacts inside it (not created here).
    QString agentDirectory() const;

    // The stored file's path; a fileName that is not a valid attachment name fails with
    // "i18n.attachment_unavailable", so no path outside the folder can be formed.
    QString file(const ChatAttachment& attachment) const;

    QCoro::Task<ChatAttachment> importFile(QString sourcePath, QString displayName,
                                           AttachmentImportOptions options = {});
    // The stored bytes, after checking that they are still the imported file.
    QCoro::Task<QByteArray> read(ChatAttachment attachment);
    // Deletes the files that exist, in order; an invalid name fails the call at that point.
    QCoro::Task<> deleteAttachments(QList<ChatAttachment> attachments);
    // Deletes every plain file directly in the folder whose name is not referenced and whose
    // last change is before cutoffMs (ms since the epoch). Never enters sub-folders.
    QCoro::Task<> removeOrphans(QSet<QString> referenced, qint64 cutoffMs);
    // Deletes agent_artifacts/<taskId> with its contents; ids that are not lower-case
    // version-4 UUIDs are ignored.
    QCoro::Task<> deleteAgentTask(QString taskId);
    // Deletes a folder with its contents, or a link in its place without what it points to;
    // nothing when it does not exist. Blocking: for worker threads.
    static void removeFolder(const QString& path);
    // Deletes the whole folder, the agent's artifacts included.
    QCoro::Task<> clear();

    // At most 9 attachments, each at most 30 MiB, together at most 90 MiB (checked in that
    // order).
    static void validateSelection(const QList<ChatAttachment>& attachments);

    // The type that the leading bytes announce, or none.
    static std::optional<QString> sniffMimeType(QByteArrayView bytes);
    // Strict UTF-8 without control characters other than tab, line feed and carriage return.
    static std::optional<QString> plainText(QByteArrayView bytes);
    static bool isValidFileName(const QString& fileName);
    static QString extensionFor(const QString& mimeType);
    // The base name after either path separator, control characters removed.
    static QString cleanDisplayName(const QString& displayName);

private:
    QString directory_;
    UuidSource* uuids_;
};

// Shows the file in the system file manager, started without waiting for it. A missing file
// fails with "i18n.attachment_unavailable", a file manager that cannot be started with
// "i18n.library_path_failed".
QCoro::Task<> revealFileInManager(QString path);
QCoro::Task<> revealFileInManager(QString path, FileManager& fileManager);
