// The watch processor against bare loops of the same work. Each iteration runs both, one after
// the other, and the figure is their ratio (watchToBare):
//
// BM_WatchTurn: a dictated turn streaming a 100,000-character reply in 4,000 chunks over loopback
// into a chat of 1,000 messages, against a bare streamReply with the same store calls awaited one
// after another. The turn's "replying" payloads are counted: at most one per 300 ms of its time,
// plus one.
//
// BM_WatchConfiguration: the configuration with keys over 19 model services, 50 speech services
// and 10 search services, against the same store and key reads awaited one after another.
#include "api/ModelApiClient.h"
#include "core/ChatStore.h"
#include "core/Clock.h"
#include "core/SettingsKeys.h"
#include "support/ApiFixtures.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakeSecretStore.h"
#include "support/LoopbackServer.h"
#include "support/TempChatStore.h"
#include "support/TestStorefront.h"
#include "voice/SelectedVoice.h"
#include "watch/WatchChatProcessor.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Does the same work twice per iteration, first as a plain coroutine that awaits one store, key or
// network call after another, then through a new WatchChatProcessor, and reports the ratio of the
// two total times. A builder fills a WatchWorld before timing starts: the secret store goes in
// first, then the services with their keys, then the records that build on them. Both halves share
// that world, so they read the same database and, for a turn, stream from the same loopback route.
// Results are checked after the clock has been read, which keeps the checks out of the figures.
constexpr int kChunks = 4000;
constexpr int kChunkUnits = 25;
constexpr int kMessages = 1000;

// State shared by the two halves. After setup, service is the last model service saved and voice
// is the chosen speech service; chat stays 0 until buildTurnWorld inserts the topic.
struct WatchWorld {
    TempChatStore temp;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    testsupport::LoopbackServer server;
    TestStorefront storefront;
    ProviderConfig service;
    VoiceProviderConfig voice;
    qint64 chat = 0;

    ChatStore& store() { return *temp.store; }
    // The factory gives the processor a real ModelApiClient, so its half goes through the same
    // network code as bareTurn. The clock and timers are the system's, as the benchmark measures
    // real elapsed time too.
    WatchClients clients() {
        return {systemClock(),
                systemTimers(),
                storefront.policy,
                [](const ProviderConfig& config, const QString& key) {
                    return std::make_shared<ModelApiClient>(config, key);
                },
                {}};
    }
};

// The i-th chunk (0-based), numbered so that a lost or reordered chunk changes the reply: prose
// in paragraphs of twenty chunks, as a model writes.
QString chunkText(int i) {
    // Chunks 18 and 19 of each twenty end in a newline instead of a space, so the length does not
    // vary: 5 digits and 20 characters make 25. The length checks multiply by kChunkUnits and
    // depend on this.
    const bool paragraphEnd = i % 20 >= 18;
    return QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0')) +
           (paragraphEnd ? QStringLiteral(" words in the reply\n")
                         : QStringLiteral(" words in the reply "));
}

// Lists the 4,000 deltas and then the [DONE] marker that ends an OpenAI-style stream. It is called
// once during setup, so building the text is not timed.
testsupport::Reply longReply() {
    QList<QByteArray> events;
    for (int i = 0; i < kChunks; ++i) {
        events.append(testsupport::openAiDelta(chunkText(i)));
    }
    events.append("[DONE]");
    return testsupport::Reply::sse(events, 0);
}

// A model service at the loopback server and a chosen speech service, both with keys, so the
// phone is ready for dictated turns.
void addServices(WatchWorld& w, int modelServices) {
    for (int i = 0; i < modelServices; ++i) {
        ProviderConfig config{0,
                              QStringLiteral("Service %1").arg(i),
                              QString::fromLatin1(w.server.url("/v1")),
                              QStringLiteral("model-%1").arg(i),
                              ApiProtocol::openAi,
                              std::nullopt};
        // The store returns the id, and later key lookups go by it, so the config is kept only
        // once it carries that id. With 19 services, w.service ends up as Service 18.
        config.id = drive(w.store().saveProvider(config, QStringLiteral("sk-bench-%1").arg(i)));
        w.service = config;
    }
    w.voice.id = QStringLiteral("voice-0");
    w.voice.name = QStringLiteral("Voice");
    w.voice.baseUrl = QStringLiteral("https://speech.example.test/v1");
    w.voice.asrModel = QStringLiteral("asr");
    w.voice.ttsModel = QStringLiteral("tts");
    w.voice.voice = QStringLiteral("alloy");
    drive(w.store().saveVoiceProvider(w.voice, QStringLiteral("sk-voice")));
    // One speech service fills both roles, so the bare reads can use the key of w.voice for either
    // choice.
    drive(w.store().saveSetting(settingsKeys::voiceAsrId, w.voice.id));
    drive(w.store().saveSetting(settingsKeys::voiceTtsId, w.voice.id));
}

void buildTurnWorld(WatchWorld& w) {
    w.store().setSecretStore(w.secrets);
    w.server.route("/v1/chat/completions", longReply());
    addServices(w, 1);
    const qint64 serviceId = w.service.id;
    const QString model = w.service.model;
    auto insert = [serviceId, model](SqliteConnection& c) {
        c.execute("INSERT INTO topics (title, provider_id, model, updated_at) VALUES "
                  "('Watch', ?, ?, 1)",
                  serviceId, model);
        const qint64 chat = c.lastInsertRowId();
        auto row = c.prepare("INSERT INTO messages (topic_id, role, content, created_at, "
                             "provider_id, model_id) VALUES (?, ?, ?, 1, ?, ?)");
        for (int m = 0; m < kMessages; ++m) {
            // Roles alternate from user, so message 999 is the assistant's and the question a turn
            // adds follows an answer.
            row.bindAll(chat, m % 2 == 0 ? QStringLiteral("user") : QStringLiteral("assistant"),
                        QStringLiteral("Message %1 of the watch chat").arg(m), serviceId, model);
            row.run();
            // One prepared statement serves all 1,000 rows; SQLite needs it reset after a run
            // before new values can be bound.
            row.reset();
        }
        return chat;
    };
    w.chat = w.temp.query(insert);
    drive(w.store().saveSetting(settingsKeys::watchTopicId, QString::number(w.chat)));
}

// The store calls of a dictated turn, awaited one after another, and the bare stream.
QCoro::Task<qsizetype> bareTurn(WatchWorld& w) {
    ChatStore& s = w.store();
    const ProviderConfig service = w.service;
    for (int pass = 0; pass < 2; ++pass) { // the readiness check, then the turn's own choice
        auto listing = s.providers();
        (void)co_await std::move(listing);
        auto selecting = loadWatchChatSelection(s);
        (void)co_await std::move(selecting);
        auto keying = s.apiKey(service.id);
        (void)co_await std::move(keying);
        // These reads belong to the readiness check alone, so the first pass makes ten calls and
        // the second only the leading three.
        if (pass == 0) {
            auto search = s.selectedSearchProvider();
            (void)co_await std::move(search);
            auto asr = s.setting(settingsKeys::voiceAsrId);
            (void)co_await std::move(asr);
            auto voices = s.voiceProviders();
            (void)co_await std::move(voices);
            auto voiceKey = s.voiceApiKey(w.voice);
            (void)co_await std::move(voiceKey);
            for (const QLatin1String key :
                 {settingsKeys::searchEnabled, settingsKeys::voiceAutoSend,
                  settingsKeys::watchTtsEnabled}) {
                auto reading = s.setting(key);
                (void)co_await std::move(reading);
            }
        }
    }
    const QString model = service.model;
    auto readingKey = s.apiKey(service.id);
    const std::optional<QString> apiKey = co_await std::move(readingKey);
    auto topicSetting = s.setting(settingsKeys::watchTopicId);
    (void)co_await std::move(topicSetting);
    auto listing = s.topics();
    (void)co_await std::move(listing);
    auto before = s.messages(w.chat);
    (void)co_await std::move(before);
    auto adding =
        s.addMessage(w.chat, QStringLiteral("user"), QStringLiteral("Question"), model, service);
    (void)co_await std::move(adding);
    // This second read comes after the question is stored, so the request ends with it: 1,001
    // messages in the first iteration. The read before it is there for its cost only.
    auto reading = s.messages(w.chat);
    const std::vector<ChatMessage> history = co_await std::move(reading);
    auto prompting = s.systemPrompt(service.id, model);
    const QString prompt = co_await std::move(prompting);
    auto searchSetting = s.setting(settingsKeys::searchEnabled);
    (void)co_await std::move(searchSetting);

    // Dereferencing relies on the key that addServices saved with this service.
    ModelApiClient client(service, *apiKey);
    QString reply;
    StreamReplyOptions options;
    // The callback appends to a local of this coroutine, which is still alive because the stream
    // is awaited to its end below.
    options.onChunk = [&reply](const QString& chunk) { reply += chunk; };
    QList<ApiMessage> request;
    for (const ChatMessage& message : history) {
        request.append(ApiMessage::fromChatMessage(message));
    }
    auto streaming = client.streamReply(std::move(request), model, prompt, std::move(options));
    co_await std::move(streaming);
    client.cancel();
    auto storing = s.addMessage(w.chat, QStringLiteral("assistant"), reply, model, service);
    (void)co_await std::move(storing);
    auto speakSetting = s.setting(settingsKeys::watchTtsEnabled);
    (void)co_await std::move(speakSetting);
    co_return reply.size();
}

// Calling back() needs a non-empty list, which the messages inserted during setup ensure.
qsizetype lastStoredLength(WatchWorld& w) {
    const std::vector<ChatMessage> messages = drive(w.store().messages(w.chat));
    return messages.back().content.size();
}

void BM_WatchTurn(benchmark::State& state) {
    WatchWorld w;
    buildTurnWorld(w);
    double bareMs = 0;
    double watchMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The bare turn stores its question and reply in the same chat, so the processor then
        // starts with two more messages, and the history grows from one iteration to the next.
        const qsizetype bare = drive(bareTurn(w));
        const double bareElapsed = double(timer.nsecsElapsed()) / 1e6;
        expectResult(bare, qsizetype(kChunks * kChunkUnits), "the bare reply's length");

        int replying = 0;
        // Counts payloads of one stage and ignores the rest. Capturing the counter by reference
        // works because drive returns before the counter goes out of scope.
        WatchPublish publish = [&replying](Json payload) -> QCoro::Task<> {
            replying += payload["stage"] == "replying" ? 1 : 0;
            co_return;
        };
        timer.restart();
        // The temporary processor lives to the end of this statement, by which time drive has
        // finished the turn.
        drive(WatchChatProcessor(w.store(), w.clients())
                  .sendTranscript(QStringLiteral("Question"), std::move(publish), false));
        const double watchElapsed = double(timer.nsecsElapsed()) / 1e6;
        expectResult(lastStoredLength(w), qsizetype(kChunks * kChunkUnits),
                     "the stored reply's length");
        // With a 300 ms interval, a turn of 950 ms allows int(950 / 300) + 1 = 4 payloads; the
        // extra one leaves room for a payload at the very start.
        expectTrue(replying <= int(watchElapsed / WatchChatProcessor::turnProgressMs) + 1,
                   "at most one plain text per 300 ms");
        bareMs += bareElapsed;
        watchMs += watchElapsed;
        // Manual time is given in seconds and covers the processor's half alone; the bare half
        // appears only in the counters.
        state.SetIterationTime(watchElapsed / 1000);
        state.counters["replying"] = replying;
    }
    state.counters["bareMs"] = bareMs / double(state.iterations());
    // A ratio of totals, so longer iterations weigh more. Bare times of 10 and 30 ms against 20
    // and 30 ms give 50 / 40 = 1.25, where averaging the two ratios would give 1.5.
    state.counters["watchToBare"] = watchMs / bareMs;
}

void buildConfigurationWorld(WatchWorld& w) {
    w.store().setSecretStore(w.secrets);
    addServices(w, 19);
    // Starts at 1 because addServices has already saved voice-0, which makes 50 in all. Working on
    // a copy leaves w.voice as the chosen one.
    for (int i = 1; i < 50; ++i) {
        VoiceProviderConfig voice = w.voice;
        voice.id = QStringLiteral("voice-%1").arg(i);
        drive(w.store().saveVoiceProvider(voice, QStringLiteral("sk-voice-%1").arg(i)));
    }
    for (int i = 0; i < 10; ++i) {
        SearchProviderConfig search;
        search.id = QStringLiteral("search-%1").arg(i);
        search.name = QStringLiteral("Search %1").arg(i);
        search.service = SearchService::tavily;
        search.endpoint = QStringLiteral("https://api.tavily.com/search");
        drive(w.store().saveSearchProvider(search, QStringLiteral("tvly-%1").arg(i)));
    }
    // bareConfiguration dereferences the selected search provider, so a choice has to be saved.
    drive(w.store().saveSetting(settingsKeys::searchProviderId, QStringLiteral("search-9")));
}

// The configuration's reads, awaited one after another.
QCoro::Task<int> bareConfiguration(WatchWorld& w) {
    ChatStore& s = w.store();
    auto refreshing = w.storefront.policy.refresh();
    co_await std::move(refreshing);
    auto listing = s.providers();
    const std::vector<ProviderConfig> services = co_await std::move(listing);
    auto selecting = loadWatchChatSelection(s);
    (void)co_await std::move(selecting);
    // Taking front() is valid because setup saved 19 services.
    auto keying = s.apiKey(services.front().id);
    (void)co_await std::move(keying);
    auto search = s.selectedSearchProvider();
    const std::optional<SearchProviderConfig> chosen = co_await std::move(search);
    auto searchKey = s.searchApiKey(*chosen);
    (void)co_await std::move(searchKey);
    // The list of 50 speech services is read once per role, although both choices name voice-0;
    // that is also why the key of w.voice fits both rounds.
    for (const QLatin1String key : {settingsKeys::voiceAsrId, settingsKeys::voiceTtsId}) {
        auto reading = s.setting(key);
        (void)co_await std::move(reading);
        auto voices = s.voiceProviders();
        (void)co_await std::move(voices);
        auto voiceKey = s.voiceApiKey(w.voice);
        (void)co_await std::move(voiceKey);
    }
    for (const QLatin1String key : {settingsKeys::searchEnabled, settingsKeys::systemTtsVoiceId,
                                    settingsKeys::voiceAutoSend, settingsKeys::watchTtsEnabled}) {
        auto reading = s.setting(key);
        (void)co_await std::move(reading);
    }
    for (const QLatin1String key : {settingsKeys::voiceAsrId, settingsKeys::voiceTtsId}) {
        auto system = usesSystemVoice(s, key);
        (void)co_await std::move(system);
    }
    auto prompting = s.systemPrompt(services.front().id, services.front().model);
    (void)co_await std::move(prompting);
    co_return int(services.size());
}

void BM_WatchConfiguration(benchmark::State& state) {
    WatchWorld w;
    buildConfigurationWorld(w);
    const std::vector<std::string> keys{"openAIRestricted",
                                        "providerName",
                                        "model",
                                        "textReady",
                                        "asrReady",
                                        "searchEnabled",
                                        "searchReady",
                                        "searchProviderName",
                                        "searchService",
                                        "version",
                                        "systemAsr",
                                        "systemTts",
                                        "systemVoiceIdentifier",
                                        "providerId",
                                        "providerPresetId",
                                        "protocol",
                                        "baseUrl",
                                        "apiKey",
                                        "systemPrompt",
                                        "asr",
                                        "tts",
                                        "search",
                                        "autoSend",
                                        "speak"};
    double bareMs = 0;
    double watchMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const int services = drive(bareConfiguration(w));
        const double bareElapsed = double(timer.nsecsElapsed()) / 1e6;
        expectResult(services, 19, "the model services read");

        timer.restart();
        // A new processor per iteration holds nothing from the one before, so it cannot answer
        // from an earlier result of its own.
        const Json config = drive(WatchChatProcessor(w.store(), w.clients()).configuration());
        const double watchElapsed = double(timer.nsecsElapsed()) / 1e6;
        std::vector<std::string> seen;
        for (auto it = config.begin(); it != config.end(); ++it) {
            seen.push_back(it.key());
        }
        // Comparing vectors makes order count as well as content: an added, missing or moved key
        // fails. It also needs a Json that keeps insertion order, as sorted keys would put
        // "apiKey" first.
        expectTrue(seen == keys, "the configuration's keys in order");
        expectTrue(config["textReady"] == true && !config["tts"].is_null() &&
                       config["searchReady"] == true,
                   "every service ready");
        bareMs += bareElapsed;
        watchMs += watchElapsed;
        state.SetIterationTime(watchElapsed / 1000);
    }
    state.counters["bareMs"] = bareMs / double(state.iterations());
    state.counters["watchToBare"] = watchMs / bareMs;
}

} // namespace

// Manual time makes the library use the seconds passed to SetIterationTime. With a fixed iteration
// count it need not call the function again with larger counts to settle on one, which would
// rebuild the whole world each time. The turn gets 10 iterations and the configuration 50.
BENCHMARK(BM_WatchTurn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_WatchConfiguration)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
