// The watch configuration over the real Secret Service: the keys of the model, speech and search
// services come from the keyring into their places, and the preferences hold none of them.
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "support/Async.h"
#include "support/KeychainChatStore.h"
#include "support/ManualClock.h"
#include "support/TestStorefront.h"
#include "watch/WatchChatProcessor.h"

#include <gtest/gtest.h>

namespace {

// The base class supplies `temp` and `keychain`; this fixture adds the clock and the storefront
// policy that WatchClients needs to build a processor.
class WatchConfigurationKeychain : public KeychainChatStoreTest {
protected:
    // Dereferenced at the moment of the call, so code that runs after `temp.reopen()` gets the
    // store that `temp` holds then, not one from before.
    ChatStore& store() { return *temp.store; }

    ManualClock clock;
    TestStorefront storefront;
};

} // namespace

TEST_F(WatchConfigurationKeychain, KeysComeFromTheKeyringOnlyIntoTheKeyedForm) {
    // Three different values, so that a key delivered into another service's place fails its
    // comparison below.
    const QString modelKey = QStringLiteral("sk-keyring-model-51");
    const QString voiceKey = QStringLiteral("sk-keyring-voice-52");
    const QString searchKey = QStringLiteral("tvly-keyring-search-53");
    ProviderConfig service;
    service.name = QStringLiteral("Keyring AI");
    service.baseUrl = QStringLiteral("https://api.example.test/v1");
    service.model = QStringLiteral("model-k");
    await(store().saveProvider(service, modelKey));
    VoiceProviderConfig voice;
    voice.id = QStringLiteral("kv");
    voice.name = QStringLiteral("Keyring voice");
    voice.baseUrl = QStringLiteral("https://speech.example.test/v1");
    voice.asrModel = QStringLiteral("asr");
    voice.ttsModel = QStringLiteral("tts");
    voice.voice = QStringLiteral("alloy");
    await(store().saveVoiceProvider(voice, voiceKey));
    // One speech service is selected for both recognition and speech, which is why `voiceKey` is
    // expected under both `asr` and `tts`.
    await(store().saveSetting(settingsKeys::voiceAsrId, voice.id));
    await(store().saveSetting(settingsKeys::voiceTtsId, voice.id));
    SearchProviderConfig search;
    search.id = QStringLiteral("ks");
    search.name = QStringLiteral("Keyring search");
    search.service = SearchService::tavily;
    search.endpoint = QStringLiteral("https://api.tavily.com/search");
    await(store().saveSearchProvider(search, searchKey));
    await(store().saveSetting(settingsKeys::searchProviderId, search.id));

    // A store of its own over the same file, as a request's engine has it.
    temp.reopen();
    // The secret store belongs to the store object and not to the file, so it is set again after
    // the reopening and before the processor reads any key.
    store().setSecretStore(keychain);
    WatchChatProcessor processor(store(), WatchClients{clock, clock, storefront.policy, {}, {}});
    const Json config = await(processor.configuration());
    EXPECT_EQ(config["apiKey"], json::toStd(modelKey));
    EXPECT_EQ(config["asr"]["apiKey"], json::toStd(voiceKey));
    EXPECT_EQ(config["tts"]["apiKey"], json::toStd(voiceKey));
    EXPECT_EQ(config["search"]["apiKey"], json::toStd(searchKey));
    EXPECT_EQ(config["textReady"], true);
    EXPECT_EQ(config["searchReady"], true);

    // The whole reply is dumped and searched as bytes, so a key would be found at any depth and
    // under any field name. The three keys are plain ASCII without characters that JSON escapes,
    // so their UTF-8 bytes would stand in the dump unchanged.
    const QByteArray preferences = json::dump(await(processor.preferences()));
    for (const QString& key : {modelKey, voiceKey, searchKey}) {
        EXPECT_FALSE(preferences.contains(key.toUtf8()));
    }
}
