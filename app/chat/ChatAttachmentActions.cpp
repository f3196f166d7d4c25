/*
 * Brings files into the composer from dialogs, the phone's sheet, drops and shares, and takes them
 * out again. Picks and drops meet in importAttachments, which stores every file or none before the
 * composer changes; shares go through receiveShare and takeShare and end in a new chat's draft.
 * Every route suspends, so each takes a guard first and asks it after a wait whether the chat is
 * still there. Shares are driven by a timer, the app's return to the foreground and calls from the
 * native side, all gated by shareCheckPending_.
 */
#include "chat/ChatAttachmentActions.h"

#include "chat/ChatDraftBinding.h"
#include "chat/ChatHomeState.h"
#include "chat/ChatHost.h"
#include "chat/ChatLoading.h"
#include "chat/IncomingShare.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/MethodChannel.h"
#include "core/Platform.h"
#include "platform/AppLifecycle.h"
#include "platform/BookmarkAccess.h"
#include "platform/CameraCapture.h"
#include "platform/FileDialogs.h"
#include "platform/ImagePicker.h"

namespace {

constexpr int countLimit = AttachmentStore::selectionCountLimit;

// Rethrows to learn the type: an AttachmentException brings its own message key, anything else is
// logged and gets the fallback. The failure must not be null, as rethrow_exception requires one.
QString noticeFor(std::exception_ptr failure, const QString& fallback) {
    try {
        std::rethrow_exception(failure);
    } catch (const AttachmentException& exception) {
        return exception.key();
    } catch (...) {
        logSwallowed(logChat(), "attachment", std::current_exception());
    }
    return fallback;
}

bool isMissingHandler(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ShareChannelMissing&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A port the platform did not provide fails the action with its generic notice.
template <typename Port> Port& requiredPort(Port* port) {
    if (port == nullptr) {
        throw StateError(QStringLiteral("attachment port missing"));
    }
    return *port;
}

// Cleanup after something else has gone wrong or been replaced: a failure here is only logged, so
// it cannot hide the failure that led to it. The list is taken by value because the caller's may
// change while the deletion waits.
QCoro::Task<> deleteQuietly(AttachmentStore& store, QList<ChatAttachment> files,
                            const char* operation) {
    if (files.isEmpty()) {
        co_return;
    }
    try {
        auto deleting = store.deleteAttachments(std::move(files));
        co_await std::move(deleting);
    } catch (...) {
        logSwallowed(logChat(), operation, std::current_exception());
    }
}

// The phone's attach sheet, in its order.
enum AttachmentSource { camera, image, file };

// The share alerts: the first action keeps the item for later, the second goes on.
constexpr int goAction = 1;

} // namespace

ChatAttachmentActions::ChatAttachmentActions(ChatHomeState& state)
    : state_(state) {
    // The connection's context is the state, not this object, while the lambda holds this;
    // release() therefore has to disconnect it.
    readyConnection_ =
        QObject::connect(&state_, &ChatHomeState::ready, &state_, [this] { startShareWatch(); });
}

ChatAttachmentActions::~ChatAttachmentActions() {
    release();
}

QString ChatAttachmentActions::displayName(const QString& path) {
    // Both separators count on every platform, so "C:\a/b.png" gives "b.png". With neither present
    // the result is -1, and mid(0) returns the whole path; a path that ends in a separator gives
    // an empty name.
    const qsizetype separator =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(separator + 1);
}

void ChatAttachmentActions::setAttaching(bool attaching) {
    state_.update(ChatChange::busy, [&](ChatHomeFields& f) { f.attaching = attaching; });
}

bool ChatAttachmentActions::canDropAttachments() const {
    return platform::isDesktopApp() && state_.alive() &&
           state_.refusal(ChatOperation::dropTarget).allowed();
}

// ---- Picking, dropping, importing ----

QCoro::Task<> ChatAttachmentActions::pickAttachment() {
    if (!state_.alive() || !state_.refusal(ChatOperation::pickAttachment).allowed()) {
        co_return;
    }
    state_.deps().host.moveFocus(ChatFocusTarget::none);
    // A full composer is reported before a dialog opens, so that the user does not choose a file
    // in vain.
    if (state_.fields().attachments.size() >= countLimit) {
        state_.notify(QStringLiteral("i18n.attachment_count_limit"));
        co_return;
    }
    const Guard guard = state_.aliveGuard();
    setAttaching(true);
    std::exception_ptr failure;
    try {
        // Set by pickOnPhone through a reference, which stays valid because this coroutine waits
        // for it. The desktop dialog leaves it false and so accepts other files too.
        bool imageOnly = false;
        std::optional<QStringList> paths;
        if (platform::isDesktopApp()) {
            auto selecting = selectAttachmentFile();
            paths = co_await std::move(selecting);
        } else {
            auto picking = pickOnPhone(imageOnly);
            paths = co_await std::move(picking);
        }
        // No value means the sheet was dismissed, an empty list that the picker was cancelled.
        // Both end without a notice, the second in importAttachments.
        if (paths && guard) {
            auto importing = importAttachments(std::move(*paths), imageOnly);
            co_await std::move(importing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard && failure) {
        state_.notify(noticeFor(failure, QStringLiteral("i18n.attachment_pick_failed")));
    }
    if (guard) {
        setAttaching(false);
    }
}

QCoro::Task<QStringList> ChatAttachmentActions::selectAttachmentFile() {
    auto picking = requiredPort(state_.deps().attachmentPorts.files).pickFile();
    const std::optional<QString> picked = co_await std::move(picking);
    co_return picked ? QStringList{*picked} : QStringList{};
}

// Gives no value when the sheet is dismissed, the chat has gone or the index is outside the three
// sources; imageOnly is then left as it was.
QCoro::Task<std::optional<QStringList>> ChatAttachmentActions::pickOnPhone(bool& imageOnly) {
    const Guard guard = state_.aliveGuard();
    HostActionList sheet{HostText::key(QStringLiteral("i18n.attachment_add")),
                         {HostAction{HostText::key(QStringLiteral("i18n.attachment_camera"))},
                          HostAction{HostText::key(QStringLiteral("i18n.attachment_images"))},
                          HostAction{HostText::key(QStringLiteral("i18n.attachment_files"))}},
                         HostText::key(QStringLiteral("i18n.cancel")),
                         HostText::key(QStringLiteral("i18n.attachment_formats"))};
    auto asking = state_.deps().host.showActionList(std::move(sheet));
    const std::optional<int> chosen = co_await std::move(asking);
    if (!guard || !chosen || *chosen < camera || *chosen > file) {
        co_return std::nullopt;
    }
    const ChatAttachmentPorts& ports = state_.deps().attachmentPorts;
    // Index 0 (camera) and 1 (images) restrict the import to images, index 2 (files) does not.
    imageOnly = *chosen != file;
    if (*chosen == camera) {
        auto taking = requiredPort(ports.camera).takePhoto();
        const std::optional<QString> photo = co_await std::move(taking);
        co_return photo ? QStringList{*photo} : QStringList{};
    }
    if (*chosen == image) {
        // Counted after the sheet has closed, so attachments added while it was open reduce what
        // is left; below 1, pickChatImages throws the count notice.
        const int remaining = countLimit - int(state_.fields().attachments.size());
        auto picking = pickChatImages(remaining, requiredPort(ports.images));
        co_return co_await std::move(picking);
    }
    auto selecting = selectAttachmentFile();
    co_return co_await std::move(selecting);
}

QCoro::Task<> ChatAttachmentActions::importAttachments(QStringList paths, bool imageOnly) {
    if (paths.isEmpty()) {
        co_return;
    }
    // Checked before the first file is stored: with one place left and two paths, neither is
    // imported.
    if (state_.fields().attachments.size() + paths.size() > countLimit) {
        throw AttachmentException(QStringLiteral("i18n.attachment_count_limit"));
    }
    const Guard guard = state_.aliveGuard();
    // Fetched before the first wait, because the cleanup below needs the store even when the chat
    // has gone by then.
    AttachmentStore& store = state_.deps().store.attachmentStore();
    QList<ChatAttachment> imported;
    std::exception_ptr failure;
    try {
        for (const QString& path : std::as_const(paths)) {
            auto importing = store.importFile(path, displayName(path), {imageOnly});
            imported.append(co_await std::move(importing));
            // The file just stored is already in the list, so leaving the loop here still hands it
            // to the cleanup.
            if (!guard) {
                break;
            }
        }
        // Old and new attachments are checked as one selection, read again after the waits. A
        // refusal discards only the files imported here.
        AttachmentStore::validateSelection(state_.fields().attachments + imported);
    } catch (...) {
        // Kept for after the handler, because co_await is not allowed inside a catch block and the
        // cleanup has to wait.
        failure = std::current_exception();
    }
    // All or nothing: if the third of three files fails, the two already stored are deleted and
    // the composer keeps its earlier attachments.
    if (failure || !guard) {
        auto deleting = deleteQuietly(store, imported, "delete attachments of a failed import");
        co_await std::move(deleting);
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    state_.update(ChatChange::composer, [&](ChatHomeFields& f) {
        f.attachments.append(imported);
        f.voiceMode = false;
    });
    // A failed save has told the user and leaves the attachments in the composer.
    auto saving = state_.drafts().saveDraft();
    (void)co_await std::move(saving);
}

QCoro::Task<> ChatAttachmentActions::importDropped(QList<DroppedItem> items) {
    QStringList paths;
    for (const DroppedItem& item : std::as_const(items)) {
        paths.append(item.path);
    }
    auto importing = importAttachments(std::move(paths), false);
    co_await std::move(importing);
}

QCoro::Task<> ChatAttachmentActions::dropAttachments(QList<DroppedItem> items) {
    if (!state_.alive() || !state_.refusal(ChatOperation::dropFiles).allowed()) {
        co_return;
    }
    const Guard guard = state_.aliveGuard();
    setAttaching(true);
    std::exception_ptr failure;
    try {
        // Refuses too many items before any bookmark is opened. importAttachments counts again,
        // since the composer may have changed in between.
        if (state_.fields().attachments.size() + items.size() > countLimit) {
            throw AttachmentException(QStringLiteral("i18n.attachment_count_limit"));
        }
        DroppedImport importStep = [this](QList<DroppedItem> dropped) {
            return importDropped(std::move(dropped));
        };
        // Without a port of its own the drop uses the system's bookmark access, unlike the
        // pickers, which fail when their port is missing.
        BookmarkAccess* access = state_.deps().attachmentPorts.bookmarks;
        auto importing =
            importDroppedChatFiles(std::move(items), std::move(importStep),
                                   access != nullptr ? *access : systemBookmarkAccess());
        co_await std::move(importing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The composer takes the focus after a failed drop as well, before the notice appears.
    if (guard) {
        state_.deps().host.moveFocus(ChatFocusTarget::composer);
    }
    if (guard && failure) {
        state_.notify(noticeFor(failure, QStringLiteral("i18n.attachment_pick_failed")));
    }
    if (guard) {
        setAttaching(false);
    }
}

// ---- Removing ----

QCoro::Task<> ChatAttachmentActions::removeAttachment(ChatAttachment attachment) {
    // An attachment no longer in the composer is ignored, so a second removal of the same one
    // neither saves nor deletes.
    if (!state_.alive() || !state_.refusal(ChatOperation::removeAttachment).allowed() ||
        !state_.fields().attachments.contains(attachment)) {
        co_return;
    }
    const Guard guard = state_.aliveGuard();
    state_.update(ChatChange::composer,
                  [&](ChatHomeFields& f) { f.attachments.removeOne(attachment); });
    // Saved before the file is deleted: in the other order a failed save would leave a stored
    // draft naming a file that is gone.
    auto saving = state_.drafts().saveDraft();
    if (!co_await std::move(saving)) {
        // The stored draft still names the file, so it stays.
        co_return;
    }
    bool deleted = true;
    try {
        auto deleting = state_.deps().store.attachmentStore().deleteAttachments({attachment});
        co_await std::move(deleting);
    } catch (...) {
        logSwallowed(logChat(), "delete a removed attachment", std::current_exception());
        deleted = false;
    }
    // The orphan sweep of a later start removes what is left.
    if (!deleted && guard) {
        state_.notify(QStringLiteral("i18n.attachment_cleanup_pending"));
    }
}

// ---- Shares (phones) ----

void ChatAttachmentActions::startShareWatch() {
    // The timer handle doubles as the mark that the watch runs, so a further ready signal does not
    // install a second handler or poll.
    if (platform::isDesktopApp() || !state_.alive() || sharePollTimer_) {
        return;
    }
    installShareHandler();
    if (AppLifecycle* lifecycle = state_.deps().attachmentPorts.lifecycle) {
        lifecycleConnection_ = QObject::connect(lifecycle, &AppLifecycle::changed, &state_,
                                                [this](AppLifecycleState now) {
                                                    if (now == AppLifecycleState::resumed) {
                                                        foregrounded();
                                                    }
                                                });
    }
    armSharePoll();
    // The first check starts at once instead of after the first interval. The strong pointer keeps
    // the state alive until it ends.
    std::shared_ptr<ChatHomeState> self = state_.shared_from_this();
    launch(logChat, "share check", [self]() -> QCoro::Task<> {
        auto receiving = self->attachmentActions().receiveShare();
        co_await std::move(receiving);
    });
}

// Each timer serves one poll, and its callback arms the next. It holds the state weakly, so
// polling does not keep a closed chat alive, and it stops by not arming again.
void ChatAttachmentActions::armSharePoll() {
    std::weak_ptr<ChatHomeState> weak = state_.weak_from_this();
    sharePollTimer_ = state_.deps().timers.start(sharePollMs, [weak] {
        const std::shared_ptr<ChatHomeState> state = weak.lock();
        if (!state || !state->alive()) {
            return;
        }
        ChatAttachmentActions& actions = state->attachmentActions();
        // A timer's callback may not destroy its own handle.
        actions.retiredPollTimer_ = std::move(actions.sharePollTimer_);
        // Armed before the check starts, so polling goes on whether the check takes long or fails.
        // The fired handle rests in retiredPollTimer_ until the next firing replaces it.
        actions.armSharePoll();
        launch(logChat, "share poll", [state]() -> QCoro::Task<> {
            auto receiving = state->attachmentActions().receiveShare();
            co_await std::move(receiving);
        });
    });
}

// Forgetting the seen ids brings back a share the user put off earlier. The imported ids stay, so
// one already taken is not imported twice.
void ChatAttachmentActions::foregrounded() {
    seenShareIds_.clear();
    shareCheckPending_ = true;
    std::shared_ptr<ChatHomeState> self = state_.shared_from_this();
    launch(logChat, "share check", [self]() -> QCoro::Task<> {
        auto receiving = self->attachmentActions().receiveShare();
        co_await std::move(receiving);
    });
}

void ChatAttachmentActions::installShareHandler() {
    BinaryMessenger* messenger = state_.deps().attachmentPorts.messenger;
    // With no messenger there is no channel; receiveShare then ends its checks without a notice.
    if (messenger == nullptr) {
        return;
    }
    shareChannel_ = std::make_shared<MethodChannel>(*messenger, IncomingShare::channelName);
    std::weak_ptr<ChatHomeState> weak = state_.weak_from_this();
    shareChannel_->setMethodCallHandler(
        [weak](const QString& method, const Json&) -> QCoro::Task<MethodResponse> {
            const std::shared_ptr<ChatHomeState> state = weak.lock();
            // A call that arrives after the chat has gone is still answered, with success and no
            // effect.
            if (!state || !state->alive()) {
                co_return MethodResponse::success();
            }
            if (method == u"failed") {
                state->notify(QStringLiteral("i18n.share_import_failed"));
            } else if (method == u"changed") {
                // Without the flag receiveShare would return at once. The seen ids are kept here,
                // so "changed" does not repeat a question already put off; the native side gets
                // its answer only when the check has ended.
                state->attachmentActions().shareCheckPending_ = true;
                auto receiving = state->attachmentActions().receiveShare();
                co_await std::move(receiving);
            }
            co_return MethodResponse::success();
        });
}

void ChatAttachmentActions::release() {
    sharePollTimer_.reset();
    QObject::disconnect(lifecycleConnection_);
    QObject::disconnect(readyConnection_);
    if (shareChannel_) {
        // Cleared before the reset, because a takeShare under way holds the channel too and would
        // otherwise keep the handler installed with it.
        shareChannel_->setMethodCallHandler({});
        shareChannel_.reset();
    }
}

// Runs one check if one is pending and the chat is free. It owns the importingShare flag and turns
// every failure of takeShare into a notice or silence, so its callers need no handling of their
// own.
QCoro::Task<> ChatAttachmentActions::receiveShare() {
    if (!shareCheckPending_ || platform::isDesktopApp() || !state_.alive()) {
        co_return;
    }
    ChatBusySet busy = state_.busy();
    const AppLifecycle* lifecycle = state_.deps().attachmentPorts.lifecycle;
    // An app in the background counts as busy, which keeps the alerts for when the user can see
    // them. Without a lifecycle port it counts as being in the foreground.
    busy.set(ChatBusy::inBackground,
             lifecycle != nullptr && lifecycle->state() != AppLifecycleState::resumed);
    // A refusal leaves shareCheckPending_ set, so the next poll tries again once the chat is free.
    if (!chatBusyPolicy(ChatOperation::importShare, busy).allowed()) {
        co_return;
    }
    const Guard guard = state_.aliveGuard();
    state_.update(ChatChange::busy, [](ChatHomeFields& f) { f.importingShare = true; });
    // takeShare sets this only when it has raised the attaching flag itself. Lowering the flag on
    // that condition keeps an early return from ending the busy state of another action.
    bool raisedAttaching = false;
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a missing channel ends like a missing native handler:
        // checking stops and the user is told nothing.
        if (!shareChannel_) {
            throw ShareChannelMissing(QStringLiteral("no share channel"));
        }
        auto taking = takeShare(raisedAttaching);
        co_await std::move(taking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Checking stops until the next foreground event or "changed".
        shareCheckPending_ = false;
        if (guard && !isMissingHandler(failure)) {
            state_.notify(noticeFor(failure, QStringLiteral("i18n.share_import_failed")));
        }
    }
    if (guard && raisedAttaching) {
        setAttaching(false);
    }
    // The flag falls even when the chat has gone; the empty change set then announces nothing.
    state_.update(guard ? ChatChanges(ChatChange::busy) : ChatChanges(),
                  [](ChatHomeFields& f) { f.importingShare = false; });
}

// Looks at the waiting share, asks if it would replace something, stores its files and then its
// draft, and acknowledges it last. Until that acknowledgement an early return leaves the share
// with the native side.
QCoro::Task<> ChatAttachmentActions::takeShare(bool& raisedAttaching) {
    const Guard guard = state_.aliveGuard();
    // A copy of the pointer, because release() may reset the member during a wait while the
    // acknowledgement below still needs the channel.
    const std::shared_ptr<MethodChannel> held = shareChannel_;
    MethodChannel& channel = *held;
    auto peeking = IncomingShare::peek(channel);
    const std::optional<IncomingShare> share = co_await std::move(peeking);
    if (!guard) {
        co_return;
    }
    // Nothing new is waiting, so polling goes idle until a foreground event or "changed" sets the
    // flag again.
    if (!share || seenShareIds_.contains(share->id)) {
        shareCheckPending_ = false;
        co_return;
    }
    // Reached when a foreground event has cleared the seen ids since this share was taken up. The
    // flag stays set, so the next poll looks for a further share.
    if (importedShareIds_.contains(share->id)) {
        // Imported before; the native side missed the acknowledgement.
        auto acknowledging = share->acknowledge(channel);
        co_await std::move(acknowledging);
        co_return;
    }
    // Marked before the first question, so whatever ends this attempt, the polls that follow do
    // not ask again about the same share.
    seenShareIds_.insert(share->id);
    const qint64 generation = state_.fields().chatGeneration;
    const QString newDraftKey = chatDraftKey();
    auto reading = state_.draftStore().read(newDraftKey);
    const ChatDraft replaced = co_await std::move(reading);
    if (!guard) {
        co_return;
    }
    const ChatHomeFields& shown = state_.fields();
    // The question comes only if the composer or the stored new draft holds something; with both
    // empty the share opens directly.
    if (!shown.composerText.isEmpty() || !shown.attachments.isEmpty() || !replaced.isEmpty()) {
        HostAlert question{HostText::key(QStringLiteral("i18n.share_received")),
                           HostText::key(QStringLiteral("i18n.share_replace_draft")),
                           false,
                           {HostAction{HostText::key(QStringLiteral("i18n.share_later"))},
                            HostAction{HostText::key(QStringLiteral("i18n.share_open")), true}}};
        auto asking = state_.deps().host.showAlert(std::move(question));
        const std::optional<int> answer = co_await std::move(asking);
        // A dismissed alert gives no value, which differs from goAction as well, so it counts as
        // "later".
        if (answer != goAction) {
            co_return;
        }
    }
    // The chat may have changed while the alert was open: if the generation was 4 and is now 5,
    // the share is left for a later foreground event.
    if (!guard || state_.fields().chatGeneration != generation ||
        !state_.refusal(ChatOperation::pickAttachment).allowed()) {
        co_return;
    }
    state_.deps().host.closeDrawer();
    setAttaching(true);
    raisedAttaching = true;

    AttachmentStore& store = state_.deps().store.attachmentStore();
    QList<ChatAttachment> files;
    std::exception_ptr importFailure;
    try {
        auto importing = share->import(store);
        files = co_await std::move(importing);
    } catch (...) {
        importFailure = std::current_exception();
    }
    if (importFailure) {
        if (guard) {
            auto offering = offerImportFailure(*share, importFailure);
            co_await std::move(offering);
        }
        co_return;
    }
    // The files were stored for a chat that is gone. They are deleted and the share is not
    // acknowledged, so it can be taken again.
    if (!guard) {
        auto deleting = deleteQuietly(store, files, "delete shared files");
        co_await std::move(deleting);
        co_return;
    }

    const ChatHomeFields& f = state_.fields();
    std::optional<ProviderConfig> provider;
    QString model;
    // Keeps the shown service if it is still allowed, with the chat's model or else the service's
    // own; otherwise the first service with its model, or none. Both are copied, as the fields may
    // change during the waits before beginDraft.
    if (const ProviderConfig* same = f.allowedProvider(f.shownProviderId())) {
        provider = *same;
        model = !f.shownModel().isEmpty() ? f.shownModel() : same->model;
    } else if (!f.providers.empty()) {
        provider = f.providers.front();
        model = provider->model;
    }

    // What the composer holds is saved before the update below clears it. If that fails, the share
    // gives way: its files are deleted and the composer stays as it is.
    auto saving = state_.drafts().saveDraft();
    if (!co_await std::move(saving)) {
        auto deleting = deleteQuietly(store, files, "delete shared files");
        co_await std::move(deleting);
        co_return;
    }
    std::exception_ptr writeFailure;
    try {
        // The draft must be stored before the acknowledgement, since after that the native side
        // need not keep the share.
        auto writing = state_.draftStore().save(newDraftKey, ChatDraft{QString(), files});
        co_await std::move(writing);
    } catch (...) {
        writeFailure = std::current_exception();
    }
    if (writeFailure) {
        auto deleting = deleteQuietly(store, files, "delete shared files");
        co_await std::move(deleting);
        std::rethrow_exception(writeFailure);
    }
    // The draft the share replaced goes, its files with it; a name the store never gave out
    // names no file of ours.
    QList<ChatAttachment> replacedFiles;
    for (const ChatAttachment& attachment : replaced.attachments) {
        if (AttachmentStore::isValidFileName(attachment.fileName)) {
            replacedFiles.append(attachment);
        }
    }
    auto deletingReplaced = deleteQuietly(store, replacedFiles, "delete a replaced draft's files");
    co_await std::move(deletingReplaced);

    if (guard) {
        // draftReady stays down while beginDraft changes the chat, and rises in the same update
        // that sets the text, files and key, so no ready draft shows a mixture of old and new.
        state_.update(ChatChange::composer,
                      [](ChatHomeFields& fields) { fields.draftReady = false; });
        state_.loading().beginDraft(provider ? &*provider : nullptr,
                                    provider ? std::optional(model) : std::nullopt, std::nullopt);
        state_.update(ChatChange::composer | ChatChange::lists, [&](ChatHomeFields& fields) {
            fields.composerText.clear();
            fields.attachments = files;
            fields.projectFilter = ProjectSelection::allChats();
            fields.voiceMode = false;
            fields.boundDraftKey = newDraftKey;
            fields.draftReady = true;
        });
    }
    // Remembered first: if the acknowledgement fails, a later check only repeats it instead of
    // importing again. This holds without the guard too, as the draft is already stored.
    importedShareIds_.insert(share->id);
    auto acknowledging = share->acknowledge(channel);
    co_await std::move(acknowledging);
    if (guard) {
        state_.deps().host.moveFocus(ChatFocusTarget::composer);
    }
}

// "Delete" acknowledges the share without importing it; "later" or a dismissal leaves it with the
// native side. The share is a reference into takeShare, which waits for this to end.
QCoro::Task<> ChatAttachmentActions::offerImportFailure(const IncomingShare& share,
                                                        std::exception_ptr failure) {
    const Guard guard = state_.aliveGuard();
    HostAlert alert{
        HostText::key(QStringLiteral("i18n.share_import_failed")),
        HostText::key(noticeFor(failure, QStringLiteral("i18n.attachment_unavailable"))),
        false,
        {HostAction{HostText::key(QStringLiteral("i18n.share_later"))},
         HostAction{HostText::key(QStringLiteral("i18n.delete")), true}}};
    auto asking = state_.deps().host.showAlert(std::move(alert));
    const std::optional<int> answer = co_await std::move(asking);
    // The channel is checked after the alert, because release() may have reset it in the meantime.
    if (answer == goAction && guard && shareChannel_) {
        auto acknowledging = share.acknowledge(*shareChannel_);
        co_await std::move(acknowledging);
    }
}
