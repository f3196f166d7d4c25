/*
 * Drives the editor of one search service, new or stored: it keeps the form, offers the choice
 * lists and saves, tests or deletes through the store. Coroutines that use the controller after a
 * wait take a guard first and ask it again afterwards, because the page may have gone. save() and
 * test() share record() and apiKey(), which turn a copy of the form into a config and find its
 * key. Saving, testing and deleting hold the busy flag from begin() to finish(), so they can't
 * overlap.
 */
#include "search/SearchServiceEditorState.h"

#include "core/BaseUrl.h"
#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/OkAlert.h"
#include "core/PageHost.h"
#include "core/ServiceIds.h"
#include "core/Text.h"
#include "i18n/I18n.h"
#include "provider/ApiKeyHelp.h"
#include "search/SearchClient.h"
#include "search/SearchServicePages.h"

#include <algorithm>

namespace {

// A stored config fills the form except for the key, which is left out; apiKey() later reads an
// empty key field as "use the stored one". A new form starts with its default service's translated
// label and endpoint.
SearchServiceForm initialForm(const std::optional<SearchProviderConfig>& config) {
    SearchServiceForm form;
    if (config) {
        form.service = config->service;
        form.name = config->name;
        form.endpoint = config->endpoint;
        form.count = config->maxResults;
        form.detailed = config->detailed;
        form.range = config->timeRange;
    } else {
        form.name = T(searchService::label(form.service));
        form.endpoint = searchService::defaultEndpoint(form.service);
    }
    return form;
}

// Finds characters such as a line feed (0x0A) or a tab (0x09); a space (0x20) passes.
bool hasControlBelowSpace(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20; });
}

// A missing, an empty and a blank key all count as absent.
bool isPresent(const std::optional<QString>& key) {
    return key && !text::isBlank(*key);
}

} // namespace

SearchServiceEditorState::SearchServiceEditorState(std::optional<SearchProviderConfig> config,
                                                   ChatStore& store, PageHost& host,
                                                   Clipboard& clipboard,
                                                   SearchClientFactory clients, QObject* parent)
    : QObject(parent)
    , config_(std::move(config))
    , store_(store)
    , host_(host)
    , clipboard_(clipboard)
    , clients_(std::move(clients)) {
    fields_.form = initialForm(config_);
}

// Stops a test search that is still running. test() then finds its guard false and leaves the
// members alone.
SearchServiceEditorState::~SearchServiceEditorState() {
    if (testClient_) {
        testClient_->cancel();
    }
}

// Emits on a real change only, so a view that writes the value back when it hears changed() causes
// no loop.
void SearchServiceEditorState::setDetailed(bool detailed) {
    if (fields_.form.detailed != detailed) {
        fields_.form.detailed = detailed;
        emit changed();
    }
}

void SearchServiceEditorState::toggleObscureKey() {
    fields_.obscureKey = !fields_.obscureKey;
    emit changed();
}

QCoro::Task<> SearchServiceEditorState::loadTextProviderName() {
    if (!linked()) {
        co_return;
    }
    const Guard guard = generation_.guard();
    // Reads through both optionals unchecked, so linked() must imply a config with a
    // textProviderId.
    const qint64 providerId = *config_->textProviderId;
    try {
        auto reading = store_.providers();
        const std::vector<ProviderConfig> providers = co_await std::move(reading);
        if (!guard) {
            co_return;
        }
        // The name is cleared first, so a model service that is no longer in the list leaves no
        // old name behind.
        fields_.textProviderName.reset();
        for (const ProviderConfig& provider : providers) {
            if (provider.id == providerId) {
                fields_.textProviderName = provider.name;
            }
        }
        emit changed();
    } catch (const std::exception&) {
        // A failed read is only logged and the shown name stays as it was. No member is touched
        // here, so the guard isn't needed.
        logSwallowed(logSettings(), "reading a linked search service's model service",
                     std::current_exception());
    }
}

// Shows the labels in order and turns the answered index back into a value: with entries 3, 5 and
// 10, answer 1 gives 5. No answer, or an index outside the list, gives nothing. entries is taken
// by value because it is read after the wait. No member is used after that wait, so checking the
// guard is left to the callers.
template <typename Value>
QCoro::Task<std::optional<Value>>
SearchServiceEditorState::choose(QString title, std::vector<std::pair<Value, QString>> entries) {
    HostActionList list{
        HostText::key(std::move(title)), {}, HostText::key(QStringLiteral("i18n.cancel"))};
    for (const auto& entry : entries) {
        list.entries.push_back({HostText::key(entry.second)});
    }
    auto asking = host_.showActionList(std::move(list));
    const std::optional<int> choice = co_await std::move(asking);
    if (!choice || *choice < 0 || *choice >= int(entries.size())) {
        co_return std::nullopt;
    }
    co_return entries[std::size_t(*choice)].first;
}

QCoro::Task<> SearchServiceEditorState::chooseService() {
    if (fields_.busy || linked()) {
        co_return;
    }
    const Guard guard = generation_.guard();
    std::vector<std::pair<SearchService, QString>> kinds;
    for (SearchService service : searchService::all) {
        kinds.emplace_back(service, searchService::label(service));
    }
    auto choosing = choose(QStringLiteral("i18n.search_provider"), std::move(kinds));
    const std::optional<SearchService> chosen = co_await std::move(choosing);
    // Picking the current kind again must end here, or the code below would throw away an edited
    // endpoint and a typed key.
    if (!guard || !chosen || *chosen == fields_.form.service) {
        co_return;
    }
    SearchServiceForm& form = fields_.form;
    // The name follows the kind only while it still equals the old kind's label; a name the user
    // typed stays. The comparison needs the old kind, so it comes before form.service is replaced.
    if (form.name == T(searchService::label(form.service))) {
        form.name = T(searchService::label(*chosen));
    }
    form.service = *chosen;
    // The endpoint and the typed key belonged to the old kind, so neither is carried over to the
    // new one.
    form.endpoint = searchService::defaultEndpoint(*chosen);
    form.keyField.clear();
    form.detailed = false;
    emit changed();
}

QCoro::Task<> SearchServiceEditorState::chooseCount() {
    if (fields_.busy) {
        co_return;
    }
    const Guard guard = generation_.guard();
    // The type is given as choose<int> because it can't be deduced from a braced list. A stored
    // count other than these three stays until the user picks one.
    auto choosing = choose<int>(
        QStringLiteral("i18n.result_count"),
        {{3, QStringLiteral("3")}, {5, QStringLiteral("5")}, {10, QStringLiteral("10")}});
    const std::optional<int> chosen = co_await std::move(choosing);
    if (guard && chosen) {
        fields_.form.count = *chosen;
        emit changed();
    }
}

QCoro::Task<> SearchServiceEditorState::chooseRange() {
    if (fields_.busy) {
        co_return;
    }
    const Guard guard = generation_.guard();
    std::vector<std::pair<SearchTimeRange, QString>> ranges;
    for (SearchTimeRange range : searchTimeRange::all) {
        ranges.emplace_back(range, searchServicePages::timeRangeLabel(range));
    }
    auto choosing = choose(QStringLiteral("i18n.time_range"), std::move(ranges));
    const std::optional<SearchTimeRange> chosen = co_await std::move(choosing);
    // As with the count, leaving the list without a choice keeps the old range and emits nothing.
    if (guard && chosen) {
        fields_.form.range = *chosen;
        emit changed();
    }
}

// Builds the config from its arguments and uses no member, so a save can finish after the page has
// gone; the store must still be there. A name that is empty after trimming throws a
// FormatException, and the endpoint is kept in the form validateBaseUrl returns.
QCoro::Task<SearchProviderConfig>
SearchServiceEditorState::record(ChatStore& store, std::optional<SearchProviderConfig> config,
                                 SearchServiceForm form) {
    SearchProviderConfig record;
    record.name = text::trimmed(form.name);
    if (record.name.isEmpty()) {
        throw FormatException(T(QStringLiteral("i18n.enter_a_service_name")));
    }
    record.endpoint = validateBaseUrl(form.endpoint);
    // The id and the link aren't part of the form. They are carried over from the stored config,
    // since otherwise a save would make a second service or lose the link. A new service gets an
    // id chosen against those stored now.
    if (config) {
        record.id = config->id;
        record.textProviderId = config->textProviderId;
    } else {
        auto reading = store.searchProviders();
        QStringList taken;
        for (const SearchProviderConfig& stored : co_await std::move(reading)) {
            taken.append(stored.id);
        }
        record.id = serviceIds::fresh(store.clock().nowUs(), taken);
    }
    record.service = form.service;
    record.maxResults = form.count;
    record.detailed = form.detailed;
    record.timeRange = form.range;
    co_return record;
}

// Looks for the key in a fixed order: a linked service takes the one the store finds for it and
// ignores the key field; otherwise a typed key wins, and then the stored key. When none applies it
// throws a FormatException with a message for the user.
QCoro::Task<QString> SearchServiceEditorState::apiKey(ChatStore& store,
                                                      std::optional<SearchProviderConfig> config,
                                                      SearchServiceForm form,
                                                      SearchProviderConfig record) {
    if (record.isLinked()) {
        auto reading = store.searchApiKey(record);
        const std::optional<QString> key = co_await std::move(reading);
        if (!isPresent(key)) {
            throw FormatException(T(QStringLiteral("i18n.search_text_key_unavailable")));
        }
        co_return *key;
    }
    const QString typed = text::trimmed(form.keyField);
    if (hasControlBelowSpace(typed)) {
        throw FormatException(T(QStringLiteral("i18n.api_keys_cannot_contain_line")));
    }
    if (!typed.isEmpty()) {
        co_return typed;
    }
    // A stored key only goes to the kind and host it was saved for.
    if (config && config->service == record.service && config->endpoint == record.endpoint) {
        auto reading = store.searchApiKey(*config);
        const std::optional<QString> stored = co_await std::move(reading);
        if (stored && !stored->isEmpty()) {
            co_return *stored;
        }
    }
    throw FormatException(T(QStringLiteral("i18n.enter_the_search_api_key")));
}

// Takes the busy flag, or answers false when another operation holds it. A caller that got false
// must return without finish(), which would release the other operation's flag.
bool SearchServiceEditorState::begin() {
    if (fields_.busy) {
        return false;
    }
    fields_.busy = true;
    emit changed();
    return true;
}

void SearchServiceEditorState::finish() {
    fields_.busy = false;
    emit changed();
}

QCoro::Task<> SearchServiceEditorState::save() {
    if (!begin()) {
        co_return;
    }
    const Guard guard = generation_.guard();
    // From here on only copies and the store are used: the save ends even without the page.
    ChatStore& store = store_;
    const std::optional<SearchProviderConfig> config = config_;
    const SearchServiceForm form = fields_.form;
    // The failure is stored because co_await isn't allowed inside a catch block; the alert is
    // shown further down.
    std::optional<HostText> failure;
    try {
        auto building = record(store, config, form);
        const SearchProviderConfig built = co_await std::move(building);
        auto checking = apiKey(store, config, form, built);
        // The key itself is dropped. The call is there for its exceptions, which keep a service
        // without a usable key from being saved.
        co_await std::move(checking);
        // The store gets the key field as typed, which is empty when the user entered no new key.
        auto saving = store.saveSearchProvider(built, form.keyField);
        co_await std::move(saving);
        if (!guard) {
            co_return;
        }
        host_.closePage({});
    } catch (const FormatException& error) {
        failure = HostText::key(error.message());
    } catch (const std::exception&) {
        logSwallowed(logSettings(), "saving a search service", std::current_exception());
        failure = HostText::key(QStringLiteral("i18n.could_not_save_search_settings"));
    }
    // This also follows a successful save: closePage() may have ended the page, so the guard is
    // asked again before finish() touches a member.
    if (!guard) {
        co_return;
    }
    finish();
    if (failure) {
        auto showing = showOkAlert(host_, std::move(*failure));
        co_await std::move(showing);
    }
}

// Tests the form as it stands without saving it. Unlike save(), it gives up after any wait that
// the page didn't survive, since its only outcome is an alert.
QCoro::Task<> SearchServiceEditorState::test() {
    if (!begin()) {
        co_return;
    }
    const Guard guard = generation_.guard();
    ChatStore& store = store_;
    const std::optional<SearchProviderConfig> config = config_;
    const SearchServiceForm form = fields_.form;
    HostText message =
        HostText::key(QStringLiteral("i18n.search_succeeded_the_configuration_works"));
    QString title = QStringLiteral("i18n.test_search");
    try {
        auto building = record(store, config, form);
        const SearchProviderConfig built = co_await std::move(building);
        if (!guard) {
            co_return;
        }
        auto resolving = apiKey(store, config, form, built);
        QString key = co_await std::move(resolving);
        if (!guard) {
            co_return;
        }
        // The client is a member so that the destructor can cancel a search in progress.
        testClient_ = clients_(built, std::move(key));
        auto searching = testClient_->search(QString(testQuery));
        co_await std::move(searching);
    } catch (const FormatException& error) {
        // The two specific handlers stay ahead of the general one, so that their own messages
        // reach the user instead of the general failure text.
        message = HostText::key(error.message());
        title = QStringLiteral("i18n.hint");
    } catch (const SearchException& error) {
        message = HostText::key(error.message());
        title = QStringLiteral("i18n.hint");
    } catch (const std::exception&) {
        if (guard) {
            logSwallowed(logSettings(), "testing a search service", std::current_exception());
        }
        message = HostText::key(QStringLiteral("i18n.search_test_failed_check"));
        title = QStringLiteral("i18n.hint");
    }
    if (!guard) {
        co_return;
    }
    // There is no client if building the config or finding the key failed. A client serves one
    // search, so it is dropped here and the next test makes a new one.
    if (testClient_) {
        testClient_->cancel();
        testClient_.reset();
    }
    finish();
    auto showing = showOkAlert(host_, std::move(message), std::move(title));
    co_await std::move(showing);
}

// Asks for confirmation before taking the busy flag, so the form isn't marked busy while the alert
// is open. A service that was never stored has nothing to delete.
QCoro::Task<> SearchServiceEditorState::remove() {
    if (fields_.busy || !config_) {
        co_return;
    }
    const Guard guard = generation_.guard();
    HostAlert confirm{HostText::key(QStringLiteral("i18n.delete_search_service_confirm")),
                      HostText::key(QStringLiteral("i18n.its_key_will_also")),
                      false,
                      {{HostText::key(QStringLiteral("i18n.cancel"))},
                       {HostText::key(QStringLiteral("i18n.delete")), true}}};
    auto asking = host_.showAlert(std::move(confirm));
    const std::optional<int> choice = co_await std::move(asking);
    // Buttons count from 0, so 1 is "delete"; an alert closed without an answer has no value and
    // stops here too. begin() comes last, because it sets the flag and may still fail if another
    // operation started during the alert.
    if (!guard || choice != 1 || !begin()) {
        co_return;
    }
    ChatStore& store = store_;
    const QString id = config_->id;
    bool failed = false;
    try {
        auto deleting = store.deleteSearchProvider(id);
        co_await std::move(deleting);
        if (!guard) {
            co_return;
        }
        host_.closePage({});
    } catch (const std::exception&) {
        logSwallowed(logSettings(), "deleting a search service", std::current_exception());
        failed = true;
    }
    if (!guard) {
        co_return;
    }
    // The flag is released before the alert, so after a failed delete the page is usable again and
    // the user can retry.
    finish();
    if (failed) {
        auto showing =
            showOkAlert(host_, HostText::key(QStringLiteral("i18n.could_not_delete_the_search")));
        co_await std::move(showing);
    }
}

QCoro::Task<> SearchServiceEditorState::openProviderPage(QString address) {
    // The guard is handed on because the helper does its own waiting; nothing here uses a member
    // afterwards.
    const Guard page = generation_.guard();
    auto opening = openLinkOrOfferCopy(host_, clipboard_, page, std::move(address));
    co_await std::move(opening);
}

// Closes without saving or asking, even while busy. A save already running goes on with its copies
// and the store.
void SearchServiceEditorState::back() {
    host_.closePage({});
}
