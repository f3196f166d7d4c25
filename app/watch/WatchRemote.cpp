// Requests for conversations the watch keeps itself: transcription, a streamed reply and speech.
// Nothing of them is stored on the phone.
#include "watch/WatchChatProcessor.h"

#include "core/ChatStore.h"
#include "core/Clock.h"
#include "core/SettingsKeys.h"
#include "core/Text.h"
#include "i18n/I18n.h"
#include "voice/VoiceDialect.h"
#include "watch/WatchChatException.h"
#include "watch/WatchFailures.h"
#include "watch/WatchHistory.h"
#include "watch/WatchReplyPump.h"

#include <QScopeGuard>

// Failures up to the key check leave as exceptions and publish nothing. From the try block on, a
// failure becomes one "error" payload and the task itself ends normally, unless publishing that
// payload fails too.
QCoro::Task<> WatchChatProcessor::remoteReply(QString history, qint64 providerId, QString model,
                                              WatchPublish publish, bool requireComplete,
                                              bool searchEnabled,
                                              std::optional<QString> searchProviderId) {
    // The history and model are checked before the store is asked for anything, so a malformed
    // request costs no lookup.
    const QList<WatchHistoryMessage> items = watchHistory::checked(history, model);
    auto listing = store_.providers();
    const std::vector<ProviderConfig> services = co_await std::move(listing);
    const ProviderConfig* found = findProvider(services, providerId);
    if (found == nullptr) {
        watchFailures::fail(QStringLiteral("i18n.the_phone_model_service_changed"));
    }
    const ProviderConfig service = *found;
    auto keying = store_.apiKey(service.id);
    const std::optional<QString> apiKey = co_await std::move(keying);
    if (!apiKey || apiKey->isEmpty()) {
        watchFailures::fail(QStringLiteral("i18n.no_text_model_key_configured"));
    }

    const std::shared_ptr<ModelApiClient> client = clients_.replyClients(service, *apiKey);
    // Runs on every way out, after a finished reply as well. The guard holds its own shared_ptr,
    // so the client still exists when it is cancelled.
    const auto cancelling = qScopeGuard([client] { client->cancel(); });
    QString reply;
    bool searchReported = false;
    // Taken before the prompt and search lookups, so the time they need counts towards the first
    // progress interval.
    const qint64 startedMs = clients_.clock.nowMs();
    std::exception_ptr failure;
    try {
        auto prompting = store_.systemPrompt(providerId, model);
        const QString systemPrompt = co_await std::move(prompting);
        auto searching = webSearch(searchEnabled, searchProviderId);
        std::optional<WebSearchRequest> web = co_await std::move(searching);
        WatchReplyPump pump(*client, clients_.clock, remoteProgressMs, startedMs);
        StreamReplyOptions options;
        options.requireComplete = requireComplete;
        options.webSearch = std::move(web);
        options.onSearchResults = [&searchReported](const QList<SearchSource>&) {
            searchReported = true;
        };
        // The callback refers to locals of this coroutine. They stay valid while the stream runs
        // because pump.run() returns only after the stream has ended.
        options.onChunk = [&reply, &pump](const QString& chunk) {
            reply += chunk;
            // The chunk is already appended when the limit is tested. An exception is not thrown
            // through the client's callback; the pump keeps it, cancels the client and rethrows it
            // from run(), which leads to the error payload below.
            if (reply.size() > maxRemoteReplyUnits) {
                pump.fail(std::make_exception_ptr(
                    WatchChatException(T(QStringLiteral("i18n.the_model_reply_is_too")))));
                return;
            }
            pump.grew();
        };
        QList<ApiMessage> request;
        request.reserve(items.size());
        for (const WatchHistoryMessage& item : items) {
            request.append(ApiMessage{item.role, item.content});
        }
        auto streaming =
            client->streamReply(std::move(request), model, systemPrompt, std::move(options));
        // Each progress payload carries the whole reply so far, not the newest part: after the
        // chunks "Hel" and "lo" the answer is "Hello". Chunks that came between two publishes
        // therefore need no separate delivery.
        WatchReplyPump::PublishProgress progress = [&publish, &reply]() -> QCoro::Task<> {
            auto publishing = publish(Json{{"stage", "replying"}, {"answer", json::toStd(reply)}});
            co_await std::move(publishing);
        };
        auto pumping = pump.run(std::move(streaming), std::move(progress));
        co_await std::move(pumping);
        // A stream that ends without an error and without text is still a failure. Its
        // WatchChatException is neither a network failure nor safe to retry, so both switches go
        // out false although nothing was received.
        if (reply.isEmpty()) {
            watchFailures::fail(QStringLiteral("i18n.the_model_did_not_return"));
        }
        auto completing = publish(Json{{"stage", "complete"}, {"answer", json::toStd(reply)}});
        co_await std::move(completing);
    } catch (...) {
        // A handler may not contain co_await, so the exception is kept here and the error payload
        // is published after the try block.
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // Once text or search results came, the service has seen the request: no retry is safe.
    const bool untouched = reply.isEmpty() && !searchReported;
    // A refused connection before any text gives true for both switches; another HTTP failure at
    // that point gives networkFailure true and retrySafe false. The same failures after a first
    // chunk give false for both.
    Json payload{{"stage", "error"},
                 {"error", json::toStd(watchFailures::errorText(failure))},
                 {"networkFailure", untouched && watchFailures::networkFailure(failure)},
                 {"retrySafe", untouched && watchRetrySafe(failure)}};
    auto reporting = publish(std::move(payload));
    co_await std::move(reporting);
}

QCoro::Task<WatchSpeech> WatchChatProcessor::remoteSpeak(QString text) {
    const QString trimmed = text::trimmed(text);
    // The limit counts code points of the trimmed text, so an emoji that takes two UTF-16 units
    // counts once, unlike in the size limit of remoteReply().
    if (trimmed.isEmpty() || text::codePointLength(trimmed) > maxSpeechCodePoints) {
        watchFailures::fail(QStringLiteral("i18n.speech_text_is_invalid"));
    }
    auto choosing =
        requireVoice(settingsKeys::voiceTtsId, QStringLiteral("i18n.configure_speech_synthesis"),
                     QStringLiteral("i18n.no_speech_synthesis_key_configured"));
    const VoiceService voice = co_await std::move(choosing);
    const std::shared_ptr<VoiceClient> client = clients_.voiceClients(voice.config, voice.apiKey);
    // Closes the client when synthesis throws as well as after the audio has arrived.
    const auto closing = qScopeGuard([client] { client->close(); });
    auto synthesizing = client->synthesize(trimmed);
    QByteArray audio = co_await std::move(synthesizing);
    // The format follows from the protocol of the configured service; the audio bytes are not
    // inspected.
    co_return WatchSpeech{std::move(audio),
                          voiceProtocol::speechAudioExtension(voice.config.protocol)};
}
