/*
 * Drives the buttons offered for an unfinished agent task: one recovery action and, where
 * possible, refining the task with a further instruction. The action shown is computed from the
 * task, the preferences and the last choice; a finished detour through a settings or service page
 * updates that choice, so the button then offers to resume or to restart with another model. Pages
 * and callbacks may outlive or end this object, so each coroutine holds a guard and tests it after
 * waiting before it touches a member. A busy flag, together with the check for an active runner,
 * keeps a second action from starting.
 */
#include "agent/AgentTaskActionsState.h"

#include "agent/AgentRunner.h"
#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Generation.h"
#include "core/Logging.h"
#include "core/PageRequests.h"

#include <algorithm>

namespace {

// Returns a copy, so the result stays valid after the list is gone; none means the service no
// longer exists.
std::optional<ProviderConfig> actionsServiceById(const std::vector<ProviderConfig>& services,
                                                 qint64 id) {
    const auto found =
        std::find_if(services.begin(), services.end(),
                     [id](const ProviderConfig& service) { return service.id == id; });
    return found != services.end() ? std::optional<ProviderConfig>(*found) : std::nullopt;
}

} // namespace

AgentTaskActionsState::AgentTaskActionsState(AgentTaskActionsParts parts,
                                             AgentTaskActionsInputs inputs, QObject* parent)
    : QObject(parent)
    , parts_(parts)
    , inputs_(std::move(inputs)) {}

// Only the inputs are replaced. The chosen action, the error and the busy flag stay, so a rebuild
// during an open page does not lose them.
void AgentTaskActionsState::setInputs(AgentTaskActionsInputs inputs) {
    inputs_ = std::move(inputs);
    emit changed();
}

AgentRecoveryAction AgentTaskActionsState::shownAction() const {
    return shownRecoveryAction(*inputs_.task, parts_.preferences.agentEnabled(), inputs_.retry,
                               chosen_, bool(inputs_.onResume));
}

QString AgentTaskActionsState::actionLabelKey() const {
    return agentRecoveryLabelKey(shownAction(), inputs_.retry);
}

// A retry takes precedence over the model hint, whatever action is shown.
std::optional<QString> AgentTaskActionsState::hintKey() const {
    if (inputs_.retry) {
        return QStringLiteral("i18n.agent_model_changed_retry");
    }
    if (shownAction() == AgentRecoveryAction::model) {
        return QStringLiteral("i18n.agent_model_restart_detail");
    }
    return std::nullopt;
}

bool AgentTaskActionsState::visible() const {
    return inputs_.task->status != AgentTask::completed;
}

bool AgentTaskActionsState::refineOffered() const {
    return bool(inputs_.onResume) && !inputs_.retry && parts_.preferences.agentEnabled();
}

bool AgentTaskActionsState::enabled() const {
    // The runner check is not tied to this task: while any run is active, the actions of every
    // task are off.
    return !busy_ && AgentRunner::active() == nullptr;
}

void AgentTaskActionsState::start() {
    busy_ = true;
    error_.reset();
    emit changed();
}

void AgentTaskActionsState::finish() {
    busy_ = false;
    emit changed();
}

// The awaited steps report failure by throwing, so the single handler below covers them all, and
// the busy flag is cleared after success and failure alike as long as this state exists.
QCoro::Task<> AgentTaskActionsState::open(AgentRecoveryAction action) {
    if (!enabled()) {
        co_return;
    }
    const Guard shown(this);
    start();
    try {
        // Callbacks are called from copies: one may end the owner, and with it this state.
        switch (action) {
        case AgentRecoveryAction::resume:
            // Without a callback nothing happens, and the action still ends normally.
            if (const std::function<void()> resume = inputs_.onResume) {
                resume();
            }
            break;
        case AgentRecoveryAction::chat:
        case AgentRecoveryAction::model: {
            const auto onChat = inputs_.onChat;
            // The flag is true for the model action alone; both actions hand over a copy of the
            // task.
            onChat(AgentChatRequest{*inputs_.task, action == AgentRecoveryAction::model});
            break;
        }
        case AgentRecoveryAction::context: {
            auto step = openContext();
            co_await std::move(step);
            break;
        }
        case AgentRecoveryAction::service: {
            auto step = openService();
            co_await std::move(step);
            break;
        }
        case AgentRecoveryAction::settings: {
            auto step = openSettings();
            co_await std::move(step);
            break;
        }
        }
    } catch (...) {
        logSwallowed(logAgent(), "agent recovery action", std::current_exception());
        // The failure is logged in any case, but the error text is a member and may only be set
        // while this state exists.
        if (shown) {
            error_ = HostText::key(QStringLiteral("i18n.agent_save_failed"));
        }
    }
    if (shown) {
        finish();
    }
}

QCoro::Task<> AgentTaskActionsState::openContext() {
    const Guard shown(this);
    const int before = parts_.preferences.agentContextWindowTokens();
    auto opening = parts_.host.open(ChatContextRequest{.forAgent = true});
    co_await std::move(opening);
    // Judged by the value, not by how the page was closed: going from 32000 to 64000 offers
    // resume, closing it unchanged leaves the earlier choice.
    if (shown && parts_.preferences.agentContextWindowTokens() != before) {
        chosen_ = AgentRecoveryAction::resume;
    }
}

QCoro::Task<> AgentTaskActionsState::openService() {
    const Guard shown(this);
    // Held across the waits, because setInputs may swap the task while a page is open; the
    // comparisons below then still concern the task this began with.
    const std::shared_ptr<AgentTask> task = inputs_.task;
    auto reading = parts_.store.providers();
    const std::vector<ProviderConfig> services = co_await std::move(reading);
    if (!shown) {
        co_return;
    }
    const std::optional<ProviderConfig> service = actionsServiceById(services, task->providerId);
    std::optional<bool> saved;
    if (service) {
        auto editing =
            parts_.host.open(ProviderEditorRequest{.preset = std::nullopt, .config = *service});
        saved = co_await std::move(editing);
    } else {
        auto listing = parts_.host.open(ProviderScreenRequest{});
        co_await std::move(listing);
    }
    // A missing service led to the list page, which gives no result to judge, so the choice stays.
    // Comparing with true also covers an editor closed without an answer.
    if (!shown || !service || saved != true) {
        co_return;
    }
    // Read again because the earlier list still holds the service as it was before the edit.
    auto rereading = parts_.store.providers();
    const std::vector<ProviderConfig> now = co_await std::move(rereading);
    if (!shown) {
        co_return;
    }
    const std::optional<ProviderConfig> edited = actionsServiceById(now, task->providerId);
    // The task's stored conversation belongs to one protocol, so a service that is gone or speaks
    // another one cannot continue it.
    if (!edited || edited->protocol != task->protocol) {
        chosen_ = AgentRecoveryAction::model;
    } else if (task->endpoint.isEmpty() || task->endpoint == edited->baseUrl) {
        // The task recorded no address or the service still has the same one. If the task holds
        // address A and the service was moved to B, the branch below asks for a restart instead.
        chosen_ = AgentRecoveryAction::resume;
    } else {
        chosen_ = AgentRecoveryAction::model;
    }
}

QCoro::Task<> AgentTaskActionsState::openSettings() {
    const Guard shown(this);
    // Kept here: a rebuild may replace the inputs while the page is open.
    const auto settings = inputs_.onSettings;
    if (!settings) {
        co_return;
    }
    auto waiting = settings();
    const std::optional<AgentChatRequest> request = co_await std::move(waiting);
    if (!shown) {
        co_return;
    }
    // The page answered with a chat to open, which replaces any new choice of action here.
    if (request) {
        const auto onChat = inputs_.onChat;
        onChat(*request);
        co_return;
    }
    if (parts_.preferences.agentEnabled()) {
        // Turning the agent on removes just this cause. For another error the choice is cleared,
        // so the action is derived from the task again; with the agent still off, nothing changes.
        if (inputs_.task->errorCode == QStringLiteral("i18n.agent_disabled")) {
            chosen_ = AgentRecoveryAction::resume;
        } else {
            chosen_.reset();
        }
    }
}

QCoro::Task<> AgentTaskActionsState::refine() {
    if (!enabled()) {
        co_return;
    }
    const Guard shown(this);
    auto asking = parts_.host.open(AgentInstructionRequest{});
    const std::optional<QString> text = co_await std::move(asking);
    // Everything is tested again because the busy flag is not set while the dialog is open:
    // meanwhile a run may have started or the task may have completed.
    if (!text || !shown || !enabled() || !visible()) {
        co_return;
    }
    start();
    const std::shared_ptr<AgentTask> task = inputs_.task;
    AgentStore agents(parts_.store);
    try {
        auto refining = agents.refine(task, *text);
        co_await std::move(refining);
        // The callback is read after the save, so the current one is used if the inputs changed.
        // It is reached only when refine did not throw, so a task whose instruction was not stored
        // is not resumed.
        if (shown && inputs_.onResume) {
            // A copy: the resume may end the owner, and with it this state.
            const std::function<void()> resume = inputs_.onResume;
            resume();
        }
    } catch (const FormatException& refused) {
        if (shown) {
            // This message is shown as it stands, whereas the one of a StateError is a translation
            // key, such as "i18n.agent_chat_changed"; hence two handlers.
            error_ = HostText::plain(refused.message());
        }
    } catch (const StateError& stale) {
        if (shown) {
            error_ = HostText::key(stale.message());
        }
    } catch (...) {
        logSwallowed(logAgent(), "agent refine", std::current_exception());
        if (shown) {
            error_ = HostText::key(QStringLiteral("i18n.agent_save_failed"));
        }
    }
    if (shown) {
        finish();
    }
}
