// A long reply through the chat controller's turn against a bare loop of the same work: the
// same stream read with ModelApiClient::streamReply and the store calls a turn makes (two chat
// list reads, the user message, the reply, one message read). Each protocol streams 200,000
// characters in 8,000 chunks into a stored chat of 1,000 messages among 1,000 chats.
//
// Counter: maxGapMs is the longest the UI thread went without serving a 1 ms probe timer.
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
#include <memory>
#include <vector>

namespace {

constexpr int kChunks = 8000;
constexpr int kChunkUnits = 25; // 200,000 characters in all
constexpr int kChats = 1000;
constexpr int kMessages = 1000;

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

QList<QByteArray> replyEvents(ApiProtocol protocol) {
    const QString chunk(kChunkUnits, QLatin1Char('w'));
    QList<QByteArray> events;
    events.reserve(kChunks + 2);
    for (int i = 0; i < kChunks; ++i) {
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
    QObject::connect(home.get(), &ChatHomeState::streamingTextChanged,
                     [&] { chunks += home->streamingText().isEmpty() ? 0 : 1; });
    double longestGap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.server.enqueue(testsupport::Reply::sse(eventsOf(w.services[p].protocol), 0));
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
    expectResult(last.back().content.size(), qsizetype(kChunks * kChunkUnits), "stored reply");
    expectTrue(!home->fields().errorText, "no error card");
    expectChunks(chunks);
    state.counters["maxGapMs"] = longestGap;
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
        w.server.enqueue(testsupport::Reply::sse(eventsOf(w.services[p].protocol), 0));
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
    expectResult(last.back().content.size(), qsizetype(kChunks * kChunkUnits), "stored reply");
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
