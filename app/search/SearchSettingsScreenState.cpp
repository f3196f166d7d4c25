/*
 * Loads the search services and the default one from the store, publishes both through fields_ and
 * changed(), and lets the user edit a service or pick another default. load() wraps readServices()
 * and turns its failure into an error text, while select() calls readServices() itself and reports
 * a failure in an alert. Guards taken at the start of a coroutine decide, after a wait, whether
 * fields_ may still be touched and the page still told.
 */
#include "search/SearchSettingsScreenState.h"

#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/IdChoice.h"
#include "core/Logging.h"
#include "core/OkAlert.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"
#include "core/SettingsKeys.h"

SearchSettingsScreenState::SearchSettingsScreenState(ChatStore& store, PageHost& host,
                                                     QObject* parent)
    : QObject(parent)
    , store_(store)
    , host_(host) {}

std::optional<QString> SearchSettingsScreenState::selectedName() const {
    // Without a default, selectedId is empty and equals no id, so the loop finds nothing. A
    // default that is no longer listed gives the same result.
    for (const SearchProviderConfig& service : fields_.services) {
        if (service.id == fields_.selectedId) {
            return service.name;
        }
    }
    return std::nullopt;
}

QCoro::Task<> SearchSettingsScreenState::load() {
    const Guard guard = generation_.guard();
    try {
        auto reading = readServices();
        co_await std::move(reading);
    } catch (const std::exception&) {
        // When the guard no longer holds, the failure is dropped without a log entry, because
        // nobody is left to show it to.
        if (!guard) {
            co_return;
        }
        logSwallowed(logSettings(), "reading the search services", std::current_exception());
        fields_.errorText = QStringLiteral("i18n.could_not_read_search_settings");
        fields_.loading = false;
        emit changed();
    }
}

QCoro::Task<> SearchSettingsScreenState::readServices() {
    const Guard guard = generation_.guard();
    auto reading = store_.searchProviders();
    QList<SearchProviderConfig> services = co_await std::move(reading);
    if (!guard) {
        co_return;
    }
    auto choosing = store_.selectedSearchProvider();
    const std::optional<SearchProviderConfig> selected = co_await std::move(choosing);
    if (!guard) {
        co_return;
    }
    // Nothing is assigned until both reads have succeeded, so the list and the default change
    // together and a failed read leaves the earlier pair in place.
    fields_.services = std::move(services);
    fields_.selectedId = selected ? std::optional<QString>(selected->id) : std::nullopt;
    fields_.errorText.reset();
    fields_.loading = false;
    emit changed();
}

QCoro::Task<> SearchSettingsScreenState::edit(std::optional<SearchProviderConfig> service) {
    const Guard guard = generation_.guard();
    auto opening = host_.open(SearchServiceEditorRequest{std::move(service)});
    co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    // The list is read again however the editor was closed, since a save or a delete there may
    // have changed both the services and the default.
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<> SearchSettingsScreenState::select() {
    const Guard guard = generation_.guard();
    QList<NamedId> choices;
    for (const SearchProviderConfig& service : fields_.services) {
        choices.append({service.name, service.id});
    }
    auto asking =
        chooseIdOrNone(host_, QStringLiteral("i18n.default_search_service"), std::move(choices));
    const std::optional<QString> chosen = co_await std::move(asking);
    // No value means that no choice was made and nothing is saved. An empty text is a real answer,
    // "none", and goes on to be stored.
    if (!guard || !chosen) {
        co_return;
    }
    const QString answer = *chosen;
    // C++ does not allow co_await inside a catch handler, so the handler only sets this flag and
    // the alert is shown after it.
    bool failed = false;
    try {
        auto saving = store_.saveSetting(settingsKeys::searchProviderId, answer);
        co_await std::move(saving);
        if (answer.isEmpty()) {
            // Without a default there is nothing to search with.
            auto switchingOff =
                store_.saveSetting(settingsKeys::searchEnabled, QStringLiteral("0"));
            co_await std::move(switchingOff);
        }
        if (!guard) {
            co_return;
        }
        // Called directly and not through load(), so a read failure lands in the catch below and
        // leaves errorText alone.
        auto reading = readServices();
        co_await std::move(reading);
    } catch (const std::exception&) {
        // Logged before the guard is tested, so a failure leaves a trace even when the alert can
        // no longer be shown.
        logSwallowed(logSettings(), "saving the default search service", std::current_exception());
        failed = true;
    }
    if (guard && failed) {
        auto showing = showOkAlert(
            host_, HostText::key(QStringLiteral("i18n.could_not_save_search_settings")));
        co_await std::move(showing);
    }
}

void SearchSettingsScreenState::back() {
    host_.closePage({});
}
