/*
 * Keeps the service list screen's rows and preset groups, and runs the edit, scan and delete
 * flows. These flows do not patch the rows themselves: after a change they call load(), which
 * reads the lists from the store again. changed_ records that something was altered and goes to
 * the opener through back(). As in the other controllers, a guard taken before a wait tells
 * whether the screen is still there after it.
 */
#include "provider/ProviderScreenState.h"

#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"
#include "core/Platform.h"

#include <algorithm>
#include <array>

namespace {

// File scope, not inside the coroutines below: GCC 12 crashes writing debug data for an enum
// declared in a coroutine's body.
enum ServiceEntry { editEntry, deleteEntry };
// The values are button positions in deleteService()'s alert: cancel is 0, delete is 1. Reordering
// the buttons means reordering these.
enum DeleteAnswer { no, yes };

// Copying a rule copies only a view of its ids, not the ids themselves, because
// std::initializer_list does not own its elements.
struct GroupRule {
    const char* headerKey;
    const char* footerKey;
    std::initializer_list<const char*> presetIds;
};

// Each preset id appears in exactly one group; the rows keep the preset table's order.
const std::array<GroupRule, 3>& groupRules() {
    static const std::array<GroupRule, 3> rules{{
        {"i18n.china_providers",
         "i18n.api_urls_and_example_models",
         {"deepseek", "glm", "qwen", "doubao", "baidu", "hunyuan", "moonshot", "minimax",
          "siliconflow"}},
        {"i18n.international_providers",
         "",
         {"openai", "claude", "gemini", "grok", "groq", "mistral", "perplexity"}},
        {"i18n.aggregators_inference", "", {"openrouter", "together", "fireworks"}},
    }};
    return rules;
}

bool inGroup(const GroupRule& rule, const QString& presetId) {
    return std::any_of(rule.presetIds.begin(), rule.presetIds.end(),
                       [&](const char* id) { return presetId == QLatin1String(id); });
}

} // namespace

// Walks the rules for the order of the groups and the available presets for the order inside a
// group. A group stays in the result even when none of its presets is available, and a preset
// whose id no rule lists is not shown, so a new preset needs an entry in groupRules().
std::vector<ProviderPresetGroup> providerPresetGroups() {
    const std::vector<ProviderPreset> available = availableProviderPresets();
    std::vector<ProviderPresetGroup> groups;
    for (const GroupRule& rule : groupRules()) {
        ProviderPresetGroup group{
            QString::fromLatin1(rule.headerKey), QString::fromLatin1(rule.footerKey), {}};
        std::copy_if(available.begin(), available.end(), std::back_inserter(group.presets),
                     [&](const ProviderPreset& preset) { return inGroup(rule, preset.id); });
        groups.push_back(std::move(group));
    }
    return groups;
}

// Reads no services; the rows stay empty until load() has run.
ProviderScreenState::ProviderScreenState(ChatStore& store, PageHost& host, StorefrontPolicy& policy,
                                         QObject* parent)
    : QObject(parent)
    , store_(store)
    , host_(host)
    , presetGroups_(providerPresetGroups()) {
    watchStorefront(this, policy);
}

QString ProviderScreenState::keysFooterKey() {
    return platform::isDesktopApp() ? QStringLiteral("i18n.keys_stay_in_secure_local")
                                    : QStringLiteral("i18n.keys_stay_in_secure_phone");
}

// Both lists are read into locals and put in place together, so a failure in the second read
// leaves the old rows whole and emits no signal. The failure is swallowed, and callers cannot tell
// it from success.
QCoro::Task<> ProviderScreenState::load() {
    const Guard guard = generation_.guard();
    try {
        auto reading = store_.providers();
        std::vector<ProviderConfig> providers = co_await std::move(reading);
        if (!guard) {
            co_return;
        }
        auto readingUnusable = store_.unusableProviders();
        std::vector<UnusableProvider> unusable = co_await std::move(readingUnusable);
        if (!guard) {
            co_return;
        }
        providers_ = std::move(providers);
        unusable_ = std::move(unusable);
        emit providersChanged();
    } catch (...) {
        logSwallowed(logSettings(), "service list read", std::current_exception());
    }
}

QCoro::Task<> ProviderScreenState::edit(std::optional<ProviderConfig> config,
                                        std::optional<ProviderPreset> preset) {
    const Guard guard = generation_.guard();
    auto opening = host_.open(ProviderEditorRequest{std::move(preset), std::move(config)});
    const std::optional<bool> saved = co_await std::move(opening);
    // An empty optional also compares unequal to true, so a page closed without a result and one
    // closed with false both stop here.
    if (!guard || saved != true) {
        co_return;
    }
    changed_ = true;
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<> ProviderScreenState::scanImport() {
    if (!platform::supportsQrScan()) {
        co_return;
    }
    const Guard guard = generation_.guard();
    auto opening = host_.open(ProviderServiceScanRequest{});
    const std::optional<bool> imported = co_await std::move(opening);
    if (!guard || imported != true) {
        co_return;
    }
    changed_ = true;
    auto loading = load();
    co_await std::move(loading);
}

// The service is held by value: a reference into providers_ would dangle once load() replaces the
// list during a wait.
QCoro::Task<> ProviderScreenState::providerActions(ProviderConfig service) {
    const Guard guard = generation_.guard();
    // The order of the entries has to match ServiceEntry, as the answer is a position: 0 edits, 1
    // deletes.
    HostActionList list{HostText::key(service.name),
                        {{HostText::key(QStringLiteral("i18n.edit_configuration"))},
                         {HostText::key(QStringLiteral("i18n.delete_service")), true}},
                        HostText::key(QStringLiteral("i18n.cancel"))};
    auto showing = host_.showActionList(std::move(list));
    const std::optional<int> chosen = co_await std::move(showing);
    if (!guard || !chosen) {
        co_return;
    }
    if (*chosen == editEntry) {
        auto editing = edit(std::move(service), std::nullopt);
        co_await std::move(editing);
    } else if (*chosen == deleteEntry) {
        auto deleting = deleteService(std::move(service));
        co_await std::move(deleting);
    }
}

QCoro::Task<> ProviderScreenState::deleteService(ProviderConfig service) {
    const Guard guard = generation_.guard();
    HostAlert alert{HostText::key(QStringLiteral("i18n.delete_service_confirm")),
                    HostText::key(QStringLiteral("i18n.provider_delete_body"), {service.name}),
                    false,
                    {{HostText::key(QStringLiteral("i18n.cancel"))},
                     {HostText::key(QStringLiteral("i18n.delete")), true}}};
    auto asking = host_.showAlert(std::move(alert));
    const std::optional<int> answer = co_await std::move(asking);
    // Only position 1 goes on; cancel (0) and an alert closed without an answer both leave the
    // service alone.
    if (!guard || answer != yes) {
        co_return;
    }
    try {
        auto deleting = store_.deleteProvider(service.id);
        co_await std::move(deleting);
        if (!guard) {
            co_return;
        }
        changed_ = true;
    } catch (...) {
        // The deletion is several writes: the row may be gone though a later step failed, so
        // the list is read again either way.
        logSwallowed(logSettings(), "service deletion", std::current_exception());
    }
    if (!guard) {
        co_return;
    }
    // Read before the check below, which looks for the service's id in the fresh rows. If this
    // read fails, the old rows remain and still contain the service.
    auto loading = load();
    co_await std::move(loading);
    if (!guard) {
        co_return;
    }
    // A deletion that failed after its row went still changed the list the opener shows.
    const bool listed = std::any_of(providers_.begin(), providers_.end(),
                                    [&](const ProviderConfig& p) { return p.id == service.id; });
    // Only ever sets the flag, so a change made earlier in the visit is not lost.
    if (!listed) {
        changed_ = true;
    }
}

// The flag covers the whole visit: one saved edit followed by a cancelled one still gives true.
void ProviderScreenState::back() {
    host_.closePage(changed_);
}

// Rebuilds the groups from the presets available now; the service rows are left as they are.
void ProviderScreenState::storefrontChanged() {
    presetGroups_ = providerPresetGroups();
    emit presetGroupsChanged();
}
