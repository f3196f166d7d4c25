// Dictated watch turns: the recording transcribed, the transcript sent as a turn of the phone
// chat that watch_topic_id names (or of a new one), the reply streamed, stored, titled and spoken.
#include "watch/WatchChatProcessor.h"

#include "chat/ReadableMarkdown.h"
#include "core/ChatStore.h"
#include "core/Clock.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/SettingsKeys.h"
#include "core/Text.h"
#include "voice/SelectedVoice.h"
#include "voice/Transcript.h"
#include "voice/VoiceDialect.h"
#include "watch/WatchFailures.h"
#include "watch/WatchReplyPump.h"

#include <QScopeGuard>

#include <algorithm>
#include <vector>

namespace {

// Each char is converted on its own to its unsigned value: the byte 0xFF, a char of -1 where char
// is signed, becomes 255.
Json watchAudio(const QByteArray& bytes) {
    return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// The chat the dictated turns continue: the one watch_topic_id names, while it still uses the
// watch's service and model and its last message is an answer.
bool continuesWatchChat(const std::optional<ChatTopic>& chat,
                        const std::vector<ChatMessage>& messages, const ProviderConfig& service,
                        const QString& model) {
    // The tests run in this order because chat may be empty and back() needs at least one message.
    // A chat whose reply failed before any text arrived still ends with the user's message, so the
    // next dictation starts a new chat.
    return chat && chat->providerId == service.id && chat->model == model && !messages.empty() &&
           messages.back().role == QLatin1String("assistant");
}

} // namespace

// The size is tested before any setting or client is touched: an empty recording or one a byte
// over maxRecordingBytes fails at once, while one of exactly that size goes on.
QCoro::Task<QString> WatchChatProcessor::transcribeRecording(QByteArray audio) {
    if (audio.isEmpty() || audio.size() > maxRecordingBytes) {
        watchFailures::fail(QStringLiteral("i18n.invalid_recording_or_recording_exceeds"));
    }
    auto checking = requireRecordingSetup();
    co_await std::move(checking);
    auto choosing = requireVoice(settingsKeys::voiceAsrId,
                                 QStringLiteral("i18n.configure_transcription_on_your_phone"),
                                 QStringLiteral("i18n.no_transcription_key_configured"));
    const VoiceService voice = co_await std::move(choosing);
    const std::shared_ptr<VoiceClient> client = clients_.voiceClients(voice.config, voice.apiKey);
    const auto closing = qScopeGuard([client] { client->close(); });
    auto transcribing = client->transcribe(std::move(audio));
    co_return co_await std::move(transcribing);
}

QCoro::Task<QString> WatchChatProcessor::remoteTranscribe(QByteArray audio) {
    auto transcribing = transcribeRecording(std::move(audio));
    co_return co_await std::move(transcribing);
}

// Publishes the transcript before deciding whether to send it. An autoSend or speak given with the
// request wins over the stored setting; an absent one is looked up here for autoSend and in
// sendTranscript for speak.
QCoro::Task<> WatchChatProcessor::process(QByteArray audio, std::optional<bool> autoSend,
                                          WatchPublish publish, std::optional<bool> speak) {
    auto transcribing = transcribeRecording(std::move(audio));
    const QString transcript = co_await std::move(transcribing);
    auto publishing =
        publish(Json{{"stage", "transcribed"}, {"transcript", json::toStd(transcript)}});
    co_await std::move(publishing);
    if (!autoSend) {
        auto reading = store_.setting(settingsKeys::voiceAutoSend);
        const std::optional<QString> stored = co_await std::move(reading);
        autoSend = VoiceSendPreference::autoSend(stored);
    }
    if (*autoSend) {
        auto sending = sendTranscript(transcript, std::move(publish), speak);
        co_await std::move(sending);
        co_return;
    }
    // Nothing is stored yet and this call ends here. The turn goes on only when a confirm request
    // brings the transcript back, which calls sendTranscript directly.
    auto asking =
        publish(Json{{"stage", "awaiting_confirmation"}, {"transcript", json::toStd(transcript)}});
    co_await std::move(asking);
}

// Transcript, setup, service and key are checked before the first write, so a failed check leaves
// the chats as they were. From then on the question stays stored even if the reply fails.
QCoro::Task<> WatchChatProcessor::sendTranscript(QString transcript, WatchPublish publish,
                                                 std::optional<bool> speak) {
    const QString t = validateTranscript(transcript);
    const std::string tText = json::toStd(t);
    // Repeated for a turn that comes from process, but for a confirmed transcript this is the
    // first check of the setup, which may have changed since the recording.
    auto checking = requireRecordingSetup();
    co_await std::move(checking);
    auto choosing = textService();
    const std::optional<TextService> text = co_await std::move(choosing);
    if (!text) {
        watchFailures::fail(QStringLiteral("i18n.configure_a_text_model_service"));
    }
    const ProviderConfig& service = text->service;
    const QString& model = text->model;
    auto keying = store_.apiKey(service.id);
    const std::optional<QString> apiKey = co_await std::move(keying);
    if (!apiKey || apiKey->isEmpty()) {
        watchFailures::fail(QStringLiteral("i18n.no_text_model_key_configured"));
    }

    auto storing = storeDictatedMessage(service, model, t);
    const qint64 chatId = co_await std::move(storing);

    auto thinking = publish(Json{{"stage", "thinking"}, {"transcript", tText}});
    co_await std::move(thinking);

    // Read back after the write, so the history sent to the model includes the new question. Its
    // size also tells a new chat from a continued one further down.
    auto rereading = store_.messages(chatId);
    const std::vector<ChatMessage> history = co_await std::move(rereading);
    auto prompting = store_.systemPrompt(service.id, model);
    const QString systemPrompt = co_await std::move(prompting);

    const std::shared_ptr<ModelApiClient> client = clients_.replyClients(service, *apiKey);
    // Both times count from here, so the search setup is part of them. Started at 1000, first
    // chunk at 1800, end at 5000: firstTokenMs is 800 and totalMs 4000.
    const qint64 startedMs = clients_.clock.nowMs();
    ReplyUsage usage;
    QList<SearchSource> sources;
    QString reply;
    std::optional<qint64> firstTokenMs;
    // A catch block cannot contain co_await, so the failure is kept here and thrown again once the
    // partial reply has been stored.
    std::exception_ptr failure;
    try {
        auto searching = webSearch(std::nullopt, std::nullopt);
        std::optional<WebSearchRequest> web = co_await std::move(searching);
        WatchReplyPump pump(*client, clients_.clock, turnProgressMs, startedMs);
        StreamReplyOptions options;
        options.webSearch = std::move(web);
        options.onUsage = [&usage](const ReplyUsage& report) { usage = usage.merge(report); };
        options.onSearchResults = [&sources](const QList<SearchSource>& found) { sources = found; };
        const Clock& clock = clients_.clock;
        // Refers to locals of this coroutine and to the pump, so the stream must not outlive the
        // try block. The chunk is appended before grew(), so the pump hears of it only when reply
        // already holds it.
        options.onChunk = [&](const QString& chunk) {
            if (!firstTokenMs) {
                firstTokenMs = clock.nowMs() - startedMs;
            }
            reply += chunk;
            pump.grew();
        };
        QList<ApiMessage> request;
        request.reserve(qsizetype(history.size()));
        for (const ChatMessage& message : history) {
            request.append(ApiMessage::fromChatMessage(message));
        }
        auto streaming =
            client->streamReply(std::move(request), model, systemPrompt, std::move(options));
        // Sends the whole reply so far, not the newest chunk, and makes it readable anew each
        // time, because Markdown marks may only be complete after a later chunk.
        WatchReplyPump::PublishProgress progress = [&publish, &tText, &reply]() -> QCoro::Task<> {
            auto publishing = publish(Json{{"stage", "replying"},
                                           {"transcript", tText},
                                           {"answer", json::toStd(readableMarkdown(reply))}});
            co_await std::move(publishing);
        };
        auto pumping = pump.run(std::move(streaming), std::move(progress));
        co_await std::move(pumping);
    } catch (...) {
        failure = std::current_exception();
    }
    const qint64 totalMs = clients_.clock.nowMs() - startedMs;
    client->cancel();
    // A reply cut off by a failure is stored too, with the usage received until then. After a
    // complete stream a failed write ends the turn; after a broken one it is only logged.
    if (!reply.isEmpty()) {
        NewMessageDetails details;
        details.searchSources = sources;
        details.firstTokenMs = firstTokenMs;
        details.totalMs = totalMs;
        details.inputTokens = usage.inputTokens;
        details.outputTokens = usage.outputTokens;
        try {
            auto storing = store_.addMessage(chatId, QStringLiteral("assistant"), reply, model,
                                             service, std::move(details));
            (void)co_await std::move(storing);
        } catch (...) {
            if (!failure) {
                throw;
            }
            // The failure that stopped the stream is the one the watch hears of.
            logSwallowed(logWatch(), "watch partial reply", std::current_exception());
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (reply.isEmpty()) {
        watchFailures::fail(QStringLiteral("i18n.the_model_did_not_return"));
    }

    // The text is published as complete before title and speech, so it does not wait for them.
    // With speech, a second complete message follows.
    const QString plain = readableMarkdown(reply);
    auto completing =
        publish(Json{{"stage", "complete"}, {"transcript", tText}, {"answer", json::toStd(plain)}});
    co_await std::move(completing);

    std::optional<QCoro::Task<>> titling;
    // One message means storeDictatedMessage has just opened the chat; a continued one held an
    // answer already and so counts at least two. The title task starts running here, beside the
    // speech, because a QCoro task does not wait for its co_await to begin.
    if (history.size() == 1) {
        titling.emplace(generateTitle(chatId, service, *apiKey, model, t, reply));
    }
    if (!speak) {
        auto reading = settingIsOn(settingsKeys::watchTtsEnabled);
        speak = co_await std::move(reading);
    }
    if (*speak) {
        auto speaking = speakReply(t, plain, publish);
        co_await std::move(speaking);
    }
    // The turn waits for the title because generateTitle uses this processor's members, and the
    // worker destroys the processor once the call is done.
    if (titling) {
        co_await std::move(*titling);
    }
}

// With 12 stored in the setting and chat 12 fit to continue, the message is added to 12. Otherwise
// a chat is created, say 13, and the setting becomes 13, so the next dictation looks there first.
QCoro::Task<qint64> WatchChatProcessor::storeDictatedMessage(ProviderConfig service, QString model,
                                                             QString t) {
    auto readingTopic = store_.setting(settingsKeys::watchTopicId);
    const std::optional<QString> storedTopic = co_await std::move(readingTopic);
    const std::optional<qint64> topicId = settingValues::number(storedTopic);
    std::optional<ChatTopic> chat;
    std::vector<ChatMessage> messages;
    if (topicId) {
        auto listing = store_.topics();
        const std::vector<ChatTopic> topics = co_await std::move(listing);
        const auto found = std::find_if(topics.begin(), topics.end(), [&](const ChatTopic& topic) {
            return topic.id == *topicId;
        });
        if (found != topics.end()) {
            chat = *found;
            auto reading = store_.messages(chat->id);
            messages = co_await std::move(reading);
        }
    }
    if (continuesWatchChat(chat, messages, service, model)) {
        auto adding = store_.addMessage(chat->id, QStringLiteral("user"), t, model, service);
        (void)co_await std::move(adding);
        co_return chat->id;
    }
    auto creating = store_.createTopicWithMessage(service, model, t);
    const qint64 chatId = co_await std::move(creating);
    auto naming = store_.saveSetting(settingsKeys::watchTopicId, QString::number(chatId));
    co_await std::move(naming);
    co_return chatId;
}

// A title is an extra: whatever fails here is logged and not thrown into the turn, which has
// already delivered its answer.
QCoro::Task<> WatchChatProcessor::generateTitle(qint64 chatId, ProviderConfig service,
                                                QString apiKey, QString model, QString transcript,
                                                QString reply) {
    try {
        const std::shared_ptr<ModelApiClient> client = clients_.replyClients(service, apiKey);
        const auto cancelling = qScopeGuard([client] { client->cancel(); });
        std::optional<QString> title;
        {
            // At the limit the client is cancelled and its request ends without a title.
            const std::unique_ptr<TimerHandle> limit =
                clients_.timers.start(titleLimitMs, [client] { client->cancel(); });
            auto asking = client->generateTopicTitle(model, transcript, reply);
            title = co_await std::move(asking);
        }
        if (title) {
            // The title derived from the transcript is passed as the expected one, so that a chat
            // renamed in the meantime keeps its name.
            auto renaming =
                store_.updateTopicTitleIfUnchanged(chatId, initialTopicTitle(transcript), *title);
            (void)co_await std::move(renaming);
        }
    } catch (...) {
        logSwallowed(logWatch(), "watch chat title", std::current_exception());
    }
}

// The text answer is out already, so a missing voice service or key ends this quietly and a
// failure is only logged.
QCoro::Task<> WatchChatProcessor::speakReply(QString transcript, QString plain,
                                             WatchPublish publish) {
    try {
        auto choosing = selectedVoice(settingsKeys::voiceTtsId);
        const std::optional<VoiceProviderConfig> service = co_await std::move(choosing);
        if (!service || plain.isEmpty()) {
            co_return;
        }
        auto keying = store_.voiceApiKey(*service);
        const std::optional<QString> key = co_await std::move(keying);
        if (!key || key->isEmpty()) {
            co_return;
        }
        QByteArray audio;
        {
            const std::shared_ptr<VoiceClient> client = clients_.voiceClients(*service, *key);
            const auto closing = qScopeGuard([client] { client->close(); });
            // Clipped by code points, so the cut does not split a character that takes two QChars,
            // such as most emoji.
            auto synthesizing =
                client->synthesize(text::clipCodePoints(plain, maxSpeechCodePoints));
            audio = co_await std::move(synthesizing);
        }
        // Built after the block above has closed the voice client. It repeats transcript and
        // answer so that this message is complete by itself.
        auto publishing = publish(Json{
            {"stage", "complete"},
            {"transcript", json::toStd(transcript)},
            {"answer", json::toStd(plain)},
            {"audio", watchAudio(audio)},
            {"audioFormat", json::toStd(voiceProtocol::speechAudioExtension(service->protocol))}});
        co_await std::move(publishing);
    } catch (...) {
        logSwallowed(logWatch(), "watch reply speech", std::current_exception());
    }
}
