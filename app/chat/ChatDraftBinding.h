// Binds the composer to the draft of what the chat shows: reads that draft in when a chat or a
// new-chat draft is shown, writes the composer back 350 ms after the last edit and before
// anything else is shown, and once more when the screen goes away.
#pragma once

#include "chat/ChatDraft.h"

#include <QCoroTask>
#include <QString>

class ChatHomeState;

class ChatDraftBinding final {
public:
    explicit ChatDraftBinding(ChatHomeState& state);

    // The key of the chat shown, or of the new-chat draft of its project.
    QString draftKey() const;
    // The composer's text as it stands and a copy of its attachments.
    ChatDraft composition() const;

    // True when nothing needed saving or the composition was written; false after a failed
    // write, which shows "i18n.draft_save_failed" once per run of failures. The key and the
    // composition are taken at the call.
    QCoro::Task<bool> saveDraft();
    // The user edited the composer: a save 350 ms after the last edit.
    void draftChanged(const QString& text);
    // Reads the draft of the key shown into the composer; dropped when the key shown changed
    // meanwhile. A failed read leaves the composer unbound and fails the caller.
    QCoro::Task<> restoreDraft();
    // The screen goes away: the composition is taken now and written later, with no notice.
    void finalSave();
    bool savePending() const;

private:
    // The key the composer content belongs to: where it was read from.
    QString boundKey() const;

    ChatHomeState& state_;
};
