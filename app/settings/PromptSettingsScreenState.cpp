/*
 * Holds the global prompt, the services and the per-model prompts as one set, and opens the editor
 * on values copied from it. The editor's answer is not used: edit waits for its page to close and
 * then runs load again, so the fields come from the store alone. load and edit both take a guard
 * before their first wait, and once it no longer holds they change no field.
 */
#include "settings/PromptSettingsScreenState.h"

#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"
#include "i18n/I18n.h"

PromptSettingsScreenState::PromptSettingsScreenState(ChatStore& store, PageHost& host,
                                                     QObject* parent)
    : QObject(parent)
    , store_(store)
    , host_(host) {}

QString PromptSettingsScreenState::providerName(qint64 providerId) const {
    if (const ProviderConfig* provider = findProvider(providers_, providerId)) {
        return provider->name;
    }
    return T(QStringLiteral("i18n.deleted_service"));
}

QCoro::Task<> PromptSettingsScreenState::load() {
    const Guard guard = generation_.guard();
    try {
        // One after another (the store's queue runs them in turn anyway); no field changes
        // unless all three arrive.
        auto readingGlobal = store_.globalPrompt();
        QString global = co_await std::move(readingGlobal);
        auto readingProviders = store_.providers();
        std::vector<ProviderConfig> providers = co_await std::move(readingProviders);
        auto readingPrompts = store_.modelPrompts();
        std::vector<ModelPrompt> prompts = co_await std::move(readingPrompts);
        // A load that has gone stale drops all three results together and emits nothing.
        if (!guard) {
            co_return;
        }
        globalPrompt_ = std::move(global);
        providers_ = std::move(providers);
        modelPrompts_ = std::move(prompts);
        emit loaded();
    } catch (...) {
        logSwallowed(logSettings(), "prompts read", std::current_exception());
    }
}

QCoro::Task<> PromptSettingsScreenState::edit(bool global, std::optional<ModelPrompt> modelPrompt) {
    const Guard guard = generation_.guard();
    PromptEditorRequest request;
    if (global) {
        request.globalPrompt = globalPrompt_;
    } else {
        // The editor takes a request without providers as global mode, so they are set only on
        // this branch.
        request.providers = providers_;
        request.modelPrompt = std::move(modelPrompt);
    }
    auto opening = host_.open(std::move(request));
    co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    // Runs even when the editor was left without saving, since its answer is not looked at.
    auto loading = load();
    co_await std::move(loading);
}

void PromptSettingsScreenState::back() {
    host_.closePage({});
}
