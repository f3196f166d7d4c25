// The composer's attachments: a file picked with the attach action, files dropped onto the chat
// page, the removal of one attachment, and on phones the content another application shared,
// taken into the new-chat draft outside projects. Imported files live in the attachment store
// and are saved with the draft at once; a pick, drop or share that fails leaves none of its
// files behind.
#pragma once

#include "chat/AttachmentPicking.h"
#include "core/ChatAttachment.h"

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

class ChatHomeState;
class IncomingShare;
class MethodChannel;
class TimerHandle;

class ChatAttachmentActions final {
public:
    static constexpr int sharePollMs = 2000;

    explicit ChatAttachmentActions(ChatHomeState& state);
    ~ChatAttachmentActions();
    ChatAttachmentActions(const ChatAttachmentActions&) = delete;
    ChatAttachmentActions& operator=(const ChatAttachmentActions&) = delete;

    // The composer's attach action: one file through the open dialog on the desktop, the
    // camera, the photo library or the open dialog on phones.
    QCoro::Task<> pickAttachment();
    // The drop target's action.
    QCoro::Task<> dropAttachments(QList<DroppedItem> items);
    // An attachment tile's remove action: the draft is saved without it before its file goes.
    QCoro::Task<> removeAttachment(ChatAttachment attachment);
    // Whether the drop target takes drops; pages in the desktop detail area leave it on, and the
    // drop itself is refused then.
    bool canDropAttachments() const;

    // Phones: takes the next item the native side holds, when one may be waiting.
    QCoro::Task<> receiveShare();
    // Phones: the 2 s poll and the first check, from the end of the first load on.
    void startShareWatch();
    // The screen went away: the poll, the share channel's handler and the life-cycle listener go.
    void release();

    // The display name of a path: its last segment after either separator.
    static QString displayName(const QString& path);

private:
    QCoro::Task<> importAttachments(QStringList paths, bool imageOnly);
    QCoro::Task<> importDropped(QList<DroppedItem> items);
    QCoro::Task<QStringList> selectAttachmentFile();
    // The phone's attach sheet; none when the user cancelled.
    QCoro::Task<std::optional<QStringList>> pickOnPhone(bool& imageOnly);
    QCoro::Task<> takeShare(bool& raisedAttaching);
    QCoro::Task<> offerImportFailure(const IncomingShare& share, std::exception_ptr failure);
    void setAttaching(bool attaching);
    void armSharePoll();
    void foregrounded();
    void installShareHandler();

    ChatHomeState& state_;
    // Phones with a messenger; a running share check keeps it until its acknowledgement.
    std::shared_ptr<MethodChannel> shareChannel_;
    std::unique_ptr<TimerHandle> sharePollTimer_;
    std::unique_ptr<TimerHandle> retiredPollTimer_;
    QMetaObject::Connection lifecycleConnection_;
    QMetaObject::Connection readyConnection_;
    bool shareCheckPending_ = true;
    QSet<QString> importedShareIds_;
    QSet<QString> seenShareIds_;
};
