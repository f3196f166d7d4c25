/*
 * Shows and changes one of two context window preferences, the agent's or the chats', fixed at
 * construction. select writes the choice, reports a failed write through the host and keeps
 * saving_ raised until that alert is done. The guard it takes at the start is checked after each
 * wait, before any member is used again.
 */
#include "chat/ChatContextScreenState.h"

#include "core/AppPreferences.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/PageHost.h"

ChatContextScreenState::ChatContextScreenState(bool forAgent, AppPreferences& preferences,
                                               PageHost& host, QObject* parent)
    : QObject(parent)
    , forAgent_(forAgent)
    , preferences_(preferences)
    , host_(host) {}

int ChatContextScreenState::currentWindow() const {
    return forAgent_ ? preferences_.agentContextWindowTokens() : preferences_.contextWindowTokens();
}

QCoro::Task<> ChatContextScreenState::select(int window) {
    if (saving_) {
        co_return;
    }
    const Guard guard = generation_.guard();
    // Raised before the first wait, so a second choice made meanwhile returns at once.
    setSaving(true);
    bool failed = false;
    try {
        auto writing = forAgent_ ? preferences_.setAgentContextWindowTokens(window)
                                 : preferences_.setContextWindowTokens(window);
        co_await std::move(writing);
    } catch (...) {
        logSwallowed(logSettings(), "context window save", std::current_exception());
        // A handler may not contain co_await, so the failure is only noted here and the alert
        // follows outside.
        failed = true;
    }
    if (!guard) {
        co_return;
    }
    if (failed) {
        HostAlert alert{std::nullopt,
                        HostText::key(QStringLiteral("i18n.could_not_save_context_settings")),
                        false,
                        {{HostText::key(QStringLiteral("i18n.ok"))}}};
        auto showing = host_.showAlert(std::move(alert));
        co_await std::move(showing);
        if (!guard) {
            co_return;
        }
    }
    setSaving(false);
}

void ChatContextScreenState::setSaving(bool saving) {
    saving_ = saving;
    emit savingChanged();
}

void ChatContextScreenState::back() {
    host_.closePage({});
}
