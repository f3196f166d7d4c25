// Search and speech services: their JSON lists in the settings table, their keys in the secure
// key store, the keys they borrow from model services, and the deletion of a model service
// with everything linked to it.
#include "core/ChatStore.h"

#include "core/BaseUrl.h"
#include "core/ServiceLinks.h"
#include "core/ServicePolicy.h"
#include "core/SettingsKeys.h"
#include "core/Text.h"
#include "core/WrittenSecrets.h"
#include "i18n/I18n.h"
#include "platform/SecretStore.h"

namespace {

// Foreign keys do the rest: the prompts of the service go with the row, and its topics stay with
// provider_id set to NULL.
constexpr std::string_view removeProviderRow = "DELETE FROM providers WHERE id = ?";

// Cuts a model service down to what the link rules compare; the protocol shrinks to whether it is
// openAi.
serviceLinks::ModelService linkView(const ProviderConfig& provider) {
    return {provider.id, provider.name, provider.baseUrl, provider.protocol == ApiProtocol::openAi};
}

// The stored search list; absent is empty, anything unreadable fails (the caller's operation
// then fails with it and writes nothing).
QList<SearchProviderConfig> decodeSearchList(const std::optional<QString>& stored) {
    if (!stored) {
        return {};
    }
    std::optional<QList<SearchProviderConfig>> list =
        json::parseRecords<SearchProviderConfig>(stored->toUtf8());
    if (!list) {
        throw FormatException(QStringLiteral("the stored search services are damaged"));
    }
    return std::move(*list);
}

QString encodeSearchList(const QList<SearchProviderConfig>& list) {
    return QString::fromUtf8(json::dump(json::writeRecords(list)));
}

bool isPresentKey(const std::optional<QString>& key) {
    return key && !text::isBlank(*key);
}

} // namespace

bool canReuseVoiceKey(VoiceProtocol protocol, const QString& voiceBaseUrl,
                      const ProviderConfig& provider) {
    return serviceLinks::canReuseVoiceKey(protocol, voiceBaseUrl, linkView(provider));
}

bool ChatStore::supportsDeepSeekSearch(const ProviderConfig& provider) {
    return serviceLinks::supportsDeepSeekSearch(provider.baseUrl);
}

// Reads the list anew on each call, so a service deleted in the meantime gives none.
QCoro::Task<std::optional<ProviderConfig>> ChatStore::providerWithId(qint64 providerId) {
    for (ProviderConfig& provider : co_await providers()) {
        if (provider.id == providerId) {
            co_return std::move(provider);
        }
    }
    co_return std::nullopt;
}

// The saved list passes through withDerived together with the model services, so the result can
// differ from what is stored. Code that writes the list back must start from the stored setting,
// as saveSearchProvider and deleteSearchProvider do.
QCoro::Task<QList<SearchProviderConfig>> ChatStore::searchProviders() {
    QList<SearchProviderConfig> saved =
        decodeSearchList(co_await setting(settingsKeys::searchProviders));
    QList<serviceLinks::ModelService> models;
    for (const ProviderConfig& provider : co_await providers()) {
        models.append(linkView(provider));
    }
    co_return serviceLinks::withDerived(std::move(saved), models);
}

QCoro::Task<std::optional<SearchProviderConfig>> ChatStore::selectedSearchProvider() {
    const QList<SearchProviderConfig> services = co_await searchProviders();
    co_return serviceLinks::selected(services, co_await setting(settingsKeys::searchProviderId));
}

// An unlinked service reads its own entry in the key store. A linked one has the key of its model
// service or none, and the link rule is tested before that key is read.
QCoro::Task<std::optional<QString>> ChatStore::searchApiKey(SearchProviderConfig config) {
    if (!config.isLinked()) {
        co_return co_await secretStore().read(secretEntries::search(config.id));
    }
    const std::optional<ProviderConfig> provider = co_await providerWithId(*config.textProviderId);
    if (!provider) {
        co_return std::nullopt;
    }
    const serviceLinks::ModelService view = linkView(*provider);
    if (!serviceLinks::searchMayBorrowKey(config, &view)) {
        co_return std::nullopt;
    }
    co_return co_await apiKey(provider->id);
}

// All checks come before the first write, so a rejected form changes neither key nor list. The key
// is then stored ahead of the list, so an entry that appears there already has its key.
QCoro::Task<> ChatStore::saveSearchProvider(SearchProviderConfig config, QString apiKey) {
    std::optional<SearchProviderConfig> existing;
    for (SearchProviderConfig& entry : co_await searchProviders()) {
        if (entry.id == config.id) {
            existing = std::move(entry);
            break;
        }
    }
    const QString key = text::trimmed(apiKey);

    // The result count may be 1 to 10; 0 and 11 are refused.
    if (text::isBlank(config.name) || config.id.isEmpty() || config.maxResults < 1 ||
        config.maxResults > 10) {
        throw FormatException(T(QStringLiteral("i18n.search_name_and_count_required")));
    }
    validateBaseUrl(config.endpoint); // its own messages; the endpoint is stored as given
    if (config.isLinked() && !isPresentKey(co_await searchApiKey(config))) {
        throw FormatException(T(QStringLiteral("i18n.search_text_key_unavailable")));
    }
    // A linked service has passed its key check above, and a typed key is enough for an unlinked
    // one.
    bool keyAvailable = config.isLinked() || !key.isEmpty();
    // With the key field left empty, the stored key counts only if the entry was unlinked before
    // and keeps both service and endpoint. Changing the endpoint therefore asks for the key again
    // instead of sending the old one to a new address.
    if (!keyAvailable && existing && !existing->isLinked() && existing->service == config.service &&
        existing->endpoint == config.endpoint) {
        const std::optional<QString> stored = co_await searchApiKey(config);
        keyAvailable = stored && !stored->isEmpty();
    }
    if (!keyAvailable) {
        throw FormatException(T(QStringLiteral("i18n.enter_the_search_api_key")));
    }

    const QString entry = secretEntries::search(config.id);
    // A linked service keeps no key of its own. For an unlinked one an empty field leaves the
    // stored key as it is.
    if (config.isLinked()) {
        co_await secretStore().remove(entry);
    } else if (!key.isEmpty()) {
        co_await writtenSecrets::write(*this, entry, key);
    }

    const QString id = config.id;
    const QString element = QString::fromUtf8(json::dump(config.toJson()));
    // The list is read again inside the transaction, not taken from searchProviders() above. That
    // keeps changes made during the awaits and leaves out whatever withDerived added.
    auto save = [id, element](SqliteConnection& connection) {
        QList<SearchProviderConfig> list =
            decodeSearchList(settingValue(connection, settingsKeys::searchProviders));
        // Replacing is removing and appending, so an edited service moves to the end: saving a in
        // a, b, c gives b, c, a.
        list.removeIf([&](const SearchProviderConfig& entry) { return entry.id == id; });
        list.append(SearchProviderConfig::fromJson(Json::parse(element.toStdString())));
        putSetting(connection, settingsKeys::searchProviders, encodeSearchList(list));
        const std::optional<QString> chosen =
            settingValue(connection, settingsKeys::searchProviderId);
        // The first service saved while none is chosen becomes the choice. Empty text counts as
        // none because deleteSearchProvider writes it.
        if (!chosen || chosen->isEmpty()) {
            putSetting(connection, settingsKeys::searchProviderId, id);
        }
    };
    co_await transaction(save);
    notifyConfigurationChanged();
}

// List, choice and switch change in one transaction, so search is not left on with a deleted
// service chosen. The key goes after the commit: if the transaction fails, the service still has
// it.
QCoro::Task<> ChatStore::deleteSearchProvider(QString id) {
    auto remove = [id](SqliteConnection& connection) {
        QList<SearchProviderConfig> list =
            decodeSearchList(settingValue(connection, settingsKeys::searchProviders));
        list.removeIf([&](const SearchProviderConfig& entry) { return entry.id == id; });
        putSetting(connection, settingsKeys::searchProviders, encodeSearchList(list));
        if (settingValue(connection, settingsKeys::searchProviderId) == id) {
            putSetting(connection, settingsKeys::searchProviderId, QString());
            putSetting(connection, settingsKeys::searchEnabled, QStringLiteral("0"));
        }
    };
    co_await transaction(remove);
    co_await secretStore().remove(secretEntries::search(id));
    notifyConfigurationChanged();
}

QCoro::Task<QList<VoiceProviderConfig>> ChatStore::voiceProviders() {
    co_return VoiceProviderList::decode(co_await setting(settingsKeys::voiceProviders)).readable();
}

// Both models are checked before anything is written, so an exception from either check leaves
// list and keys untouched.
QCoro::Task<> ChatStore::saveVoiceProvider(VoiceProviderConfig config,
                                           std::optional<QString> apiKey) {
    ServicePolicy& policy = servicePolicy::current();
    co_await policy.requireAllowed(config.baseUrl, config.asrModel, QString());
    co_await policy.requireAllowed(config.baseUrl, config.ttsModel, QString());

    VoiceProviderList list =
        VoiceProviderList::decode(co_await setting(settingsKeys::voiceProviders));
    list.remove(config.id);
    list.append(config);

    const QString entry = secretEntries::voice(config.id);
    // No key and a blank key mean the same here: nothing new to store. A linked service then loses
    // its own entry, while an unlinked one keeps the stored key.
    const QString key = apiKey ? text::trimmed(*apiKey) : QString();
    if (!key.isEmpty()) {
        co_await writtenSecrets::write(*this, entry, key);
    } else if (config.textProviderId) {
        co_await secretStore().remove(entry);
    }
    co_await saveSetting(settingsKeys::voiceProviders, list.encode());
}

QCoro::Task<> ChatStore::deleteVoiceProvider(QString id) {
    VoiceProviderList list =
        VoiceProviderList::decode(co_await setting(settingsKeys::voiceProviders));
    list.remove(id);
    co_await saveSetting(settingsKeys::voiceProviders, list.encode());
    co_await secretStore().remove(secretEntries::voice(id));
    // One service can be chosen for both uses, so each setting is tested and emptied separately.
    for (QLatin1String chosen : {settingsKeys::voiceAsrId, settingsKeys::voiceTtsId}) {
        if (co_await setting(chosen) == id) {
            co_await saveSetting(chosen, QString());
        }
    }
}

QCoro::Task<std::optional<QString>> ChatStore::voiceApiKey(VoiceProviderConfig config) {
    if (!config.textProviderId) {
        co_return co_await secretStore().read(secretEntries::voice(config.id));
    }
    // Checked for every dialect and on every read: a key only goes where it was saved for.
    const std::optional<ProviderConfig> provider = co_await providerWithId(*config.textProviderId);
    if (!provider || !canReuseVoiceKey(config.protocol, config.baseUrl, *provider)) {
        co_return std::nullopt;
    }
    co_return co_await apiKey(provider->id);
}

// Removes the linked services first, then the row, then the leftovers. These steps are not one
// transaction, so a failure part way keeps what was already done.
QCoro::Task<> ChatStore::deleteProvider(qint64 providerId) {
    const QList<SearchProviderConfig> services = co_await searchProviders();
    // The choice is worked out before the loop, because deleting services changes both the list
    // and the setting it is derived from.
    const std::optional<SearchProviderConfig> chosen =
        serviceLinks::selected(services, co_await setting(settingsKeys::searchProviderId));
    for (const SearchProviderConfig& service : services) {
        if (service.textProviderId == providerId) {
            co_await deleteSearchProvider(service.id);
        }
    }
    // deleteSearchProvider empties the choice only when the stored id equals the deleted one. This
    // also covers a choice that selected() reached in another way.
    if (chosen && chosen->textProviderId == providerId) {
        co_await saveSetting(settingsKeys::searchProviderId, QString());
        co_await saveSetting(settingsKeys::searchEnabled, QStringLiteral("0"));
    }
    for (const VoiceProviderConfig& service : co_await voiceProviders()) {
        if (service.textProviderId == providerId) {
            co_await deleteVoiceProvider(service.id);
        }
    }
    co_await run([providerId](SqliteConnection& connection) {
        connection.execute(removeProviderRow, providerId);
    });
    co_await deleteModelCache(providerId);
    const std::optional<ChatSelection> last = co_await lastChatSelection();
    if (last && last->providerId == providerId) {
        co_await deleteSetting(settingsKeys::lastChatSelection);
    }
    co_await secretStore().remove(secretEntries::provider(providerId));
    notifyConfigurationChanged();
}
