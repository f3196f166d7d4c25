// The chat controller with its voice pieces over fakes: a scripted recorder and player, speech
// clients at the loopback server, the system voice over a fake channel and a temporary folder of
// its own for the speech files.
//
//   class MyTest : public ChatVoiceFixture {};
//   TEST_F(MyTest, X) {
//       addSpeech(u("v1"), VoiceProtocol::openAi);
//       loadFirst();
//       press(); startedRecording(); clock.advance(1000); release();
//   }
#pragma once

#include "chat/ReadAloud.h"
#include "chat/VoiceInput.h"
#include "core/SettingsKeys.h"
#include "core/TempFolder.h"
#include "i18n/I18n.h"
#include "support/ChatHomeFixture.h"
#include "support/FakeAudioPlayer.h"
#include "support/FakeAudioRecorder.h"
#include "support/SpeechAnswers.h"
#include "support/SpinUntil.h"

#include <QDir>
#include <QTemporaryDir>

// Base is ChatHomeFixture or a fixture built on it (the chat page's).
template <typename Base> class ChatVoiceFixtureOf : public Base {
public:
    ChatVoiceFixtureOf() {
        this->voiceParts.recorders = [this] {
            auto made = std::make_unique<FakeAudioRecorder>();
            recorder = made.get();
            return made;
        };
        this->voiceParts.players = [this] {
            auto made = std::make_unique<FakeAudioPlayer>();
            player = made.get();
            return made;
        };
        this->voiceParts.clients = [this](const VoiceProviderConfig& config, const QString& key) {
            VoiceClientOptions options{.storefront = this->storefront};
            options.http.caCertificatesPem = testsupport::LoopbackServer::caCertificatePem();
            auto client = std::make_shared<VoiceClient>(config, key, options);
            voiceClients.push_back(client);
            return client;
        };
        this->voiceParts.messenger = &systemChannel;
        this->voiceParts.temporaryBase = temporaryBase.path();
    }

    // A speech service at the loopback server, chosen for dictation and read-aloud as asked.
    void addSpeech(const QString& id, VoiceProtocol protocol,
                   std::optional<QString> key = QStringLiteral("sk-voice"), bool forAsr = true,
                   bool forTts = true) {
        VoiceProviderConfig config;
        config.id = id;
        config.name = id;
        config.protocol = protocol;
        config.baseUrl = QString::fromLatin1(this->server.url("/v1"));
        config.asrModel = QStringLiteral("asr-1");
        config.ttsModel = QStringLiteral("tts-1");
        config.voice = QStringLiteral("alloy");
        await(this->store().saveVoiceProvider(config, key));
        if (forAsr) {
            this->setSetting(QString(settingsKeys::voiceAsrId), id);
        }
        if (forTts) {
            this->setSetting(QString(settingsKeys::voiceTtsId), id);
        }
    }

    VoiceInput& input() { return this->state->voiceInput(); }
    ReadAloud& reader() { return this->state->readAloud(); }
    void press(double x = 100, int pointer = 0) { input().voiceDown({pointer, x}); }
    void move(double x, int pointer = 0) { input().voiceMove({pointer, x}); }
    void release(double x = 100, int pointer = 0) { input().voiceUp({pointer, x}); }
    // The recording runs once the recorder came up.
    bool startedRecording() {
        return spinUntil(
            [this] { return this->fields().isRecording && !this->fields().recordingStarting; });
    }
    // A second of speech recorded on the manual clock.
    void recordASecond() {
        recorder->feed(testsupport::speechAnswers::tonePcm(16000));
        this->clock.advance(1000);
    }
    bool transcribed() {
        return spinUntil(
            [this] { return !this->fields().transcribing && !this->fields().isRecording; });
    }
    // The files in the speech folder, by name.
    QStringList speechFiles() const {
        const std::optional<QString> folder = tempFolder::existing(temporaryBase.path());
        return folder ? QDir(*folder).entryList(QDir::Files) : QStringList();
    }
    // The notices shown, as the user reads them.
    QStringList notices() const {
        QStringList texts;
        for (const HostText& shown : this->host.snackBars) {
            texts.append(shown.isKey ? T(shown.text) : shown.text);
        }
        return texts;
    }

    QTemporaryDir temporaryBase;
    FakeAudioRecorder* recorder = nullptr;
    FakeAudioPlayer* player = nullptr;
    FakeMessenger systemChannel;
    std::vector<std::shared_ptr<VoiceClient>> voiceClients;
};

using ChatVoiceFixture = ChatVoiceFixtureOf<ChatHomeFixture>;
