/*
 * Moves text and attachments between the composer's fields and the draft store. restoreDraft()
 * clears the composer, reads a slot and binds the composer to its key; draftChanged() then
 * restarts a timer that ends in saveDraft(), and finalSave() writes without waiting for that
 * timer. The draftReady field joins them: while it is false both saves write nothing. The fields
 * and the timer belong to the shared ChatHomeState, so code that resumes after a wait checks first
 * whether that is still alive.
 */
#include "chat/ChatDraftBinding.h"

#include "chat/ChatHomeState.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/SettingsKeys.h"

ChatDraftBinding::ChatDraftBinding(ChatHomeState& state)
    : state_(state) {}

QString ChatDraftBinding::draftKey() const {
    const ChatHomeFields& fields = state_.fields();
    if (fields.currentTopic) {
        return chatDraftKey(fields.currentTopic->id);
    }
    return chatDraftKey(std::nullopt, fields.draftProjectId);
}

QString ChatDraftBinding::boundKey() const {
    // The bound key stays on the old slot after another chat becomes current, so a save made then
    // still goes to the slot the text came from. Before the first restore the key shown stands in.
    return state_.fields().boundDraftKey.value_or(draftKey());
}

ChatDraft ChatDraftBinding::composition() const {
    return ChatDraft{state_.fields().composerText, state_.fields().attachments};
}

bool ChatDraftBinding::savePending() const {
    return state_.draftSaveTimer() != nullptr;
}

QCoro::Task<bool> ChatDraftBinding::saveDraft() {
    state_.draftSaveTimer().reset();
    // An unready composer was blanked for a restore that has not succeeded. Writing it would store
    // an empty draft, which deletes the row.
    if (!state_.fields().draftReady) {
        co_return true;
    }
    const Guard guard = state_.aliveGuard();
    bool saved = true;
    try {
        // save() can throw at the call as well as fail on completion, so both lines stand inside
        // the try.
        auto write = state_.draftStore().save(boundKey(), composition());
        co_await std::move(write);
    } catch (...) {
        logSwallowed(logChat(), "draft save", std::current_exception());
        saved = false;
    }
    if (!guard) {
        co_return saved;
    }
    if (saved) {
        state_.update({}, [](ChatHomeFields& f) { f.draftSaveFailedShown = false; });
        co_return true;
    }
    // Three failures in a row give one notice: the first finds the flag false, the next two find
    // it true. A successful write clears it again.
    if (!state_.fields().draftSaveFailedShown) {
        state_.notify(QStringLiteral("i18n.draft_save_failed"));
    }
    state_.update({}, [](ChatHomeFields& f) { f.draftSaveFailedShown = true; });
    co_return false;
}

void ChatDraftBinding::draftChanged(const QString& text) {
    // The view already shows the edit: the field follows it without a state change.
    state_.update({}, [&](ChatHomeFields& f) { f.composerText = text; });
    // A refusal only skips the timer; the field already holds the text, so a later save includes
    // it.
    if (!state_.refusal(ChatOperation::draftChanged).allowed()) {
        return;
    }
    std::weak_ptr<ChatHomeState> weak = state_.weak_from_this();
    // A new timer takes the place of the waiting one: edits at 0 ms and 200 ms give one save, at
    // 550 ms. The weak pointer keeps a waiting timer from prolonging the controller's life.
    state_.draftSaveTimer() = state_.deps().timers.start(ChatHomeState::draftSaveDelayMs, [weak] {
        const std::shared_ptr<ChatHomeState> state = weak.lock();
        if (!state || !state->alive()) {
            return;
        }
        state->retireTimer(state->draftSaveTimer());
        launch(logChat, "draft save", [state]() -> QCoro::Task<> {
            auto save = state->drafts().saveDraft();
            (void)co_await std::move(save);
        });
    });
}

QCoro::Task<> ChatDraftBinding::restoreDraft() {
    state_.draftSaveTimer().reset();
    const Guard guard = state_.aliveGuard();
    const QString key = draftKey();
    state_.update(ChatChange::composer, [](ChatHomeFields& f) {
        f.draftReady = false;
        f.composerText.clear();
        f.attachments.clear();
    });
    ChatDraft draft;
    std::exception_ptr failure;
    try {
        auto reading = state_.draftStore().read(key);
        draft = co_await std::move(reading);
    } catch (...) {
        // C++ forbids co_await inside a catch block, so the failure is carried out of it before
        // setAside() is awaited.
        failure = std::current_exception();
    }
    if (failure && key.startsWith(settingsKeys::chatDraftNewPrefix)) {
        // A damaged new-chat draft would keep every new chat without one: it moves aside and
        // the composer starts empty. Stored chats keep theirs and stay unbound.
        auto moving = state_.draftStore().setAside(key);
        const std::optional<QString> backup = co_await std::move(moving);
        // No backup means the stored value is absent or readable, so the read failed for another
        // reason and that failure is passed on.
        if (backup) {
            qCWarning(logChat) << "an unreadable new-chat draft was kept under" << *backup;
            failure = nullptr;
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // If chat 5 was being read and chat 8 is shown by now, the keys differ and the text of 5 stays
    // out of the composer of 8.
    if (!guard || draftKey() != key) {
        co_return;
    }
    state_.update(ChatChange::composer, [&](ChatHomeFields& f) {
        f.composerText = draft.text;
        f.attachments = draft.attachments;
        // Readiness and the bound key change in one update, so no save can run between them with
        // the previous key.
        f.draftReady = true;
        f.boundDraftKey = key;
    });
}

void ChatDraftBinding::finalSave() {
    state_.draftSaveTimer().reset();
    if (!state_.fields().draftReady) {
        return;
    }
    try {
        // On the database thread at once: the write runs to its end after the controller is
        // gone, and also when the event loop has stopped.
        auto write = std::make_shared<QCoro::Task<>>(
            state_.draftStore().saveAtOnce(boundKey(), composition()));
        // A task can only be moved; the shared pointer lets a copyable function own it until it
        // has been awaited.
        launch(logChat, "final draft save",
               [write]() -> QCoro::Task<> { co_await std::move(*write); });
    } catch (...) {
        logSwallowed(logChat(), "final draft save", std::current_exception());
    }
}
