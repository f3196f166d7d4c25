// The rules by which search and speech services lean on model services: the search services
// derived for DeepSeek's official API, the choice of search service, and when a linked service
// may borrow a model service's key. Pure functions, so the store only adds reading and writing.
#pragma once

#include "core/SearchProviderConfig.h"
#include "voice/VoiceProviderConfig.h"

#include <QList>
#include <QString>

#include <optional>

namespace serviceLinks {

// What these rules need of a model service.
struct ModelService {
    qint64 id = 0;
    QString name;
    QString baseUrl;
    bool speaksOpenAi = false; // ApiProtocol::openAi
};

// HTTPS to the DeepSeek API host on the default port, without user information, query or
// fragment; the path does not matter.
bool supportsDeepSeekSearch(const QString& providerBaseUrl);

// The saved services followed by one derived service for each model service (newest first)
// that supports DeepSeek search and that no entry links to yet.
QList<SearchProviderConfig> withDerived(QList<SearchProviderConfig> saved,
                                        const QList<ModelService>& providersNewestFirst);
// The derived search service of one model service.
SearchProviderConfig derivedFor(const ModelService& provider);

// `search_provider_id` present (even empty): the entry with that id or none; absent: the first
// linked entry.
std::optional<SearchProviderConfig> selected(const QList<SearchProviderConfig>& services,
                                             const std::optional<QString>& chosenId);

// Whether a linked search service may use the key of `provider` (null: it no longer exists).
bool searchMayBorrowKey(const SearchProviderConfig& config, const ModelService* provider);

// Whether a speech service of that dialect at that base URL may use the model service's key.
bool canReuseVoiceKey(VoiceProtocol protocol, const QString& voiceBaseUrl,
                      const ModelService& provider);

} // namespace serviceLinks

// The stored speech service list as it is in the setting: unreadable elements are left out of
// what the store offers but kept, as they were, in what it writes back. An element nested more
// than maxElementDepth levels deep is no service at all and is not kept.
class VoiceProviderList {
public:
    static constexpr int maxElementDepth = 64;

    // Absent, not JSON or not an array: an empty list (the next write replaces the value).
    static VoiceProviderList decode(const std::optional<QString>& stored);

    QList<VoiceProviderConfig> readable() const;
    // Removes every readable entry with that id.
    void remove(const QString& id);
    void append(const VoiceProviderConfig& config);
    QString encode() const;

private:
    struct Element {
        Json raw;
        std::optional<VoiceProviderConfig> config;
    };
    QList<Element> elements_;
};
