// The editor's save against the real Secret Service: a typed key lands only in the service's
// entry, a linked service keeps no key of its own.
#include "search/SearchServiceEditorState.h"

#include "platform/SecretStore.h"
#include "search/SearchClient.h"

#include "support/Async.h"
#include "support/FakeClipboard.h"
#include "support/FakePageHost.h"
#include "support/KeychainChatStore.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace {

class SearchServiceEditorKeychain : public KeychainChatStoreTest {
protected:
    // Passing nullopt starts a new service, and passing a record edits that one. The factory
    // builds an ordinary client, but neither test here starts a search.
    std::unique_ptr<SearchServiceEditorState> editor(std::optional<SearchProviderConfig> config) {
        SearchClientFactory clients = [](SearchProviderConfig record, QString key) {
            return std::make_unique<SearchClient>(std::move(record), std::move(key));
        };
        return std::make_unique<SearchServiceEditorState>(std::move(config), *temp.store, host,
                                                          clipboard, std::move(clients));
    }

    FakePageHost host;
    FakeClipboard clipboard;
};

TEST_F(SearchServiceEditorKeychain, ATypedKeyGoesToTheSecretServiceOnly) {
    // The random part makes the key new in each run, so an entry left from an earlier run cannot
    // match it. The fixed prefix is what the database check looks for.
    const QString key = QStringLiteral("tvly-typed-") + QUuid::createUuid().toString(QUuid::Id128);
    auto state = editor(std::nullopt);
    // Index 1 is Tavily. The kind is chosen before the key is typed because a change of kind
    // empties the key field.
    host.actionListAnswers = {1};
    await(state->chooseService());
    state->setKeyField(QStringLiteral("  ") + key + QStringLiteral("\n"));
    await(state->save());
    ASSERT_TRUE(host.alerts.empty());
    const auto saved = await(temp.store->searchProviders());
    ASSERT_EQ(saved.size(), 1);
    const QString entry = secretEntries::search(saved[0].id);
    EXPECT_TRUE(entryFound(entry));
    // The comparison sits inside EXPECT_TRUE, so a failure reports a false expression and does not
    // print the key.
    EXPECT_TRUE(await(temp.store->searchApiKey(saved[0])) == key);
    expectNotInDatabase("tvly-typed-");
}

TEST_F(SearchServiceEditorKeychain, ALinkedServiceLeavesNoKeyOfItsOwn) {
    ProviderConfig model{0,
                         QStringLiteral("DeepSeek"),
                         QStringLiteral("https://api.deepseek.com"),
                         QStringLiteral("deepseek-chat"),
                         ApiProtocol::openAi,
                         std::nullopt};
    await(temp.store->saveProvider(model, QStringLiteral("sk-model-borrowed")));
    // Derived services come after the saved ones, so back() is the record made from the model just
    // stored.
    const SearchProviderConfig derived = await(temp.store->searchProviders()).back();
    auto state = editor(derived);
    state->setName(QStringLiteral("Renamed"));
    await(state->save());
    ASSERT_TRUE(host.alerts.empty());
    // The rename below shows that the save really wrote the record, so a missing entry here means
    // the borrowed key was left where it was.
    const QString entry = secretEntries::search(derived.id);
    EXPECT_FALSE(entryFound(entry));
    EXPECT_EQ(await(temp.store->searchProviders())[0].name, QStringLiteral("Renamed"));
    expectNotInDatabase("sk-model-borrowed");
}

} // namespace
