// A long reply through the chat controller's turn against a bare loop of the same work: the
// same stream read with ModelApiClient::streamReply and the store calls a turn makes (two chat
// list reads, the user message, the reply, one message read). Each protocol streams 200,000
// characters in 8,000 chunks into a stored chat of 1,000 messages among 1,000 chats.
//
// Counters: maxGapMs is the longest the UI thread went without serving a 1 ms probe timer;
// earlyChunkNs and lateChunkNs are the mean cost of the controller's handling of chunks 71 to 80
// and 7,991 to 8,000, lateToEarly their ratio (the handling must not grow with the reply).
//
// A chunk's handling is timed as the gap between the reply's change notifications for it and for
// the chunk before. Both windows, with the ten chunks before each, go out in one write after a
// short pause, so that they reach the turn in one read: their gaps then hold the delivery of
// parsed chunks alone, never a socket read or the parsing of what the network batched.
// Each chunk counts with its shortest gap over the runs, so that a preemption counts nowhere.
#include "api/ModelApiClient.h"
#include "chat/ChatHomeState.h"
#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "support/ApiFixtures.h"
#include "support/ChatRows.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/EnglishTexts.h"
#include "support/FakeChatHost.h"
#include "support/FakeMessenger.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/LoopbackServer.h"
#include "support/RecordingChatViewPorts.h"
#include "support/SequenceUuids.h"
#include "support/TempChatStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int kChunks = 8000;
constexpr int kChunkUnits = 25; // 200,000 characters in all
constexpr int kChats = 1000;
constexpr int kMessages = 1000;
// The timed windows by the 1-based number of their first chunk, and their length.
constexpr int kEarlyWindow = 71;
constexpr int kLateWindow = 7991;
constexpr int kWindowChunks = 10;
constexpr int kPauseMs = 5;

struct World {
    TempChatStore temp;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    testsupport::LoopbackServer server;
    SequenceUuids uuids;
    FakeChatHost host;
    RecordingScroll scroll;
    RecordingReadAloud readAloud;
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    std::unique_ptr<AppPreferences> preferences;
    ProviderConfig services[2];
    qint64 chats[2] = {0, 0};
};

World* world = nullptr;

// The i-th chunk (0-based), numbered so that a lost or reordered chunk changes the reply.
QString chunkText(int i) {
    return QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0')) +
           QString(kChunkUnits - 5, QLatin1Char('w'));
}

const QString& recordedText() {
    static const QString text = [] {
        QString all;
        for (int i = 0; i < kChunks; ++i) {
            all += chunkText(i);
        }
        return all;
    }();
    return text;
}

QList<QByteArray> replyEvents(ApiProtocol protocol) {
    QList<QByteArray> events;
    events.reserve(kChunks + 2);
    for (int i = 0; i < kChunks; ++i) {
        const QString chunk = chunkText(i);
        if (protocol == ApiProtocol::anthropic) {
            events.append(json::dump(
                Json{{"type", "content_block_delta"},
                     {"delta", {{"type", "text_delta"}, {"text", json::toStd(chunk)}}}}));
        } else {
            events.append(testsupport::openAiDelta(chunk));
        }
    }
    events.append(protocol == ApiProtocol::anthropic ? QByteArray(R"({"type":"message_stop"})")
                                                     : QByteArray("[DONE]"));
    return events;
}

const QList<QByteArray>& eventsOf(ApiProtocol protocol) {
    static const QList<QByteArray> openAi = replyEvents(ApiProtocol::openAi);
    static const QList<QByteArray> anthropic = replyEvents(ApiProtocol::anthropic);
    return protocol == ApiProtocol::anthropic ? anthropic : openAi;
}

// The 0-based first event of the write that carries the window starting at chunk number first.
constexpr int batchStart(int first) {
    return first - 1 - kWindowChunks;
}

bool inTimedBatch(int i) {
    for (int first : {kEarlyWindow, kLateWindow}) {
        if (i >= batchStart(first) && i < batchStart(first) + 2 * kWindowChunks) {
            return true;
        }
    }
    return false;
}

// Each event in a write of its own, as fast as the server can, but for the timed batches.
testsupport::Reply replyOf(ApiProtocol protocol) {
    const QList<QByteArray>& events = eventsOf(protocol);
    testsupport::Reply reply;
    reply.header("Content-Type", "text/event-stream").header("Cache-Control", "no-cache");
    reply.sendHead();
    QByteArray batch;
    for (int i = 0; i < int(events.size()); ++i) {
        const QByteArray event = "data: " + events[i] + "\n\n";
        if (!inTimedBatch(i)) {
            reply.delay(0).body(event);
            continue;
        }
        batch += event;
        if (!inTimedBatch(i + 1)) {
            reply.delay(kPauseMs).body(batch);
            batch.clear();
        }
    }
    return reply;
}

// Per chunk number, the shortest handling seen over the runs.
class ChunkCosts {
public:
    ChunkCosts()
        : shortestNs_(kChunks + 1, std::numeric_limits<qint64>::max()) {}

    // A notification for the count-th chunk of the running reply (1-based).
    void seen(int count, qint64 atNs) {
        if (count > kChunks) {
            return;
        }
        at_[count] = atNs;
        if (count > 1) {
            shortestNs_[count] = std::min(shortestNs_[count], atNs - at_[count - 1]);
        }
    }
    double meanNs(int first) const {
        qint64 sum = 0;
        for (int n = first; n < first + kWindowChunks; ++n) {
            sum += shortestNs_[n];
        }
        return double(sum) / kWindowChunks;
    }

private:
    std::vector<qint64> at_ = std::vector<qint64>(kChunks + 1, 0);
    std::vector<qint64> shortestNs_;
};

void buildWorld(World& w) {
    ChatStore& store = *w.temp.store;
    store.setSecretStore(w.secrets);
    w.preferences = std::make_unique<AppPreferences>(store, w.appearance, w.messenger);
    drive(w.preferences->load());
    for (int p = 0; p < 2; ++p) {
        ProviderConfig config;
        config.name = QStringLiteral("Service %1").arg(p);
        config.baseUrl = QString::fromLatin1(w.server.url("/v1"));
        config.model = QStringLiteral("m");
        config.protocol = p == 0 ? ApiProtocol::openAi : ApiProtocol::anthropic;
        config.id = drive(store.saveProvider(config, QStringLiteral("sk-bench")));
        w.services[p] = config;
    }
    const qint64 first = w.services[0].id;
    const qint64 second = w.services[1].id;
    auto fill = [first, second](SqliteConnection& c) {
        c.exec("BEGIN");
        insertChats(c, kChats - 2, 1,
                    [](int t, int) { return QStringLiteral("message of chat %1").arg(t); });
        std::vector<qint64> big;
        for (qint64 service : {first, second}) {
            insertChats(c, 1, kMessages, [](int, int m) {
                return QStringLiteral("an earlier message, number %1 of the chat").arg(m);
            });
            const qint64 id = c.lastInsertRowId();
            const auto topic =
                c.queryInt64("SELECT topic_id FROM messages WHERE id = ?", id).value_or(0);
            c.execute("UPDATE topics SET provider_id = ?, updated_at = 5000 WHERE id = ?", service,
                      topic);
            big.push_back(topic);
        }
        c.exec("COMMIT");
        return big;
    };
    const std::vector<qint64> big = w.temp.query(fill);
    w.chats[0] = big[0];
    w.chats[1] = big[1];
}

// The longest gap between two firings of a 1 ms timer on this thread.
class GapProbe {
public:
    GapProbe() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longestNs_ = std::max(longestNs_, now - lastNs_);
            lastNs_ = now;
        });
        clock_.start();
        timer_.start();
    }
    double longestMs() const { return double(longestNs_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 longestNs_ = 0;
};

// Counts the chunks a reply delivered, so that a run that streamed less fails.
void expectChunks(int chunks) {
    expectResult(chunks, kChunks, "chunks seen");
}

void BM_TurnThroughSend(benchmark::State& state) {
    const int p = int(state.range(0));
    World& w = *world;
    ChatStore& store = *w.temp.store;
    ChatHomeDeps deps{store,
                      w.uuids,
                      w.host,
                      w.scroll,
                      w.readAloud,
                      *w.preferences,
                      systemClock(),
                      systemTimers(),
                      [](const ProviderConfig& config, const QString& key) {
                          return std::make_shared<ModelApiClient>(
                              config, key, &world->temp.store->attachmentStore());
                      }};
    std::shared_ptr<ChatHomeState> home = ChatHomeState::create(std::move(deps));
    drive(home->load());
    for (const ChatTopic& topic : drive(store.topics())) {
        if (topic.id == w.chats[p]) {
            home->update(ChatChange::shown, [&](ChatHomeFields& f) { f.currentTopic = topic; });
        }
    }
    drive(home->load());
    int chunks = 0;
    ChunkCosts costs;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(home.get(), &ChatHomeState::streamingTextChanged, [&] {
        if (!home->streamingText().isEmpty()) {
            costs.seen(++chunks, clock.nsecsElapsed());
        }
    });
    double longestGap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.server.enqueue(replyOf(w.services[p].protocol));
        home->composerEdited(QStringLiteral("one more question"));
        chunks = 0;
        GapProbe probe;
        state.ResumeTiming();
        drive(home->send());
        state.PauseTiming();
        longestGap = std::max(longestGap, probe.longestMs());
        state.ResumeTiming();
    }
    const std::vector<ChatMessage> last = drive(store.messages(w.chats[p]));
    expectTrue(last.back().content == recordedText(), "stored reply is the recorded text");
    expectTrue(!home->fields().errorText, "no error card");
    expectChunks(chunks);
    state.counters["maxGapMs"] = longestGap;
    const double early = costs.meanNs(kEarlyWindow);
    const double late = costs.meanNs(kLateWindow);
    state.counters["earlyChunkNs"] = early;
    state.counters["lateChunkNs"] = late;
    state.counters["lateToEarly"] = late / early;
    home->release();
}

QCoro::Task<> bareTurn(ChatStore& store, const ProviderConfig& service, qint64 chat,
                       QList<ApiMessage> messages, int& chunks) {
    auto firstList = store.topics();
    (void)co_await std::move(firstList);
    auto user = store.addMessage(chat, QStringLiteral("user"), QStringLiteral("one more question"),
                                 service.model, service);
    (void)co_await std::move(user);
    ModelApiClient client(service, QStringLiteral("sk-bench"), &store.attachmentStore());
    QString reply;
    StreamReplyOptions options;
    options.onChunk = [&](const QString& chunk) {
        reply += chunk;
        ++chunks;
    };
    auto streaming = client.streamReply(messages, service.model, QString(), std::move(options));
    co_await std::move(streaming);
    auto answer =
        store.addMessage(chat, QStringLiteral("assistant"), reply, service.model, service);
    (void)co_await std::move(answer);
    auto after = store.messages(chat);
    (void)co_await std::move(after);
    auto secondList = store.topics();
    (void)co_await std::move(secondList);
}

void BM_BareStreamAndStore(benchmark::State& state) {
    const int p = int(state.range(0));
    World& w = *world;
    int chunks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.server.enqueue(replyOf(w.services[p].protocol));
        // The history as the turn sends it: the stored messages and the new question.
        QList<ApiMessage> messages;
        for (const ChatMessage& message : drive(w.temp.store->messages(w.chats[p]))) {
            messages.append(ApiMessage::fromChatMessage(message));
        }
        messages.append({QStringLiteral("user"), QStringLiteral("one more question")});
        chunks = 0;
        state.ResumeTiming();
        drive(bareTurn(*w.temp.store, w.services[p], w.chats[p], std::move(messages), chunks));
    }
    const std::vector<ChatMessage> last = drive(w.temp.store->messages(w.chats[p]));
    expectTrue(last.back().content == recordedText(), "stored reply is the recorded text");
    expectChunks(chunks);
}

// range(0): 0 = openAi, 1 = anthropic.
BENCHMARK(BM_BareStreamAndStore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TurnThroughSend)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    EnglishTexts texts;
    World built;
    buildWorld(built);
    world = &built;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    world = nullptr;
    return 0;
}
