/*
 * Decides when search and speech services may lean on a model service, and keeps the stored speech
 * service list. The search rules and the DeepSeek speech rule share one URL check, deepSeekApiUrl.
 * withDerived adds the linked entries that derivedFor builds, selected picks one entry, and
 * searchMayBorrowKey tests the link afresh. VoiceProviderList holds each element as raw JSON
 * beside its parsed form, if it has one: readable and remove look at the parsed form, encode
 * writes the raw one.
 */
#include "core/ServiceLinks.h"
#include "core/ProviderPreset.h"

#include "core/Errors.h"
#include "core/VendorHosts.h"

#include <QUrl>

namespace serviceLinks {

namespace {

// The model service's base URL at the DeepSeek API host over HTTPS on port 443, without user
// information, query or fragment.
std::optional<QUrl> deepSeekApiUrl(const QString& baseUrl) {
    // Strict mode makes a malformed address invalid instead of repairing it. port(443) answers 443
    // when the URL names no port, so a bare host and one with ":443" both pass, while ":8443" is
    // refused.
    const QUrl url(baseUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") ||
        url.host() != deepSeekApiHost() || url.port(443) != 443 || !url.userInfo().isEmpty() ||
        url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    return url;
}

// An unlinked entry has an empty optional, which equals no number, so it never counts as a link,
// not even to id 0.
bool linksTo(const QList<SearchProviderConfig>& services, qint64 providerId) {
    for (const SearchProviderConfig& service : services) {
        if (service.textProviderId == providerId) {
            return true;
        }
    }
    return false;
}

} // namespace

bool supportsDeepSeekSearch(const QString& providerBaseUrl) {
    return deepSeekApiUrl(providerBaseUrl).has_value();
}

SearchProviderConfig derivedFor(const ModelService& provider) {
    SearchProviderConfig config;
    // Built from the model service's id alone, 42 giving "text_42", so a stored choice of this
    // entry still finds it when the list is derived again.
    config.id = QStringLiteral("text_") + QString::number(provider.id);
    config.name = provider.name;
    config.service = SearchService::deepseek;
    config.endpoint = searchService::deepSeekSearchEndpoint();
    config.maxResults = 5;
    config.detailed = false;
    config.timeRange = SearchTimeRange::any;
    config.textProviderId = provider.id;
    return config;
}

QList<SearchProviderConfig> withDerived(QList<SearchProviderConfig> saved,
                                        const QList<ModelService>& providersNewestFirst) {
    for (const ModelService& provider : providersNewestFirst) {
        // linksTo also sees the entries appended in this loop, so a model service listed twice
        // gets one derived entry. A saved link of whatever kind suppresses the derived one.
        if (supportsDeepSeekSearch(provider.baseUrl) && !linksTo(saved, provider.id)) {
            saved.append(derivedFor(provider));
        }
    }
    return saved;
}

std::optional<SearchProviderConfig> selected(const QList<SearchProviderConfig>& services,
                                             const std::optional<QString>& chosenId) {
    // The first match in list order wins; as withDerived puts saved entries first, a saved linked
    // entry comes before a derived one.
    for (const SearchProviderConfig& service : services) {
        if (chosenId ? service.id == *chosenId : service.isLinked()) {
            return service;
        }
    }
    return std::nullopt;
}

bool searchMayBorrowKey(const SearchProviderConfig& config, const ModelService* provider) {
    // A saved entry can keep its link while its service or endpoint differs from the derived one,
    // so each condition is tested here. The null test must stay first because the later ones
    // dereference provider.
    return provider != nullptr && config.textProviderId == provider->id &&
           supportsDeepSeekSearch(provider->baseUrl) && config.service == SearchService::deepseek &&
           config.endpoint == searchService::deepSeekSearchEndpoint();
}

bool canReuseVoiceKey(VoiceProtocol protocol, const QString& voiceBaseUrl,
                      const ModelService& provider) {
    switch (protocol) {
    case VoiceProtocol::deepseek: {
        if (voiceBaseUrl !=
            vendorHosts::httpsUrl(vendorHosts::deepSeek, QLatin1StringView("/v1"))) {
            return false;
        }
        const std::optional<QUrl> url = deepSeekApiUrl(provider.baseUrl);
        if (!url) {
            return false;
        }
        // One trailing slash is forgiven: "/v1/" becomes "/v1" and "/" becomes empty, both
        // accepted, but "/v1//" is left as "/v1/" and refused.
        QString path = url->path(QUrl::FullyEncoded);
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return path.isEmpty() || path == QLatin1String("/v1") ||
               path == QLatin1String("/anthropic");
    }
    case VoiceProtocol::doubao:
        return false;
    case VoiceProtocol::openAi:
    case VoiceProtocol::mimo:
        // Compared as plain text, so two addresses that differ only by a final slash do not match.
        return provider.speaksOpenAi && provider.baseUrl == voiceBaseUrl;
    }
    return false;
}

} // namespace serviceLinks

VoiceProviderList VoiceProviderList::decode(const std::optional<QString>& stored) {
    VoiceProviderList list;
    if (!stored) {
        return list;
    }
    const std::optional<Json> document = json::parse(stored->toUtf8());
    if (!document || !document->is_array()) {
        return list;
    }
    for (const Json& element : *document) {
        // Copying or writing it back would recurse once per level; no service of any version
        // nests that deep, so it is dropped rather than kept.
        if (json::deeperThan(element, maxElementDepth)) {
            continue;
        }
        Element entry{element, std::nullopt};
        try {
            // If this throws, config stays empty: readable and remove pass the element by, and
            // encode still writes its raw JSON.
            entry.config = VoiceProviderConfig::fromJson(element);
        } catch (const AppException&) {
            // Kept as it is: a later version's dialect or a damaged entry is not ours to erase.
        }
        list.elements_.append(std::move(entry));
    }
    return list;
}

QList<VoiceProviderConfig> VoiceProviderList::readable() const {
    QList<VoiceProviderConfig> configs;
    for (const Element& element : elements_) {
        if (element.config) {
            configs.append(*element.config);
        }
    }
    return configs;
}

void VoiceProviderList::remove(const QString& id) {
    elements_.removeIf(
        [&](const Element& element) { return element.config && element.config->id == id; });
}

void VoiceProviderList::append(const VoiceProviderConfig& config) {
    // Does not look for an entry with the same id; to replace one, call remove first, or both are
    // written back.
    elements_.append({config.toJson(), config});
}

QString VoiceProviderList::encode() const {
    Json array = Json::array();
    for (const Element& element : elements_) {
        // Writing raw rather than config keeps fields that VoiceProviderConfig does not read.
        array.push_back(element.raw);
    }
    return QString::fromUtf8(json::dump(array));
}
