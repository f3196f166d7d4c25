/*
 * Runs the state behind the search settings page against a temporary store and a fake host.
 * Loading fills the list with the saved services, then those derived from model services, and
 * takes over the default id. Choosing a default and editing a service both wait for the host's
 * answer and then load again, so the tests look at the stored rows as well as the reloaded fields.
 * Answers must be queued before the call that needs them.
 */
#include "search/SearchSettingsScreenState.h"

#include "core/PageRequests.h"
#include "core/SettingsKeys.h"

#include "support/Async.h"
#include "support/FakePageHost.h"
#include "support/WatchedChatStore.h"

#include <gtest/gtest.h>

namespace {

const QString tavilySearchUrl = QStringLiteral("https://api.tavily.com/search");

SearchProviderConfig namedService(const char* id, const char* name) {
    SearchProviderConfig config;
    config.id = QString::fromLatin1(id);
    config.name = QString::fromLatin1(name);
    config.service = SearchService::tavily;
    config.endpoint = tavilySearchUrl;
    return config;
}

class SearchSettingsScreenStateTest : public WatchedChatStoreTest {
protected:
    // The store derives a search service from this model, so a test gets a listed service without
    // saving one.
    qint64 addDeepSeekModel(const char* name = "DeepSeek") {
        ProviderConfig model{0,
                             QString::fromLatin1(name),
                             QStringLiteral("https://api.deepseek.com"),
                             QStringLiteral("deepseek-chat"),
                             ApiProtocol::openAi,
                             std::nullopt};
        return await(store().saveProvider(model, QStringLiteral("sk-model")));
    }
    // Writes to the store past the page state, which notices the change only at its next load.
    void put(const QString& key, const QString& value) { await(store().saveSetting(key, value)); }
    QStringList ids() const {
        QStringList list;
        for (const SearchProviderConfig& service : state.fields().services) {
            list.append(service.id);
        }
        return list;
    }

    FakePageHost host;
    // Built from host, so it has to be declared after it: members are made in the order of their
    // declaration.
    SearchSettingsScreenState state{*temp.store, host};
};

TEST_F(SearchSettingsScreenStateTest, LoadsTheSavedThenTheDerivedServicesAndTheDefault) {
    // The page counts as loading before the first load, so an empty list is not yet taken for the
    // result.
    EXPECT_TRUE(state.fields().loading);
    const qint64 model = addDeepSeekModel();
    const QString derived = QStringLiteral("text_") + QString::number(model);
    await(state.load());
    EXPECT_FALSE(state.fields().loading);
    EXPECT_EQ(ids(), QStringList{derived});
    // Nothing chosen yet: the store reports the derived service as the default.
    EXPECT_EQ(state.fields().selectedId, derived);
    EXPECT_EQ(state.selectedName(), QStringLiteral("DeepSeek"));

    await(store().saveSearchProvider(namedService("7", "Mine"), QStringLiteral("k")));
    put(settingsKeys::searchProviderId, QStringLiteral("7"));
    await(state.load());
    // The saved service comes first although the model was added earlier: the order goes by saved
    // before derived, not by age.
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("7"), derived}));
    EXPECT_EQ(state.fields().selectedId, QStringLiteral("7"));
    EXPECT_FALSE(state.fields().errorText);
}

TEST_F(SearchSettingsScreenStateTest, AnUnreadableListShowsTheErrorAndKeepsTheEarlierOne) {
    await(store().saveSearchProvider(namedService("7", "Mine"), QStringLiteral("k")));
    await(state.load());
    // A row that cannot be parsed sets the error but leaves the list as it was, so the page does
    // not look as if the services were gone.
    put(settingsKeys::searchProviders, QStringLiteral("not json"));
    await(state.load());
    EXPECT_EQ(state.fields().errorText, QStringLiteral("i18n.could_not_read_search_settings"));
    EXPECT_FALSE(state.fields().loading);
    EXPECT_EQ(ids(), QStringList{QStringLiteral("7")});

    // An empty array is a valid list, so this load clears the error and really empties the
    // services.
    put(settingsKeys::searchProviders, QStringLiteral("[]"));
    await(state.load());
    EXPECT_FALSE(state.fields().errorText);
    EXPECT_TRUE(ids().isEmpty());
}

TEST_F(SearchSettingsScreenStateTest, TheDefaultSheetWritesTheChoice) {
    struct Case {
        const char* name;
        std::optional<int> answer; // entries: "Mine", "Other", none; nothing: cancel
        std::optional<QString> providerId;
        QString enabled;
    } cases[] = {
        {"a service keeps web search as it was", 1, QStringLiteral("8"), QStringLiteral("1")},
        {"none clears the default and switches search off", 2, QString(), QStringLiteral("0")},
        {"cancel writes nothing", std::nullopt, QStringLiteral("7"), QStringLiteral("1")},
    };
    await(store().saveSearchProvider(namedService("7", "Mine"), QStringLiteral("k")));
    await(store().saveSearchProvider(namedService("8", "Other"), QStringLiteral("k")));
    for (const Case& c : cases) {
        // Each case starts again from service 7 with search on, because the case before it may
        // have changed both rows.
        put(settingsKeys::searchProviderId, QStringLiteral("7"));
        put(settingsKeys::searchEnabled, QStringLiteral("1"));
        await(state.load());
        host.actionListAnswers = {c.answer};
        await(state.select());
        const HostActionList& sheet = host.actionLists.back();
        EXPECT_EQ(sheet.title.text, QStringLiteral("i18n.default_search_service")) << c.name;
        ASSERT_EQ(sheet.entries.size(), 3u) << c.name;
        // A service's name is shown as the user typed it, while the page's own words are text
        // keys.
        EXPECT_EQ(sheet.entries[0].label, HostText::plain(QStringLiteral("Mine")));
        EXPECT_EQ(sheet.entries[2].label, HostText::key(QStringLiteral("i18n.none")));
        EXPECT_EQ(sheet.cancel, HostText::key(QStringLiteral("i18n.cancel")));
        EXPECT_EQ(settingRow(settingsKeys::searchProviderId), c.providerId) << c.name;
        EXPECT_EQ(settingRow(settingsKeys::searchEnabled), c.enabled) << c.name;
        // The stored empty id reads back as no selection, so the third entry gives an empty row
        // but an unset selectedId.
        EXPECT_EQ(state.fields().selectedId,
                  c.providerId->isEmpty() ? std::nullopt : std::optional<QString>(c.providerId))
            << c.name;
    }
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(SearchSettingsScreenStateTest, AFailedReloadAfterTheChoiceShowsTheSaveError) {
    // The lone brace makes the list unreadable. It is still unreadable after the choice, which is
    // what makes the second load fail.
    put(settingsKeys::searchProviders, QStringLiteral("{"));
    await(state.load());
    ASSERT_TRUE(state.fields().errorText);
    host.actionListAnswers = {0}; // only "none" is offered
    await(state.select());
    // The choice itself was written, as the empty id shows. Only the reload after it failed, and
    // the user is told so with the message for a failed save.
    EXPECT_EQ(settingRow(settingsKeys::searchProviderId), QString());
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].title, HostText::key(QStringLiteral("i18n.hint")));
    EXPECT_EQ(host.alerts[0].text,
              HostText::key(QStringLiteral("i18n.could_not_save_search_settings")));
    ASSERT_EQ(host.alerts[0].actions.size(), 1u);
    EXPECT_EQ(host.alerts[0].actions[0].label, HostText::key(QStringLiteral("i18n.ok")));
}

TEST_F(SearchSettingsScreenStateTest, TheEditorOpensForTheServiceAndTheListReloadsAfterIt) {
    const qint64 model = addDeepSeekModel();
    await(state.load());
    ASSERT_EQ(state.fields().services.size(), 1);
    // A copy, because the reload inside edit replaces the list this record comes from.
    const SearchProviderConfig derived = state.fields().services[0];
    // The model service goes elsewhere while the editor is open.
    host.pageAnswer = [this, model](const std::any&) -> QCoro::Task<std::any> {
        auto deleting = store().deleteProvider(model);
        co_await std::move(deleting);
        co_return std::any();
    };
    await(state.edit(derived));
    ASSERT_NE(host.lastOpened<SearchServiceEditorRequest>(), nullptr);
    EXPECT_EQ(host.lastOpened<SearchServiceEditorRequest>()->config, derived);
    // The model was deleted while the editor was open, so the empty list shows that edit loads
    // again after the editor closes.
    EXPECT_TRUE(state.fields().services.isEmpty());
    EXPECT_FALSE(state.fields().selectedId);

    // Cleared only after edit has been awaited: the running coroutine uses the captures of the
    // lambda stored here.
    host.pageAnswer = nullptr;
    // Without a service the editor opens to add one, so its request carries no config.
    await(state.edit(std::nullopt));
    EXPECT_EQ(host.openedCount<SearchServiceEditorRequest>(), 2);
    EXPECT_FALSE(host.lastOpened<SearchServiceEditorRequest>()->config);
}

TEST_F(SearchSettingsScreenStateTest, BackClosesThePageWithoutAResult) {
    state.back();
    ASSERT_EQ(host.closedWith.size(), 1u);
    // The value handed back is empty, since the page's changes are already in the store.
    EXPECT_FALSE(host.closedWith[0].has_value());
}

} // namespace
