/*
 * Drives the row from reading its target to showing a check's outcome. loadTarget fills target_
 * after construction; test launches runTest, which awaits probe and turns its result or exception
 * into the text shown. The coroutines can still be suspended when the object is destroyed, so they
 * hold a guard of generation_ and test it after a wait before they touch members again. The
 * changed signal follows the state it announces.
 */
#include "agent/AgentCapabilityRowState.h"

#include "agent/AgentRunner.h"
#include "api/ApiException.h"
#include "core/ChatSelection.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/StorefrontPolicy.h"

namespace {

const QString capabilityNoServiceKey = QStringLiteral("i18n.this_service_has_no_api");

// Ends the check when the page went away during a wait; nothing is shown then.
class CapabilityPageGone final : public std::exception {};

} // namespace

AgentCapabilityRowState::AgentCapabilityRowState(AgentCapabilityParts parts, QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts)) {
    launch(logAgent, "agent check target", [this] { return loadTarget(); });
}

AgentCapabilityRowState::~AgentCapabilityRowState() {
    // First, so the check's coroutine, woken by the cancel, finds the page gone.
    generation_.advance();
    if (check_) {
        check_->cancel();
    }
}

QCoro::Task<std::optional<AgentCapabilityTarget>> AgentCapabilityRowState::selection() {
    ChatStore& store = parts_.store;
    auto reading = store.lastChatSelection();
    const std::optional<ChatSelection> last = co_await std::move(reading);
    auto listing = store.providers();
    const std::vector<ProviderConfig> services = co_await std::move(listing);
    if (services.empty()) {
        co_return std::nullopt;
    }
    // The remembered service may no longer be in the list. The first service is then used with its
    // own model, since the remembered model was chosen for another service. Both ways copy the
    // service out of the local list.
    const ProviderConfig* selected = last ? findProvider(services, last->providerId) : nullptr;
    if (selected != nullptr) {
        co_return AgentCapabilityTarget{*selected, last->model};
    }
    co_return AgentCapabilityTarget{services.front(), services.front().model};
}

QCoro::Task<> AgentCapabilityRowState::loadTarget() {
    const Guard shown = generation_.guard();
    std::optional<AgentCapabilityTarget> target;
    bool failed = false;
    try {
        auto selecting = selection();
        target = co_await std::move(selecting);
    } catch (...) {
        logSwallowed(logAgent(), "agent check target", std::current_exception());
        failed = true;
    }
    // Past this point members are written, so a load that outlived the page has to stop here.
    if (!shown) {
        co_return;
    }
    if (target) {
        target_ = std::move(target);
    }
    if (failed) {
        result_ = HostText::key(QStringLiteral("i18n.agent_probe_failed"));
    }
    loading_ = false;
    emit changed();
}

void AgentCapabilityRowState::test() {
    if (testing_ || AgentRunner::active() != nullptr) {
        return;
    }
    // Set before the launch, so a second tap is ignored while the first check is still waiting.
    testing_ = true;
    result_.reset();
    emit changed();
    launch(logAgent, "agent check", [this] { return runTest(); });
}

QCoro::Task<> AgentCapabilityRowState::runTest() {
    const Guard shown = generation_.guard();
    std::optional<HostText> result;
    try {
        auto probing = probe(shown);
        const AgentCapabilityResult outcome = co_await std::move(probing);
        result = HostText::key(outcome == AgentCapabilityResult::passed
                                   ? QStringLiteral("i18n.agent_probe_passed")
                                   : QStringLiteral("i18n.agent_probe_inconclusive"));
    } catch (const CapabilityPageGone&) {
    } catch (const ApiException& error) {
        logSwallowed(logAgent(), "agent check", std::current_exception());
        result = HostText::plain(error.message());
    } catch (const StateError& error) {
        // A StateError's message is taken as a text key, as probe throws it, whereas an
        // ApiException's message is shown as it stands.
        logSwallowed(logAgent(), "agent check", std::current_exception());
        result = HostText::key(error.message());
    } catch (...) {
        logSwallowed(logAgent(), "agent check", std::current_exception());
        result = HostText::key(QStringLiteral("i18n.agent_probe_failed"));
    }
    // CapabilityPageGone also ends here: it is thrown when the guard has expired, so the missing
    // result is not shown.
    if (!shown) {
        co_return;
    }
    // Still empty when probe failed before it made a check, for example without a service or a
    // key.
    if (check_) {
        check_->cancel();
        check_.reset();
    }
    result_ = std::move(result);
    testing_ = false;
    emit changed();
}

// Carries out one check, throwing StateError when there is no service or key. shown refers to the
// guard in runTest's frame, which stays alive because runTest awaits this task.
QCoro::Task<AgentCapabilityResult> AgentCapabilityRowState::probe(const Guard& shown) {
    // Read again instead of using target_, because the chat's last choice may have changed since
    // the page opened; the row is then updated to name what is really probed.
    auto selecting = selection();
    std::optional<AgentCapabilityTarget> target = co_await std::move(selecting);
    if (!target) {
        throw StateError(capabilityNoServiceKey);
    }
    if (!shown) {
        throw CapabilityPageGone();
    }
    target_ = target;
    emit changed();

    // The steps below work on this frame's copies, so a loadTarget that finishes late and replaces
    // target_ cannot mix two services in one check.
    const ProviderConfig service = target->service;
    const QString model = target->model;
    auto allowing = parts_.storefront.requireAllowed(service.baseUrl, model, service.presetId);
    co_await std::move(allowing);
    if (!shown) {
        throw CapabilityPageGone();
    }
    auto reading = parts_.store.apiKey(service.id);
    const std::optional<QString> key = co_await std::move(reading);
    if (!key || key->isEmpty()) {
        throw StateError(capabilityNoServiceKey);
    }
    if (!shown) {
        throw CapabilityPageGone();
    }
    // Kept by this frame too: leaving the page drops the row's hold while the check still runs.
    const auto check = std::make_shared<AgentCapabilityCheck>(
        parts_.turnClients(service, *key), model, service.protocol, parts_.timers);
    // Gives the destructor something to cancel while run is waiting.
    check_ = check;
    auto running = check->run();
    co_return co_await std::move(running);
}
