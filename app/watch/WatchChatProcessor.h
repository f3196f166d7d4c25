// The phone-side work of the paired watch's requests, done with the phone's own services, keys
// and settings: transcribing its recordings, dictated chat turns stored on the phone, replies to
// conversations the watch keeps itself, speech, the import of turns it completed alone, and the
// configuration it is sent. Progress goes back through the caller's publish function.
//
// A processor serves one request (or one configuration build) and keeps nothing between calls;
// every client it makes is cancelled or closed before the operation returns. Failures meant for
// the watch's user are WatchChatExceptions; those of the voice, model and search clients and of
// the store pass unchanged, and what was stored stays stored.
//
// The configuration with keys carries the API keys of the watch's services in plain text: it goes
// only to the native companion side and is never stored, shown or logged.
#pragma once

#include "api/ModelApiClient.h"
#include "core/Json.h"
#include "core/ProviderConfig.h"
#include "voice/VoiceProviderConfig.h"
#include "watch/WatchClients.h"
#include "watch/WatchOperations.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class ChatStore;

class WatchChatProcessor final : public WatchOperations {
public:
    static constexpr qsizetype maxRecordingBytes = 4 * 1024 * 1024;
    static constexpr qsizetype maxSpeechCodePoints = 1800;
    static constexpr qsizetype maxRemoteReplyUnits = 100'000;
    // The shortest gap between two "replying" payloads of a stored turn and of a remote reply.
    static constexpr int turnProgressMs = 300;
    static constexpr int remoteProgressMs = 500;
    static constexpr int titleLimitMs = 20'000;

    WatchChatProcessor(ChatStore& store, WatchClients clients);

    // Transcribes the watch's WAV recording, then sends the transcript at once or asks the watch
    // to confirm it (autoSend and speak: none follows the settings).
    QCoro::Task<> process(QByteArray audio, std::optional<bool> autoSend, WatchPublish publish,
                          std::optional<bool> speak) override;
    // One dictated chat turn, stored on the phone.
    QCoro::Task<> sendTranscript(QString transcript, WatchPublish publish,
                                 std::optional<bool> speak) override;
    QCoro::Task<QString> remoteTranscribe(QByteArray audio) override;
    // A reply to a conversation the watch keeps (history: JSON text); stores nothing. Its own
    // failures are published as "error" and the call ends normally.
    QCoro::Task<> remoteReply(QString history, qint64 providerId, QString model,
                              WatchPublish publish, bool requireComplete, bool searchEnabled,
                              std::optional<QString> searchProviderId) override;
    QCoro::Task<WatchSpeech> remoteSpeak(QString text) override;
    // Imports a turn the watch completed on its own (its JSON text).
    QCoro::Task<> syncTurn(QString turn) override;

    QCoro::Task<Json> configuration(bool includeKeys = true) override;
    // The configuration without the keyed block.
    QCoro::Task<Json> preferences() override;

private:
    struct TextService {
        ProviderConfig service;
        QString model;
    };
    struct VoiceService {
        VoiceProviderConfig config;
        QString apiKey;
    };

    // ---- WatchConfiguration.cpp ----
    // The watch's model service and model: the selection's service, else the newest one.
    QCoro::Task<std::optional<TextService>> textService();
    // The speech service entry for the setting, or null when it cannot be used.
    QCoro::Task<Json> voiceEntry(QString settingKey);

    // ---- WatchChatProcessor.cpp ----
    QCoro::Task<> requireRecordingSetup();
    // The speech service the setting names exactly; none when absent or unknown.
    QCoro::Task<std::optional<VoiceProviderConfig>> selectedVoice(QString settingKey);
    // A search asked for is never skipped quietly: without a usable service it fails.
    QCoro::Task<std::optional<WebSearchRequest>> webSearch(std::optional<bool> enabled,
                                                           std::optional<QString> providerId);
    // Accepted by the base URL rule; only its refusal as malformed gives false.
    static bool validEndpoint(const QString& url);
    // The setting's service and its key, or the failures named by the two keys.
    QCoro::Task<VoiceService> requireVoice(QString settingKey, QString noServiceKey,
                                           QString noKeyKey);
    QCoro::Task<bool> settingIsOn(QString key);

    // ---- WatchTurns.cpp ----
    QCoro::Task<QString> transcribeRecording(QByteArray audio);
    // The user message in the chat that watch_topic_id names while that chat fits, else in a
    // new chat that the setting then names; returns the chat's id.
    QCoro::Task<qint64> storeDictatedMessage(ProviderConfig service, QString model, QString t);
    QCoro::Task<> generateTitle(qint64 chatId, ProviderConfig service, QString apiKey,
                                QString model, QString transcript, QString reply);
    // Synthesises the plain text and publishes the second "complete"; every failure is logged.
    QCoro::Task<> speakReply(QString transcript, QString plain, WatchPublish publish);

    ChatStore& store_;
    WatchClients clients_;
};
