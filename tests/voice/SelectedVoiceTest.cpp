/*
 * Checks the order in which a voice is chosen: a stored value as it stands, then the only
 * configured service, then the system voice where it is allowed. The rule is first tried on plain
 * values through resolveVoiceSelection(). After that usesSystemVoice() and selectedVoiceId() apply
 * it to settings read from a fake store and from a real one. PlatformGuard sets the platform,
 * which decides whether the system voice can be chosen.
 */
#include "voice/SelectedVoice.h"

#include "core/ServiceLinks.h"
#include "core/SettingsKeys.h"
#include "support/Async.h"
#include "support/FakeSettingsStore.h"
#include "support/PlatformGuard.h"
#include "support/TempChatStore.h"

#include <gtest/gtest.h>

namespace selectedVoiceTest {

// Services differ only in id and, if given, name, so no other field can explain a difference in
// the outcome.
VoiceProviderConfig service(const char* id, const char* name = "Voice") {
    return {QString::fromUtf8(id), QString::fromUtf8(name),
            VoiceProtocol::openAi, QStringLiteral("https://h/v1"),
            QStringLiteral("a"),   QStringLiteral("t"),
            QStringLiteral("x"),   std::nullopt};
}

} // namespace selectedVoiceTest

using selectedVoiceTest::service;

TEST(SelectedVoice, ResolvesTheStoredValueThenTheOnlyServiceThenTheSystemVoice) {
    const QList<VoiceProviderConfig> none;
    const QList<VoiceProviderConfig> one{service("v1")};
    const QList<VoiceProviderConfig> two{service("v1"), service("v2")};
    struct Case {
        const char* name;
        // An empty optional means nothing was saved and lets the fallbacks run. An empty text
        // inside it is a saved choice of no service and stops them.
        std::optional<QString> stored;
        QList<VoiceProviderConfig> services;
        bool allowSystem;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"stored id wins over the only service", QStringLiteral("v2"), one, true, "v2"},
        {"stored empty text wins over the only service", QString(), one, false, QString()},
        {"stored id that names no service", QStringLiteral("gone"), two, false, "gone"},
        {"stored empty text wins over the system voice", QString(), none, true, QString()},
        {"the only service", std::nullopt, one, false, "v1"},
        {"the only service before the system voice", std::nullopt, one, true, "v1"},
        {"no services, system voice admitted", std::nullopt, none, true, "apple-system"},
        {"no services, system voice not admitted", std::nullopt, none, false, std::nullopt},
        {"two services, system voice admitted", std::nullopt, two, true, std::nullopt},
        {"two services", std::nullopt, two, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // With v1 and v2 configured and nothing stored, neither fallback applies: there is no
        // single service, and the system voice needs an empty list. The result is no selection,
        // even where the system voice is admitted.
        EXPECT_EQ(resolveVoiceSelection(c.stored, c.services, c.allowSystem), c.expected) << c.name;
    }
}

TEST(SelectedVoice, UsesTheSystemVoiceOnlyOnApplePlatformsAndReadsNothingElsewhere) {
    struct Case {
        PlatformKind platform;
        bool answers;
    };
    const Case cases[] = {{PlatformKind::windows, false},
                          {PlatformKind::linuxDesktop, false},
                          {PlatformKind::android, false},
                          {PlatformKind::macOS, true},
                          {PlatformKind::iOS, true}};
    const QString key(settingsKeys::voiceTtsId);
    for (const Case& c : cases) {
        PlatformGuard platform(c.platform);
        // A new store for each platform starts with no values and no reads, so the first answer
        // depends on the platform alone.
        FakeSettingsStore store;
        EXPECT_EQ(await(usesSystemVoice(store, key)), c.answers) << int(c.platform);
        if (!c.answers) {
            // No read at all shows that the platform is tested before the store is touched.
            EXPECT_EQ(store.reads, 0) << int(c.platform);
            continue;
        }
        store.values[key] = QStringLiteral("apple-system");
        EXPECT_TRUE(await(usesSystemVoice(store, key)));
        store.values[key] = QString();
        EXPECT_FALSE(await(usesSystemVoice(store, key))) << "the choice of no service";
        // The key has to go, not just be emptied: a stored empty text already answers false, and
        // the service list below would prove nothing.
        store.values.erase(key);
        VoiceProviderList list;
        list.append(service("v1"));
        store.values[QString(settingsKeys::voiceProviders)] = list.encode();
        EXPECT_FALSE(await(usesSystemVoice(store, key))) << "the only service is chosen";
    }
}

TEST(SelectedVoice, ReadsTheSelectionFromARealStoreByExactId) {
    PlatformGuard platform(PlatformKind::macOS);
    TempChatStore temp;
    ChatStore& store = *temp.store;
    const QString asr(settingsKeys::voiceAsrId);
    const QString tts(settingsKeys::voiceTtsId);
    // On the same empty store selectedVoiceId() gives nothing while usesSystemVoice() answers
    // true: only the latter falls back to the system voice.
    EXPECT_EQ(await(selectedVoiceId(store, asr)), std::nullopt);
    EXPECT_TRUE(await(usesSystemVoice(store, asr)));

    // Two services of the same name: nothing is chosen by name, and the stored id is kept as it
    // is, also when it names the other one.
    await(store.saveVoiceProvider(service("v1", "Same"), std::nullopt));
    EXPECT_EQ(await(selectedVoiceId(store, asr)), QStringLiteral("v1"));
    EXPECT_FALSE(await(usesSystemVoice(store, asr)));
    await(store.saveVoiceProvider(service("v2", "Same"), std::nullopt));
    // v1 was in use only as the sole service and was never stored, so adding v2 takes the
    // selection away again.
    EXPECT_EQ(await(selectedVoiceId(store, asr)), std::nullopt);
    await(store.saveSetting(tts, QStringLiteral("v2")));
    EXPECT_EQ(await(selectedVoiceId(store, tts)), QStringLiteral("v2"));
    // The two settings are independent: the id saved for tts does not reach asr.
    EXPECT_EQ(await(selectedVoiceId(store, asr)), std::nullopt);
    await(store.saveSetting(asr, QStringLiteral("apple-system")));
    EXPECT_TRUE(await(usesSystemVoice(store, asr)));
    EXPECT_FALSE(await(usesSystemVoice(store, tts)));
}

TEST(VoiceSendPreference, OnlyZeroTurnsAutomaticSendingOff) {
    EXPECT_TRUE(VoiceSendPreference::autoSend(std::nullopt));
    // The text is compared whole, with no trimming and no reading as a number, so "00" and " 0"
    // leave automatic sending on.
    for (const char* text : {"", "1", "00", " 0", "0 ", "false", "off"}) {
        EXPECT_TRUE(VoiceSendPreference::autoSend(QString::fromUtf8(text))) << text;
    }
    EXPECT_FALSE(VoiceSendPreference::autoSend(QStringLiteral("0")));
}
