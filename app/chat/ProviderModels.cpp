/*
 * Fetches a provider's model ids with its stored key and saves them to the store's cache. A
 * missing or empty key throws before a client is made, and a failed fetch reaches the caller, but
 * a failed cache write is only logged.
 */
#include "chat/ProviderModels.h"

#include "api/ApiException.h"
#include "api/ModelApiClient.h"
#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "i18n/I18n.h"

QCoro::Task<QStringList> fetchProviderModels(ChatStore& store, SharedModelClients clients,
                                             ProviderConfig provider) {
    auto reading = store.apiKey(provider.id);
    const std::optional<QString> key = co_await std::move(reading);
    if (!key || key->isEmpty()) {
        throw ApiException(T(QStringLiteral("i18n.enter_api_key_in_settings")),
                           ApiErrorKind::other);
    }
    const std::shared_ptr<ModelApiClient> client = clients(provider, *key);
    auto fetching = client->fetchModels();
    QStringList models = co_await std::move(fetching);
    // An empty answer is returned but not saved to the cache.
    if (!models.isEmpty()) {
        try {
            auto caching = store.saveModelCache(provider, models);
            co_await std::move(caching);
        } catch (...) {
            logSwallowed(logChat(), "model cache", std::current_exception());
        }
    }
    co_return models;
}
