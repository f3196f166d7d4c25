// The model switch page's state: the offered services, the recently used models of the selected
// one, a typed id, and the service's own list from the cache or fetched on demand.
#pragma once

#include "chat/ChatModelSelection.h"
#include "core/CachedModelList.h"
#include "core/ChatTopic.h"
#include "core/Generation.h"
#include "core/ProviderConfig.h"
#include "core/StorefrontPolicy.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class Clock;

using ProviderModelsLoader = std::function<QCoro::Task<QStringList>(ProviderConfig)>;
using CachedModelsReader =
    std::function<QCoro::Task<std::optional<CachedModelList>>(ProviderConfig)>;

struct ChatModelSelectorOptions {
    std::vector<ProviderConfig> providers; // in display order; never empty
    std::vector<ChatTopic> topics;         // their models form the recently used list
    std::optional<qint64> initialProviderId;
    std::optional<QString> initialModel; // blank counts as not given
    ProviderModelsLoader loadModels;
    CachedModelsReader cachedModels;
};

// The error line: a key shown through T, or a format whose one argument (a key or a ready
// text) is looked up too.
struct SelectorError {
    QString key;
    std::optional<QString> detail;

    friend bool operator==(const SelectorError&, const SelectorError&) = default;
};

class ChatModelSelectorState final : public QObject, private StorefrontAware {
    Q_OBJECT
public:
    static constexpr int maxRecent = 5;

    // Selects the initial service and reads its cached list.
    ChatModelSelectorState(ChatModelSelectorOptions options, StorefrontPolicy& policy, Clock& clock,
                           QObject* parent = nullptr);

    // The services the regional policy does not block, in order.
    std::vector<ProviderConfig> offeredProviders() const;
    qint64 providerId() const { return providerId_; }
    const ProviderConfig& selectedProvider() const;
    // The selected service's models of the given chats: no blanks, no repeats, at most 5.
    QStringList recentModels() const;

    const QString& modelText() const { return modelText_; }
    void setModelText(const QString& text);
    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);

    const QStringList& models() const { return models_; }
    // The loaded ids the regional policy does not block; the revision rises when they change.
    const QStringList& catalogModels() const { return catalogModels_; }
    int catalogRevision() const { return catalogRevision_; }
    bool loaded() const { return loaded_; }
    bool fetching() const { return fetching_; }
    const std::optional<QDateTime>& cachedAt() const { return cachedAt_; }
    bool fromCache() const { return fromCache_; }
    const std::optional<SelectorError>& error() const { return error_; }

    // Ignored for the selected service and while a fetch runs.
    void selectProvider(qint64 id);
    // Ignored while a fetch runs.
    void fetchModels();
    // The trimmed typed id, or the prompt to type one.
    void useManual();
    // Ignored while a choice is pending or made; a blocked choice keeps the page.
    void choose(const QString& id);

signals:
    void changed();
    // Sent once: the page closes with it.
    void chosen(const ChatModelSelection& selection);

private:
    void storefrontChanged() override;
    void loadCache();
    QCoro::Task<> readCache(ProviderConfig provider);
    QCoro::Task<> runFetch(ProviderConfig provider);
    QCoro::Task<> runChoose(ProviderConfig provider, QString id);
    void showModels(QStringList models, std::optional<QDateTime> at, bool fromCache);
    void clearModels();
    void refilter();

    ChatModelSelectorOptions options_;
    StorefrontPolicy& policy_;
    Clock& clock_;
    qint64 providerId_ = 0;
    QString modelText_;
    QString searchText_;
    QStringList models_;
    QStringList catalogModels_;
    int catalogRevision_ = 0;
    bool loaded_ = false;
    bool fetching_ = false;
    std::optional<QDateTime> cachedAt_;
    bool fromCache_ = false;
    std::optional<SelectorError> error_;
    bool choosing_ = false;
    bool closed_ = false;
    // Advanced by every cache read and fetch: a cache read whose guard fails is dropped.
    Generation generation_;
};
