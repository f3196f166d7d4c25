/*
 * Turns the picker's optional path into a list, and frames the import of dropped files with the
 * opening and closing of their bookmarks. A drop is checked for folders as a whole before a
 * bookmark is opened, and the import's failure is held until the bookmarks are closed, so closing
 * happens on both outcomes.
 */
#include "chat/AttachmentPicking.h"

#include "core/ChatAttachment.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "platform/BookmarkAccess.h"
#include "platform/ImagePicker.h"

#include <algorithm>
#include <exception>

QCoro::Task<QStringList> pickChatImages(int remaining, ImagePicker& picker) {
    if (remaining < 1) {
        throw AttachmentException(QStringLiteral("i18n.attachment_count_limit"));
    }
    auto picking = picker.pickImage();
    const std::optional<QString> picked = co_await std::move(picking);
    co_return picked ? QStringList{*picked} : QStringList{};
}

namespace {
// A failing close is logged and passed over, so that the bookmarks opened earlier are still closed
// and the import's own failure is not replaced.
void closeBookmarks(const QList<QByteArray>& opened, BookmarkAccess& access) {
    for (auto it = opened.crbegin(); it != opened.crend(); ++it) {
        try {
            access.stopAccessing(*it);
        } catch (...) {
            logSwallowed(logChat(), "stop bookmark access", std::current_exception());
        }
    }
}
} // namespace

QCoro::Task<> importDroppedChatFiles(QList<DroppedItem> items, DroppedImport importOp,
                                     BookmarkAccess& access) {
    if (std::any_of(items.cbegin(), items.cend(),
                    [](const DroppedItem& item) { return item.isFolder; })) {
        throw AttachmentException(QStringLiteral("i18n.attachment_drop_files_only"));
    }
    if (items.isEmpty()) {
        co_return;
    }
    QList<QByteArray> opened;
    for (const DroppedItem& item : std::as_const(items)) {
        if (item.bookmark.isEmpty()) {
            continue;
        }
        if (!access.startAccessing(item.bookmark)) {
            // If the third of three bookmarks is refused, the second and then the first are
            // closed, and the import never starts.
            closeBookmarks(opened, access);
            throw AttachmentException(QStringLiteral("i18n.attachment_unavailable"));
        }
        opened.append(item.bookmark);
    }
    std::exception_ptr failure;
    try {
        auto importing = importOp(std::move(items));
        co_await std::move(importing);
    } catch (...) {
        failure = std::current_exception();
    }
    closeBookmarks(opened, access);
    if (failure) {
        std::rethrow_exception(failure);
    }
}
