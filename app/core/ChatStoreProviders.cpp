// Model services: the providers rows, their API keys in the secure key store and the cache of
// fetched model ids in the settings table.
#include "core/ChatStore.h"

#include "core/Clock.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/ServicePolicy.h"
#include "core/SettingsKeys.h"
#include "core/WrittenSecrets.h"
#include "i18n/I18n.h"
#include "platform/KeychainSecretStore.h"

namespace {

// Both providers and unusableProviders read these columns by position, and each uses column 4, the
// protocol, to decide which rows it returns.
constexpr std::string_view selectProviders =
    "SELECT id, name, base_url, model, protocol, preset_id FROM providers ORDER BY id DESC";
constexpr std::string_view insertProvider =
    "INSERT INTO providers (name, base_url, model, protocol, preset_id) VALUES (?, ?, ?, ?, ?)";
constexpr std::string_view deleteProviderRow = "DELETE FROM providers WHERE id = ?";
constexpr std::string_view updateProvider =
    "UPDATE providers SET name = ?, base_url = ?, model = ?, protocol = ?, preset_id = ? "
    "WHERE id = ?";

// The row values in the order of the statements above, from the one row form.
struct ProviderRow {
    QString name, baseUrl, model, protocol;
    std::optional<QString> presetId;

    explicit ProviderRow(const ProviderConfig& config) {
        const QVariantMap map = config.toMap();
        name = map.value(QStringLiteral("name")).toString();
        baseUrl = map.value(QStringLiteral("base_url")).toString();
        model = map.value(QStringLiteral("model")).toString();
        protocol = map.value(QStringLiteral("protocol")).toString();
        const QVariant preset = map.value(QStringLiteral("preset_id"));
        // Keeps NULL apart from an empty string, so a service without a preset is stored with NULL
        // in preset_id.
        if (!preset.isNull()) {
            presetId = preset.toString();
        }
    }
};

} // namespace

// The keychain store is created on first use, so a store set beforehand through setSecretStore
// prevents the keychain one from being created at all. Setting a null pointer brings the keychain
// store back at the next call.
SecretStore& ChatStore::secretStore() {
    if (!secretStore_) {
        secretStore_ = std::make_shared<KeychainSecretStore>();
    }
    return *secretStore_;
}

void ChatStore::setSecretStore(std::shared_ptr<SecretStore> store) {
    secretStore_ = std::move(store);
}

void ChatStore::setClock(const Clock* clock) {
    // The pointer is kept without ownership, so the clock must outlive its use here. Null returns
    // to the system clock.
    clock_ = clock;
}

const Clock& ChatStore::clock() const {
    return clock_ != nullptr ? *clock_ : systemClock();
}

QCoro::Task<std::vector<ProviderConfig>> ChatStore::providers() {
    auto job = [](SqliteConnection& connection) {
        std::vector<ProviderConfig> result;
        auto statement = connection.prepare(selectProviders);
        while (statement.step()) {
            if (!apiProtocol::known(statement.columnText(4))) {
                continue; // a later version's protocol: listed by unusableProviders
            }
            const std::optional<QString> presetId = statement.columnOptionalText(5);
            // These keys are the ones ProviderRow reads back from toMap, plus the id. A renamed
            // key has to change in both places, or the value is silently lost on the way.
            result.push_back(ProviderConfig::fromMap({
                {QStringLiteral("id"), QVariant::fromValue<qint64>(statement.columnInt64(0))},
                {QStringLiteral("name"), statement.columnText(1)},
                {QStringLiteral("base_url"), statement.columnText(2)},
                {QStringLiteral("model"), statement.columnText(3)},
                {QStringLiteral("protocol"), statement.columnText(4)},
                {QStringLiteral("preset_id"), presetId ? QVariant(*presetId) : QVariant()},
            }));
        }
        return result;
    };
    co_return co_await run(job);
}

QCoro::Task<std::vector<UnusableProvider>> ChatStore::unusableProviders() {
    auto job = [](SqliteConnection& connection) {
        std::vector<UnusableProvider> result;
        auto statement = connection.prepare(selectProviders);
        while (statement.step()) {
            const QString protocol = statement.columnText(4);
            if (!apiProtocol::known(protocol)) {
                result.push_back({statement.columnInt64(0), statement.columnText(1), protocol});
            }
        }
        return result;
    };
    co_return co_await run(job);
}

// The checks come first, then the row, then the key, and listeners are told last. The row must
// precede the key because the name of the key's entry contains the row id, which a new service
// gets only from the insert.
QCoro::Task<qint64> ChatStore::saveProvider(ProviderConfig config, std::optional<QString> apiKey) {
    // An empty key counts as no key: the one already stored stays in place and is not erased.
    const bool hasKey = apiKey && !apiKey->isEmpty();
    // A key that could never be stored or sent is refused before anything is written.
    if (hasKey) {
        checkStorableSecret(*apiKey);
    }
    const QString presetId = config.presetId.value_or(QString());
    // Awaited before the first write, so a refusal thrown here leaves row, cache and key as they
    // were.
    co_await servicePolicy::current().requireAllowed(config.baseUrl, config.model, presetId);

    qint64 id = config.id;
    const ProviderRow row(config);
    // Id 0 marks a service that has not been stored yet; any other id must still have its row when
    // the update runs.
    if (id == 0) {
        auto insert = [row](SqliteConnection& connection) {
            connection.execute(insertProvider, row.name, row.baseUrl, row.model, row.protocol,
                               row.presetId);
            return static_cast<qint64>(connection.lastInsertRowId());
        };
        id = co_await run(insert);
    } else {
        // A new key may reach another account's models; a changed endpoint or protocol makes
        // the cached ids foreign.
        bool dropCache = hasKey;
        if (!dropCache) {
            // cachedModels compares the stored list with the new configuration. If address and
            // protocol still fit, the list survives, for example after a mere rename; if they
            // differ, it returns nothing and the entry is dropped.
            dropCache = !(co_await cachedModels(config)).has_value();
        }
        const QString cacheKey = settingsKeys::modelCache(id);
        auto update = [row, id, dropCache, cacheKey](SqliteConnection& connection) {
            // The cache goes before the row is known to exist, which is harmless because the
            // exception below leaves the transaction and undoes the removal.
            if (dropCache) {
                ChatStore::removeSetting(connection, cacheKey);
            }
            const int changed = connection.execute(updateProvider, row.name, row.baseUrl, row.model,
                                                   row.protocol, row.presetId, id);
            // The service was deleted meanwhile: nothing is kept, and its key is not written.
            if (changed == 0) {
                throw FormatException(T(QStringLiteral("i18n.provider_no_longer_exists")));
            }
        };
        co_await transaction(update);
    }
    if (hasKey) {
        const QString entry = secretEntries::provider(id);
        std::exception_ptr refused;
        try {
            co_await writtenSecrets::write(*this, entry, *apiKey);
        } catch (...) {
            // C++ does not allow co_await inside a catch handler, and the undo below has to await
            // a job. The exception is therefore kept here and dealt with after the handler has
            // ended.
            refused = std::current_exception();
        }
        if (refused) {
            // A new service without its key is of no use, and a retry would add a second one.
            if (config.id == 0) {
                try {
                    auto undo = [id](SqliteConnection& connection) {
                        connection.execute(deleteProviderRow, id);
                    };
                    co_await run(undo);
                } catch (...) {
                    // A failed undo is only logged, so the caller gets the original reason for the
                    // refused key and not a follow-up error.
                    logSwallowed(logStore(), "undo of a service insert", std::current_exception());
                }
            }
            std::rethrow_exception(refused);
        }
    }
    // Reached only when the row and any new key are both stored, so listeners are not told about a
    // half-saved service.
    notifyConfigurationChanged();
    co_return id;
}

QCoro::Task<std::optional<QString>> ChatStore::apiKey(qint64 providerId) {
    const QString entry = secretEntries::provider(providerId);
    co_return co_await secretStore().read(entry);
}

// Returns a list only if it can be used with this very configuration. An unsaved service, a
// missing entry, unreadable text and a list fetched under other settings all look the same to the
// caller: nothing cached.
QCoro::Task<std::optional<CachedModelList>> ChatStore::cachedModels(ProviderConfig config) {
    if (config.id == 0) {
        co_return std::nullopt;
    }
    const QString key = settingsKeys::modelCache(config.id);
    const std::optional<QString> stored = co_await setting(key);
    if (!stored) {
        co_return std::nullopt;
    }
    std::optional<CachedModelList> list = CachedModelList::tryParse(*stored);
    if (!list || !list->matches(config)) {
        co_return std::nullopt;
    }
    co_return list;
}

QCoro::Task<> ChatStore::saveModelCache(ProviderConfig config, QStringList modelIds) {
    if (config.id == 0) {
        co_return;
    }
    QStringList ids = normalisedModelIds(modelIds);
    // An empty list after normalising is not stored, so a fetch that returned nothing usable
    // leaves the earlier cache in place.
    if (ids.isEmpty()) {
        co_return;
    }
    // Address and protocol are stored beside the ids so that cachedModels can later tell whether
    // the list belongs to the current settings. The time is in microseconds, unlike the
    // millisecond pin times.
    const CachedModelList list{config.baseUrl, config.protocol, std::move(ids), clock().nowUs()};
    const QString key = settingsKeys::modelCache(config.id);
    const QString stored = list.toJson();
    co_await saveSetting(key, stored);
}

QCoro::Task<> ChatStore::deleteModelCache(qint64 providerId) {
    const QString key = settingsKeys::modelCache(providerId);
    co_await deleteSetting(key);
}
