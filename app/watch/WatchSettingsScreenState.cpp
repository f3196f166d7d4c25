/*
 * Holds what the watch settings page shows and carries out its actions. Two reads fill it: load()
 * takes the providers, the chosen model and the speech switch from the store, and checkWatches()
 * asks the native side about connected watches. Actions write first and then bring the state up to
 * date, and changed() tells the page to read again. Coroutines may outlive the object, so each
 * takes a guard before it waits and tests it before touching a member afterwards; the destructor
 * makes these guards fail.
 */
#include "watch/WatchSettingsScreenState.h"

#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "platform/AppLifecycle.h"
#include "watch/CompanionInstall.h"

#include <algorithm>

WatchSettingsScreenState::WatchSettingsScreenState(WatchSettingsPorts ports, QObject* parent)
    : QObject(parent)
    , store_(ports.store)
    , host_(ports.host)
    , messenger_(ports.messenger)
    , modelClients_(std::move(ports.modelClients))
    , policy_(ports.policy) {
    // The watches are asked again on return to the foreground, since a watch may have been
    // connected or the app installed meanwhile. With `this` as context, Qt drops the connection
    // when the object goes.
    connect(&ports.lifecycle, &AppLifecycle::changed, this, [this](AppLifecycleState state) {
        if (state == AppLifecycleState::resumed) {
            launch(logWatch, "checking the watches", [this] { return checkWatches(); });
        }
    });
    watchStorefront(this, policy_);
}

// Every wait still under way finds its guard failed.
WatchSettingsScreenState::~WatchSettingsScreenState() {
    generation_.advance();
}

void WatchSettingsScreenState::storefrontChanged() {
    launch(logWatch, "reading the watch model", [this] { return load(); });
}

void WatchSettingsScreenState::start() {
    launch(logWatch, "reading the watch model", [this] { return load(); });
    launch(logWatch, "checking the watches", [this] { return checkWatches(); });
}

// The order of the tests is the priority: a running check hides an earlier error, and an error
// hides the values of the last good check. Two connected watches that are not Apple's, one of them
// listed as missing, give "i18n.a_connected_watch_needs".
QString WatchSettingsScreenState::watchStatus() const {
    if (checking_) {
        return QStringLiteral("i18n.checking_connected_watches");
    }
    if (statusError_) {
        return *statusError_;
    }
    if (isApple_) {
        if (connected_ == 0) {
            return QStringLiteral("i18n.no_apple_watch_paired");
        }
        return installed_ ? QStringLiteral("i18n.watch_app_paired_installed")
                          : QStringLiteral("i18n.tavrine_is_not_installed");
    }
    if (connected_ == 0) {
        return QStringLiteral("i18n.wear_os_data_connection");
    }
    return missing_.isEmpty() ? QStringLiteral("i18n.app_installed_on_all_connected")
                              : QStringLiteral("i18n.a_connected_watch_needs");
}

QString WatchSettingsScreenState::modelSummary() const {
    // An empty providerId_ equals no id, so having no choice ends in the same text as having no
    // provider.
    const auto service = std::find_if(providers_.begin(), providers_.end(),
                                      [&](const ProviderConfig& p) { return p.id == providerId_; });
    if (service == providers_.end()) {
        return T(QStringLiteral("i18n.configure_a_model_provider_first"));
    }
    return service->name + QStringLiteral(" · ") + model_.value_or(QString());
}

// All reads go into locals and the members are set afterwards without a wait in between, so a page
// never sees the providers of one read with the choice of another. If a read throws, the earlier
// state stays and changed() is not emitted.
QCoro::Task<> WatchSettingsScreenState::load() {
    const Guard guard = generation_.guard();
    ChatStore& store = store_;
    const StorefrontPolicy& policy = policy_;
    try {
        auto listing = store.providers();
        std::vector<ProviderConfig> services = co_await std::move(listing);
        // Blocked providers go before the choice is looked up, so a saved choice that points to
        // one falls back like a deleted one.
        std::erase_if(services, [&](const ProviderConfig& p) {
            return policy.blocks(p.baseUrl, p.model, p.presetId);
        });
        auto selecting = loadWatchChatSelection(store);
        const std::optional<ChatSelection> selection = co_await std::move(selecting);
        auto reading = store.setting(settingsKeys::watchTtsEnabled);
        const std::optional<QString> speak = co_await std::move(reading);
        if (!guard) {
            co_return;
        }
        // With providers 3 and 5, a saved choice of 5 selects 5, while a saved 7 or no saved
        // choice selects 3. With no provider left, begin() equals end() and both members stay
        // empty.
        auto chosen = services.begin();
        if (selection) {
            chosen = std::find_if(services.begin(), services.end(), [&](const ProviderConfig& p) {
                return p.id == selection->providerId;
            });
            if (chosen == services.end()) {
                chosen = services.begin();
            }
        }
        providerId_.reset();
        model_.reset();
        if (chosen != services.end()) {
            providerId_ = chosen->id;
            // A saved model belongs to its provider. After a fallback to another one, that
            // provider's own model is used.
            model_ =
                selection && selection->providerId == chosen->id ? selection->model : chosen->model;
        }
        providers_ = std::move(services);
        // A setting that was never written compares unequal to "1" and so reads as off.
        speakReplies_ = speak == QLatin1String("1");
        emit changed();
    } catch (const std::exception&) {
        if (guard) {
            logSwallowed(logWatch(), "reading the watch model", std::current_exception());
        }
    }
}

QCoro::Task<> WatchSettingsScreenState::checkWatches() {
    const Guard guard = generation_.guard();
    // Set and announced before the first wait, so the page shows the running check at once.
    checking_ = true;
    emit changed();
    CompanionInstall companion(messenger_);
    auto asking = companion.watchStatus();
    WatchStatusCheck check = co_await std::move(asking);
    if (!guard) {
        co_return;
    }
    if (check.status) {
        missing_ = std::move(check.status->missing);
        isApple_ = check.status->isApple;
        installed_ = check.status->installed;
        connected_ = check.status->connected;
        statusError_.reset();
    } else {
        // The values of the last good check are left as they were; watchStatus() does not reach
        // them while an error is set.
        statusError_ = T(check.failureKey);
    }
    checking_ = false;
    emit changed();
}

QCoro::Task<> WatchSettingsScreenState::chooseModel() {
    if (providers_.empty()) {
        co_return;
    }
    const Guard guard = generation_.guard();
    ChatStore* store = &store_;
    ChatModelSelectorRequest request;
    request.options.providers = providers_;
    request.options.initialProviderId = providerId_;
    request.options.initialModel = model_;
    // The callbacks hold the store pointer and a copy of the clients, not `this`, so they do not
    // depend on this object. The store has to outlive them.
    request.options.loadModels = [store, clients = modelClients_](ProviderConfig provider) {
        return fetchProviderModels(*store, clients, std::move(provider));
    };
    request.options.cachedModels = [store](ProviderConfig provider) {
        return store->cachedModels(std::move(provider));
    };
    auto opening = host_.open(std::move(request));
    const std::optional<ChatModelSelection> selection = co_await std::move(opening);
    // Without a selection nothing is saved or reloaded.
    if (!guard || !selection) {
        co_return;
    }
    bool failed = false;
    try {
        auto saving = store->saveWatchChatSelection({selection->providerId, selection->model});
        co_await std::move(saving);
    } catch (const std::exception&) {
        logSwallowed(logWatch(), "choosing the watch model", std::current_exception());
        // The alert has to be awaited, which a handler does not allow, so only the flag is set
        // here.
        failed = true;
    }
    if (!guard) {
        co_return;
    }
    if (failed) {
        auto telling = showSaveFailure();
        co_await std::move(telling);
        if (!guard) {
            co_return;
        }
    }
    // Reloads after a failed save too, so the page shows what the store really holds and not the
    // choice that was lost.
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<> WatchSettingsScreenState::openWatchStore(QString nodeId) {
    // A second call while the store is being opened is dropped, not queued.
    if (installing_) {
        co_return;
    }
    const Guard guard = generation_.guard();
    installing_ = true;
    emit changed();
    CompanionInstall companion(messenger_);
    auto opening = companion.openWatchStore(std::move(nodeId));
    const QString message = co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    // Cleared before the alert is awaited, so a new attempt is accepted while the alert is still
    // open.
    installing_ = false;
    emit changed();
    HostAlert alert{HostText::key(QStringLiteral("i18n.install_watch_app")),
                    HostText::key(message),
                    false,
                    {{HostText::key(QStringLiteral("i18n.confirm"))}}};
    auto showing = host_.showAlert(std::move(alert));
    co_await std::move(showing);
    if (!guard) {
        co_return;
    }
    // The status is read anew once the alert is done, as the installation may have changed it.
    auto checking = checkWatches();
    co_await std::move(checking);
}

// The member follows the store: it takes the new value only after the write succeeded.
QCoro::Task<> WatchSettingsScreenState::setSpeakReplies(bool on) {
    const Guard guard = generation_.guard();
    bool failed = false;
    try {
        auto writing = store_.saveSetting(settingsKeys::watchTtsEnabled,
                                          on ? QStringLiteral("1") : QStringLiteral("0"));
        co_await std::move(writing);
    } catch (const std::exception&) {
        logSwallowed(logWatch(), "switching spoken watch replies", std::current_exception());
        failed = true;
    }
    if (!guard) {
        co_return;
    }
    if (!failed) {
        speakReplies_ = on;
    }
    // Emitted after a failure as well, so that a switch already moved on the page can return to
    // the unchanged value.
    emit changed();
    if (failed) {
        auto telling = showSaveFailure();
        co_await std::move(telling);
    }
}

QCoro::Task<> WatchSettingsScreenState::openVoiceServices() {
    auto opening = host_.open(VoiceSettingsRequest{});
    // No member is touched after this wait, so no guard is needed.
    co_await std::move(opening);
}

void WatchSettingsScreenState::back() {
    host_.closePage({});
}

// Reads host_ only before its wait. Callers that go on afterwards must test their own guard, as
// chooseModel() does.
QCoro::Task<> WatchSettingsScreenState::showSaveFailure() {
    HostAlert alert{HostText::key(QStringLiteral("i18n.unable_to_save")),
                    HostText::key(QStringLiteral("i18n.local_data_error")),
                    false,
                    {{HostText::key(QStringLiteral("i18n.ok"))}}};
    auto showing = host_.showAlert(std::move(alert));
    co_await std::move(showing);
}
