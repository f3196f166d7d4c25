// The editor's save and delete against the real Secret Service: an own key lands only in the
// service's entry, which goes when the service reuses a model service's key or is deleted.
#include "voice/VoiceServiceEditorState.h"

#include "platform/SecretStore.h"

#include "support/Async.h"
#include "support/FakePageHost.h"
#include "support/KeychainChatStore.h"
#include "support/TestStorefront.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace {

class VoiceServiceEditorKeychain : public KeychainChatStoreTest {
protected:
    std::unique_ptr<VoiceServiceEditorState> editor(std::optional<VoiceProviderConfig> config) {
        // The catalog port stays empty because nothing in this test opens a catalog picker.
        auto state = std::make_unique<VoiceServiceEditorState>(
            std::move(config), VoiceServiceEditorPorts{*temp.store, host, {}, storefront.policy});
        // The model services must be loaded before the editor is handed out, or pickKeySource
        // would have none to offer.
        await(state->loadTextProviders());
        return state;
    }

    FakePageHost host;
    TestStorefront storefront;
};

TEST_F(VoiceServiceEditorKeychain, AnOwnKeyLivesInItsEntryUntilTheServiceReusesOneOrGoes) {
    // A new UUID on each run keeps an entry left by an earlier run from passing the comparison
    // below; the fixed prefix is what the database checks search for.
    const QString key = QStringLiteral("sk-voice-") + QUuid::createUuid().toString(QUuid::Id128);
    auto added = editor(std::nullopt);
    added->selectProtocol(VoiceProtocol::openAi);
    added->setUrl(QStringLiteral("https://llm.example.com/v1"));
    added->setKey(key);
    await(added->save());
    ASSERT_TRUE(host.alerts.empty());
    VoiceProviderConfig saved = await(temp.store->voiceProviders()).at(0);
    const QString entry = secretEntries::voice(saved.id);
    EXPECT_TRUE(entryFound(entry));
    // EXPECT_TRUE around == keeps the key itself out of the failure message, which EXPECT_EQ would
    // print.
    EXPECT_TRUE(await(temp.store->voiceApiKey(saved)) == key);
    expectNotInDatabase("sk-voice-");

    ProviderConfig model{0,
                         QStringLiteral("Compatible"),
                         QStringLiteral("https://llm.example.com/v1"),
                         QStringLiteral("chat-model"),
                         ApiProtocol::openAi,
                         std::nullopt};
    await(temp.store->saveProvider(model, QStringLiteral("sk-model-borrowed")));
    auto linked = editor(saved);
    // Entry 0 is the separate key, so 1 takes the first model service.
    host.actionListAnswers = {1};
    await(linked->pickKeySource());
    ASSERT_TRUE(linked->form().textProviderId);
    await(linked->save());
    ASSERT_EQ(host.alerts.size(), 0u);
    EXPECT_FALSE(entryFound(entry));

    // The record is read again because it now carries the link; the earlier copy would open an
    // editor without it.
    saved = await(temp.store->voiceProviders()).at(0);
    auto owned = editor(saved);
    host.actionListAnswers = {0};
    await(owned->pickKeySource());
    owned->setKey(key);
    await(owned->save());
    EXPECT_TRUE(entryFound(entry));
    auto removing = editor(await(temp.store->voiceProviders()).at(0));
    // Button 1 confirms the deletion; 0 would cancel it.
    host.alertAnswers = {1};
    await(removing->remove());
    EXPECT_FALSE(entryFound(entry));
    EXPECT_TRUE(await(temp.store->voiceProviders()).isEmpty());
    expectNotInDatabase("sk-voice-");
    expectNotInDatabase("sk-model-borrowed");
}

} // namespace
