/*
 * Holds what a model picker page shows and decides when it may close. Selecting a service reads
 * its cached model list, and a fetch on request asks for a new one; both run as launched
 * coroutines with their own copy of the service and check on return whether the answer still
 * counts. A fetch outranks the cache: it advances the generation, and a cached list is dropped
 * while a fetch runs. Typed and tapped model ids both go through choose, whose policy check ends
 * in chosen() or leaves the page open.
 */
#include "chat/ChatModelSelectorState.h"

#include "core/ArgumentError.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/Text.h"

#include <QSet>

ChatModelSelectorState::ChatModelSelectorState(ChatModelSelectorOptions options,
                                               StorefrontPolicy& policy, Clock& clock,
                                               QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , policy_(policy)
    , clock_(clock) {
    // Guarantees that front() exists, on which the fallbacks here and in selectedProvider rely.
    if (options_.providers.empty()) {
        throw ArgumentError(QStringLiteral("providers"), QStringLiteral("empty"));
    }
    // The start chooses among the services the page lists; when the policy blocks them all,
    // the first given one stands in, as the page still needs a selection.
    const std::vector<ProviderConfig> offered = offeredProviders();
    const ProviderConfig* initial = findProvider(offered, options_.initialProviderId);
    // The given model counts only together with its own service. If service 3 was asked for but is
    // blocked and 5 and 8 are offered, the page starts on 5 with that service's model. providerId_
    // has to be set before selectedProvider is called below.
    const bool modelGiven = options_.initialModel && !text::isBlank(*options_.initialModel);
    providerId_ = initial != nullptr ? initial->id
                  : !offered.empty() ? offered.front().id
                                     : options_.providers.front().id;
    modelText_ =
        initial != nullptr && modelGiven ? *options_.initialModel : selectedProvider().model;
    watchStorefront(this, policy_);
    loadCache();
}

// Judged anew at each call, so a changed policy shows the next time. The result is a copy: a
// pointer found in it is valid only while the caller keeps the vector.
std::vector<ProviderConfig> ChatModelSelectorState::offeredProviders() const {
    std::vector<ProviderConfig> offered;
    for (const ProviderConfig& provider : options_.providers) {
        if (!policy_.blocks(provider.baseUrl, provider.model, provider.presetId)) {
            offered.push_back(provider);
        }
    }
    return offered;
}

// The reference points into options_; the coroutines are given a copy instead.
const ProviderConfig& ChatModelSelectorState::selectedProvider() const {
    const ProviderConfig* found = findProvider(options_.providers, providerId_);
    return found != nullptr ? *found : options_.providers.front();
}

// Follows the order of the given topics and keeps the first occurrence: models a, b, a, c give a,
// b, c, cut off at maxRecent.
QStringList ChatModelSelectorState::recentModels() const {
    QStringList recent;
    QSet<QString> seen;
    for (const ChatTopic& topic : options_.topics) {
        if (topic.providerId != providerId_ || topic.model.isEmpty() ||
            seen.contains(topic.model)) {
            continue;
        }
        seen.insert(topic.model);
        recent.append(topic.model);
        if (recent.size() == maxRecent) {
            break;
        }
    }
    return recent;
}

void ChatModelSelectorState::setModelText(const QString& text) {
    if (text != modelText_) {
        modelText_ = text;
        emit changed();
    }
}

void ChatModelSelectorState::setSearchText(const QString& text) {
    if (text != searchText_) {
        searchText_ = text;
        emit changed();
    }
}

// Ignored while a fetch runs and for an unknown id. Text, search, list and error of the former
// service are cleared before changed(), so listeners see the new service with an empty list until
// its cache arrives.
void ChatModelSelectorState::selectProvider(qint64 id) {
    if (id == providerId_ || fetching_) {
        return;
    }
    const ProviderConfig* provider = findProvider(options_.providers, id);
    if (provider == nullptr) {
        return;
    }
    providerId_ = provider->id;
    modelText_ = provider->model;
    searchText_.clear();
    clearModels();
    error_.reset();
    emit changed();
    loadCache();
}

void ChatModelSelectorState::loadCache() {
    // Outdates a cache read still under way for the service selected before.
    generation_.advance();
    launch(logChat, "model cache read",
           [this, provider = selectedProvider()] { return readCache(provider); });
}

QCoro::Task<> ChatModelSelectorState::readCache(ProviderConfig provider) {
    const Guard guard = generation_.guard();
    std::optional<CachedModelList> cached;
    try {
        auto reading = options_.cachedModels(provider);
        cached = co_await std::move(reading);
    } catch (...) {
        // The cache is an extra, so a failed read is logged and shows no error.
        logSwallowed(logChat(), "model cache read", std::current_exception());
        co_return;
    }
    // The list is dropped when the selection moved on, a fetch has started, nothing was cached or
    // the entry does not fit the service as it is now.
    if (!guard || providerId_ != provider.id || fetching_ || !cached ||
        !cached->matches(selectedProvider())) {
        co_return;
    }
    // The cache counts in microseconds and Qt in milliseconds: 5000999 becomes 5000.
    showModels(cached->models, QDateTime::fromMSecsSinceEpoch(cached->fetchedAtUs / 1000), true);
    emit changed();
}

void ChatModelSelectorState::fetchModels() {
    if (fetching_) {
        return;
    }
    // Without this a slow cache read could replace the fetched list with an older one.
    generation_.advance();
    fetching_ = true;
    error_.reset();
    emit changed();
    launch(logChat, "model list fetch",
           [this, provider = selectedProvider()] { return runFetch(provider); });
}

QCoro::Task<> ChatModelSelectorState::runFetch(ProviderConfig provider) {
    // Watches the object's life and not the generation, because fetching_ has to be taken back
    // whatever else has happened.
    const Guard guard(this);
    std::optional<QStringList> fetched;
    QString failure;
    try {
        auto loading = options_.loadModels(provider);
        fetched = co_await std::move(loading);
        // An empty answer counts as a failure, so it does not replace a list already shown.
        if (fetched->isEmpty()) {
            fetched.reset();
            failure = QStringLiteral("i18n.no_usable_models_manual");
        }
    } catch (const AppException& error) {
        failure = error.message();
    } catch (...) {
        logSwallowed(logChat(), "model list fetch", std::current_exception());
        failure = QStringLiteral("i18n.model_list_unavailable");
    }
    if (!guard) {
        co_return;
    }
    if (providerId_ == provider.id) {
        if (fetched) {
            showModels(std::move(*fetched), QDateTime::fromMSecsSinceEpoch(clock_.nowMs()), false);
        } else {
            // loaded_ tells whether an earlier list is still on show; that list stays, and the
            // message says so.
            error_ = SelectorError{loaded_ ? QStringLiteral("i18n.model_list_refresh_failed_cached")
                                           : QStringLiteral("i18n.model_list_fetch_failed_manual"),
                                   failure};
        }
    }
    fetching_ = false;
    emit changed();
}

void ChatModelSelectorState::useManual() {
    // Trimmed so that blanks around a pasted id do not become part of it.
    const QString typed = text::trimmed(modelText_);
    if (typed.isEmpty()) {
        error_ = SelectorError{QStringLiteral("i18n.enter_model_id_prompt"), std::nullopt};
        emit changed();
        return;
    }
    choose(typed);
}

void ChatModelSelectorState::choose(const QString& id) {
    // A second tap during the check starts nothing, and closed_ stays set after a success, so
    // chosen() is emitted once.
    if (choosing_ || closed_) {
        return;
    }
    choosing_ = true;
    launch(logChat, "model choice",
           [this, provider = selectedProvider(), id] { return runChoose(provider, id); });
}

QCoro::Task<> ChatModelSelectorState::runChoose(ProviderConfig provider, QString id) {
    const Guard guard(this);
    std::optional<SelectorError> refusal;
    bool failed = false;
    try {
        // Checks the id that was picked, not the model stored with the service.
        auto checking = policy_.requireAllowed(provider.baseUrl, id, provider.presetId);
        co_await std::move(checking);
    } catch (const StorefrontRestrictedException&) {
        refusal = SelectorError{QStringLiteral("i18n.openai_storefront_unavailable"), std::nullopt};
    } catch (...) {
        // The check itself broke: the page stays and takes the next tap.
        logSwallowed(logChat(), "model choice check", std::current_exception());
        failed = true;
    }
    if (!guard) {
        co_return;
    }
    choosing_ = false;
    // Both outcomes leave closed_ unset and choosing_ cleared, so another model can be tried.
    if (refusal || failed) {
        if (refusal) {
            error_ = std::move(refusal);
        }
        emit changed();
        co_return;
    }
    closed_ = true;
    // The service the check was made for: a tap on another one meanwhile does not count.
    emit chosen(ChatModelSelection{provider.id, id});
}

// Does not emit changed(); the callers do so once their own fields are set too.
void ChatModelSelectorState::showModels(QStringList models, std::optional<QDateTime> at,
                                        bool fromCache) {
    models_ = std::move(models);
    loaded_ = true;
    cachedAt_ = std::move(at);
    fromCache_ = fromCache;
    refilter();
}

void ChatModelSelectorState::clearModels() {
    models_.clear();
    loaded_ = false;
    cachedAt_.reset();
    fromCache_ = false;
    refilter();
}

void ChatModelSelectorState::refilter() {
    // The list has no service at hand: each id is judged alone. Where nothing is blocked (on
    // every desktop) the list is shared as it is.
    catalogModels_ = models_;
    // Only a restricting storefront blocks anything; elsewhere no id needs a look.
    if (policy_.restricted()) {
        catalogModels_.removeIf(
            [this](const QString& id) { return policy_.blocks(QString(), id); });
    }
    // Rises with each filtering, even when the result is the same, so a reader can compare the
    // number instead of the lists.
    ++catalogRevision_;
}

void ChatModelSelectorState::storefrontChanged() {
    // Starts again from models_, which keeps the blocked ids as well, so they return when the
    // restriction is lifted.
    refilter();
    emit changed();
}
