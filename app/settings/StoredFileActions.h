// What the library does with one stored file besides showing it: a copy shared through the
// share sheet, or saved where the user chooses when there is none, and the file shown in the
// system file manager. Every failure a user may see is an AttachmentException.
#pragma once

#include "core/ChatAttachment.h"

#include <QCoroTask>
#include <QRect>
#include <QString>

#include <optional>

class AttachmentStore;
class FileManager;
class PageHost;

struct StoredFileSharing {
    const AttachmentStore& attachments;
    PageHost& host;
    QString temporaryBase; // where the application's temporary subfolder lives
};

// With a share sheet: a copy in <temporary subfolder>/shared-chat-files/<messageId>-<fileName>/
// under its safe name, replacing an earlier one, goes to the sheet at anchor. Without one: the
// save dialog, and the stored file copied to the chosen place through a temporary name, so an
// older file there stays whole when the copy fails; no temporary copy is made. A missing file
// fails with "i18n.attachment_unavailable"; a cancel ends quietly.
QCoro::Task<> shareStoredChatFile(StoredChatFile file, std::optional<QRect> anchor,
                                  StoredFileSharing sharing);

// The stored file in the file manager: "i18n.attachment_unavailable" when it is missing,
// "i18n.library_path_failed" when the file manager cannot be started.
QCoro::Task<> revealStoredChatFile(StoredChatFile file, const AttachmentStore& attachments,
                                   FileManager& fileManager);

// Copies source to target through a temporary file beside target, renamed into place. Throws
// StateError when anything fails; target is then as it was. Blocking.
void copyFileInto(const QString& source, const QString& target);
