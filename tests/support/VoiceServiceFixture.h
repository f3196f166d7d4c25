// A fixture for the speech settings pages: a temporary store with fake keys and a manual clock,
// the recording page host, the preferences over the store, a regional rule a test can make
// restrictive, and builders of speech and model services.
#pragma once

#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "voice/VoiceProviderConfig.h"
#include "voice/VoiceServicePresets.h"

#include "support/Async.h"
#include "support/FakePageHost.h"
#include "support/TestStorefront.h"
#include "support/WatchedChatStore.h"

#include <QString>

class VoiceServiceFixture : public WatchedChatStoreTest {
protected:
    // A service with its own key, as the dialect's preset makes it.
    static VoiceProviderConfig voiceService(const QString& id, const QString& name,
                                            VoiceProtocol protocol = VoiceProtocol::mimo) {
        const VoiceServicePreset& preset = voiceServicePresets::of(protocol);
        return {
            id,           name,        protocol, preset.baseUrl, preset.asrModel, preset.ttsModel,
            preset.voice, std::nullopt};
    }
    void storeVoiceService(const VoiceProviderConfig& service,
                           const QString& key = QStringLiteral("sk-voice")) {
        await(store().saveVoiceProvider(service, key));
    }
    qint64 addModelService(const QString& name, const QString& baseUrl,
                           ApiProtocol protocol = ApiProtocol::openAi,
                           const QString& key = QStringLiteral("sk-model")) {
        ProviderConfig model{0,        name,        baseUrl, QStringLiteral("chat-model"),
                             protocol, std::nullopt};
        return await(store().saveProvider(model, key));
    }

    FakePageHost host;
    TestStorefront storefront;
    AppPreferences preferences{store(), storefront.system, storefront.messenger};
};
