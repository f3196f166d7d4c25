/*
 * Saves the agent switch and opens the context choice and the task history from the settings page.
 * A toggle shows the busy state first, then a coroutine writes the preference and clears that
 * state, whether the write worked or not. Coroutines that use members after a wait test a
 * generation guard first, which the destructor turns false.
 */
#include "agent/AgentSettingsScreenState.h"

#include "core/AppPreferences.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageRequests.h"

#include <any>

AgentSettingsScreenState::AgentSettingsScreenState(PageHost& host, AppPreferences& preferences,
                                                   QObject* parent)
    : QObject(parent)
    , host_(host)
    , preferences_(preferences) {
    // Forwards every preference change, so the page also follows changes made elsewhere.
    connect(&preferences_, &AppPreferences::changed, this, &AgentSettingsScreenState::changed);
}

AgentSettingsScreenState::~AgentSettingsScreenState() {
    generation_.advance();
}

void AgentSettingsScreenState::toggle(bool enabled) {
    busy_ = true;
    error_.reset();
    emit changed();
    launch(logAgent, "agent switch save", [this, enabled] { return save(enabled); });
}

QCoro::Task<> AgentSettingsScreenState::save(bool enabled) {
    const Guard shown = generation_.guard();
    bool failed = false;
    try {
        auto saving = preferences_.setAgentEnabled(enabled);
        co_await std::move(saving);
    } catch (...) {
        logSwallowed(logAgent(), "agent switch save", std::current_exception());
        failed = true;
    }
    // A write that outlives the page still ends in the preferences; only its outcome is no longer
    // shown.
    if (!shown) {
        co_return;
    }
    if (failed) {
        error_ = HostText::key(QStringLiteral("i18n.agent_save_failed"));
    }
    busy_ = false;
    emit changed();
}

void AgentSettingsScreenState::openContext() {
    launch(logAgent, "agent context", [this] { return context(); });
}

QCoro::Task<> AgentSettingsScreenState::context() {
    // No guard is needed: nothing of this object is used after the wait.
    auto opening = host_.open(ChatContextRequest{.forAgent = true});
    co_await std::move(opening);
}

void AgentSettingsScreenState::openHistory() {
    launch(logAgent, "agent history", [this] { return history(); });
}

QCoro::Task<> AgentSettingsScreenState::history() {
    const Guard shown = generation_.guard();
    auto opening = host_.open(AgentHistoryPageRequest{});
    std::optional<AgentChatRequest> request = co_await std::move(opening);
    // Without a request the settings page stays open.
    if (shown && request) {
        host_.closePage(std::any(std::move(*request)));
    }
}
