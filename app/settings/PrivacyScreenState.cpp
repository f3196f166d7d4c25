/*
 * Clears the local data and switches the diagnostics consent, reporting refusals and failures as a
 * text key in fields_.errorText. Clearing passes mayClear twice, with the question in between,
 * then runs the store's deletion and closes the page. The diagnostics switch runs apart from this
 * and shares only the error text and the signal.
 */
#include "settings/PrivacyScreenState.h"

#include "agent/AgentRunner.h"
#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/MakerSite.h"
#include "core/PageHost.h"
#include "core/Platform.h"
#include "core/UmengDiagnostics.h"

namespace {

// The index of the clear button in clearQuestion, where cancel is 0; it must follow the order of
// the buttons there.
constexpr int clearDataAnswer = 1;

HostAlert clearQuestion() {
    const QString text = platform::isDesktopApp()
                             ? QStringLiteral("i18n.topics_messages_service_settings_api")
                             : QStringLiteral("i18n.chats_service_settings_api_keys");
    return HostAlert{HostText::key(QStringLiteral("i18n.clear_local_data")),
                     HostText::key(text),
                     false,
                     {HostAction{HostText::key(QStringLiteral("i18n.cancel"))},
                      HostAction{HostText::key(QStringLiteral("i18n.clear")), true}}};
}

} // namespace

PrivacyScreenState::PrivacyScreenState(ChatStore& store, UmengDiagnostics& diagnostics,
                                       PageHost& host, std::function<bool()> canClearData,
                                       QObject* parent)
    : QObject(parent)
    , store_(store)
    , diagnostics_(diagnostics)
    , host_(host)
    , canClearData_(std::move(canClearData)) {}

QString PrivacyScreenState::policyUrl() {
    return makerSite::url(makerSite::privacyPath);
}

// A refusal also writes the error text and emits changed, so callers just return. When clearing is
// allowed an earlier error stays until clear resets it.
bool PrivacyScreenState::mayClear() {
    if (AgentRunner::active() == nullptr && canClearData_()) {
        return true;
    }
    fields_.errorText = QStringLiteral("i18n.stop_the_reply_or_wait");
    emit changed();
    return false;
}

QCoro::Task<> PrivacyScreenState::clear() {
    // clearing is tested first, so a repeated call during the deletion ends without putting up a
    // refusal.
    if (fields_.clearing || !mayClear()) {
        co_return;
    }
    const Guard guard = generation_.guard();
    auto asking = host_.showAlert(clearQuestion());
    const std::optional<int> answer = co_await std::move(asking);
    // A reply or an agent run may have started while the question was open.
    if (!guard || answer != clearDataAnswer || fields_.clearing || !mayClear()) {
        co_return;
    }
    // Set only after the answer, so two questions may be open at once; the test above stops the
    // second while the first one's deletion runs.
    fields_.clearing = true;
    fields_.errorText.reset();
    emit changed();
    bool failed = false;
    try {
        auto clearing = store_.clearAllData();
        co_await std::move(clearing);
    } catch (const std::exception&) {
        logSwallowed(logSettings(), "clearing all local data", std::current_exception());
        failed = true;
    }
    if (!guard) {
        co_return;
    }
    // Reset before the page closes, since no member may be touched after that.
    fields_.clearing = false;
    if (!failed) {
        // Closing may end the page and this controller with it: nothing after this.
        host_.closePage(std::any(true));
        co_return;
    }
    fields_.errorText = QStringLiteral("i18n.could_not_finish_clearing_data");
    emit changed();
}

QCoro::Task<> PrivacyScreenState::chooseDiagnostics(bool value) {
    const Guard guard = generation_.guard();
    bool failed = false;
    try {
        auto choosing = diagnostics_.choose(value);
        co_await std::move(choosing);
    } catch (const std::exception&) {
        logSwallowed(logSettings(), "switching the diagnostics reports", std::current_exception());
        failed = true;
    }
    if (!guard) {
        co_return;
    }
    if (failed) {
        fields_.errorText = QStringLiteral("i18n.umeng_start_failed");
    }
    // PrivacyFields holds no consent value, so this signal is what tells the page to look again,
    // after a failure as well as a success.
    emit changed();
}

void PrivacyScreenState::openPolicy() {
    host_.openLink(policyUrl());
}

void PrivacyScreenState::back() {
    host_.closePage({});
}
