/*
 * Drives two independent switches and the pages reached from here. The chat's memory is read and
 * flipped through callbacks in the request, whereas the web search switch lives in the store under
 * a settings key. The loading, toggling and saving flags in fields_ both inform the page and turn
 * away a repeated call. loadSearch has to finish before setSearchEnabled accepts anything, because
 * loadingSearch starts as true.
 */
#include "settings/MessageSettingsScreenState.h"

#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/SettingsKeys.h"

MessageSettingsScreenState::MessageSettingsScreenState(ChatStore& store, PageHost& host,
                                                       MessageSettingsRequest request,
                                                       QObject* parent)
    : QObject(parent)
    , store_(store)
    , host_(host)
    , request_(std::move(request)) {}

bool MessageSettingsScreenState::hasMemorySwitch() const {
    return request_.chatUsesMemory && request_.toggleChatMemory;
}

QCoro::Task<> MessageSettingsScreenState::loadSearch() {
    const Guard guard = generation_.guard();
    std::optional<QString> stored;
    try {
        auto reading = store_.setting(settingsKeys::searchEnabled);
        stored = co_await std::move(reading);
    } catch (const std::exception&) {
        logSwallowed(logSettings(), "reading the web search switch", std::current_exception());
    }
    if (!guard) {
        co_return;
    }
    // An optional without a value is unequal to "1", so a setting that was not stored and a read
    // that threw both come out as off.
    fields_.searchEnabled = stored == QLatin1String("1");
    // Cleared after a failed read too; otherwise setSearchEnabled would go on refusing.
    fields_.loadingSearch = false;
    emit changed();
}

QCoro::Task<> MessageSettingsScreenState::loadChatMemory() {
    const Guard guard = generation_.guard();
    std::optional<bool> uses;
    if (request_.chatUsesMemory) {
        auto asking = request_.chatUsesMemory();
        uses = co_await std::move(asking);
    }
    if (!guard) {
        co_return;
    }
    fields_.chatUsesMemory = uses;
    emit changed();
}

QCoro::Task<> MessageSettingsScreenState::toggleChatMemory() {
    if (!request_.toggleChatMemory || fields_.togglingMemory) {
        co_return;
    }
    const Guard guard = generation_.guard();
    // Set before the first suspension, so a second tap during the flip returns at once.
    fields_.togglingMemory = true;
    emit changed();
    try {
        auto toggling = request_.toggleChatMemory();
        co_await std::move(toggling);
        // The result is asked from the chat and not derived by inverting the field, which may
        // still have no value.
        auto reading = loadChatMemory();
        co_await std::move(reading);
    } catch (const std::exception&) {
        // The chat tells the user itself when it refuses; the page only becomes usable again.
        logSwallowed(logSettings(), "switching this chat's memory", std::current_exception());
    }
    if (!guard) {
        co_return;
    }
    fields_.togglingMemory = false;
    emit changed();
}

QCoro::Task<bool> MessageSettingsScreenState::searchConfigured() {
    auto choosing = store_.selectedSearchProvider();
    const std::optional<SearchProviderConfig> service = co_await std::move(choosing);
    if (!service) {
        co_return false;
    }
    // The key is looked up for the selected service only, and one made of spaces counts as none.
    // Nothing is cached, so a call after the search settings have closed sees what was entered
    // there.
    auto reading = store_.searchApiKey(*service);
    const std::optional<QString> key = co_await std::move(reading);
    co_return key && !key->trimmed().isEmpty();
}

QCoro::Task<> MessageSettingsScreenState::setSearchEnabled(bool value) {
    if (fields_.loadingSearch || fields_.savingSearch || !canChangeSearch()) {
        co_return;
    }
    const Guard guard = generation_.guard();
    fields_.savingSearch = true;
    emit changed();
    bool failed = false;
    bool stored = false;
    try {
        // Switching off needs no service, so ready starts as true and is checked only when
        // switching on.
        bool ready = true;
        if (value) {
            auto checking = searchConfigured();
            ready = co_await std::move(checking);
            // Switching on without a service opens the search settings and checks once more after
            // they close. If the second check is false as well, nothing is stored and no alert
            // appears.
            if (!ready && guard) {
                auto opening = host_.open(SearchSettingsRequest{});
                co_await std::move(opening);
                if (guard) {
                    auto checkingAgain = searchConfigured();
                    ready = co_await std::move(checkingAgain);
                }
            }
        }
        // The chat may have started a reply meanwhile.
        if (guard && ready && canChangeSearch()) {
            auto saving = store_.saveSetting(settingsKeys::searchEnabled,
                                             value ? QStringLiteral("1") : QStringLiteral("0"));
            co_await std::move(saving);
            stored = true;
        }
    } catch (const std::exception&) {
        logSwallowed(logSettings(), "saving the web search switch", std::current_exception());
        failed = true;
    }
    if (!guard) {
        co_return;
    }
    // There are three outcomes: stored takes the new value, failed shows the alert, and neither
    // leaves the field as it was. The last changed lets the page draw the switch from the field
    // again.
    if (stored) {
        fields_.searchEnabled = value;
    }
    if (failed) {
        HostAlert alert{std::nullopt,
                        HostText::key(QStringLiteral("i18n.could_not_save_search_settings")),
                        false,
                        {HostAction{HostText::key(QStringLiteral("i18n.ok"))}}};
        // savingSearch is still true here, so the switch accepts no new value until the alert has
        // closed.
        auto showing = host_.showAlert(std::move(alert));
        co_await std::move(showing);
        if (!guard) {
            co_return;
        }
    }
    fields_.savingSearch = false;
    emit changed();
}

QCoro::Task<> MessageSettingsScreenState::openMemorySettings() {
    const Guard guard = generation_.guard();
    auto opening = host_.open(MemorySettingsRequest{});
    co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    auto reading = loadChatMemory();
    co_await std::move(reading);
}

QCoro::Task<> MessageSettingsScreenState::openAgentSettings() {
    const Guard guard = generation_.guard();
    auto opening = host_.open(AgentSettingsRequest{});
    std::optional<AgentChatRequest> answer = co_await std::move(opening);
    // Without an answer the agent settings were simply left, and this page stays open.
    if (!guard || !answer) {
        co_return;
    }
    host_.closePage(std::any(std::move(*answer)));
}

void MessageSettingsScreenState::back() {
    host_.closePage({});
}
