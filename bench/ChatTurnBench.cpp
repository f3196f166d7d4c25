// A long reply through the chat controller's turn against a bare loop of the same work with the
// libraries alone: the same statements through the SQLite C API (two chat list reads, the
// history, the user message, the reply, one message read), the events read with libcurl and
// parsed with the same JSON library. Each protocol streams 200,000 characters in 8,000 chunks
// into a stored chat of 1,000 messages among 1,000 chats. The CPU column is the whole process's.
//
// Counters: ui_stall_p99_ms and ui_stall_max_ms are the UI thread's gaps between the ticks of a
// 1 ms probe timer; turn_wall_per_bare and turn_cpu_per_bare are the turn's wall and process
// time as ratios to the bare loop's for the same protocol, measured just before in the run;
// earlyChunkNs and lateChunkNs are the mean cost of the controller's handling of chunks 71 to 80
// and 7,991 to 8,000, lateToEarly their ratio (the handling must not grow with the reply).
//
// A chunk's handling is timed as the gap between the reply's change notifications for it and for
// the chunk before. Both windows, with the ten chunks before each, go out in one write after a
// short pause, so that they reach the turn in one read: their gaps then hold the delivery of
// parsed chunks alone, never a socket read or the parsing of what the network batched.
// Each chunk counts with its shortest gap over the runs, so that a preemption counts nowhere.
//
// BM_ReplyRecoveryCost streams the same 200,000 characters at a service's pace (a chunk every
// millisecond, some 8 s) through the turn with the crash recovery row kept every two seconds
// (range 1) and without it (range 0), in one run. Its CPU time is the whole process's (the
// database thread's writes included), per reply in cpuMsPerReply; recoveryToWithout, on the
// second line, is the ratio of the two. rowsSeen counts the recovery row's contents a 250 ms poll
// saw (both variants poll alike); it must be above 0 with the row and 0 without.
#include "api/ModelApiClient.h"
#include "chat/ChatHomeState.h"
#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/ReplyRecovery.h"
#include "support/ApiFixtures.h"
#include "support/BareChatList.h"
#include "support/BareMessages.h"
#include "support/ChatRows.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/EnglishTexts.h"
#include "support/FakeChatHost.h"
#include "support/FakeMessenger.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/LoopbackServer.h"
#include "support/ProcessCpu.h"
#include "support/RecordingChatViewPorts.h"
#include "support/SequenceUuids.h"
#include "support/SideCost.h"
#include "support/TempChatStore.h"
#include "support/UiStalls.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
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
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    std::unique_ptr<AppPreferences> preferences;
    ProviderConfig services[2];
    qint64 chats[2] = {0, 0};
    qint64 lastBuiltMessage = 0; // the last message of the stored chats as built
};

World* world = nullptr;
// Per protocol, the bare loop's cost in this run, which the turn is reported against.
SideCost bareTurnCost[2];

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
    auto last = [](SqliteConnection& c) {
        return c.queryInt64("SELECT MAX(id) FROM messages").value_or(0);
    };
    w.lastBuiltMessage = w.temp.query(last);
}

// Removes the messages earlier turns added to the chat, so that every turn of either side
// starts from the same 1,000 messages: a history grown by earlier 200,000-character replies
// would cost the later side more to read and to send.
void restoreChat(World& w, qint64 chat) {
    const qint64 last = w.lastBuiltMessage;
    auto trim = [chat, last](SqliteConnection& c) {
        c.execute("DELETE FROM messages WHERE topic_id = ? AND id > ?", chat, last);
        return true;
    };
    (void)w.temp.query(trim);
}

// The chat home's collaborators in the shared world, with the real model client.
ChatHomeDeps homeDeps(World& w) {
    return ChatHomeDeps{*w.temp.store,
                        w.uuids,
                        w.host,
                        w.scroll,
                        *w.preferences,
                        systemClock(),
                        systemTimers(),
                        [](const ProviderConfig& config, const QString& key) {
                            return std::make_shared<ModelApiClient>(
                                config, key, &world->temp.store->attachmentStore());
                        }};
}

// Counts the chunks a reply delivered, so that a run that streamed less fails.
void expectChunks(int chunks) {
    expectResult(chunks, kChunks, "chunks seen");
}

void BM_TurnThroughSend(benchmark::State& state) {
    const int p = int(state.range(0));
    World& w = *world;
    ChatStore& store = *w.temp.store;
    ChatHomeDeps deps = homeDeps(w);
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
    UiStallProbe probe;
    SideCost turnCost;
    for (auto _ : state) {
        state.PauseTiming();
        restoreChat(w, w.chats[p]);
        drive(home->load());
        expectResult(home->fields().messages.size(), std::size_t(kMessages), "the chat as built");
        w.server.enqueue(replyOf(w.services[p].protocol));
        home->composerEdited(QStringLiteral("one more question"));
        chunks = 0;
        probe.start();
        state.ResumeTiming();
        turnCost.measure([&] { drive(home->send()); });
        state.PauseTiming();
        probe.stop();
        state.ResumeTiming();
    }
    const std::vector<ChatMessage> last = drive(store.messages(w.chats[p]));
    expectTrue(last.back().content == recordedText(), "stored reply is the recorded text");
    expectTrue(!home->fields().errorText, "no error card");
    expectChunks(chunks);
    probe.gaps().report(state, "ui_stall");
    const double early = costs.meanNs(kEarlyWindow);
    const double late = costs.meanNs(kLateWindow);
    state.counters["earlyChunkNs"] = early;
    state.counters["lateChunkNs"] = late;
    state.counters["lateToEarly"] = late / early;
    turnCost.report(state, "turn", bareTurnCost[p]);
    home->release();
}

// The turn done bare, on the calling thread, with the libraries alone: the store's statements
// through the SQLite C API on a connection of its own, the request sent and its events read with
// a libcurl easy transfer, and each event parsed with the same JSON library.
class BareTurn {
public:
    explicit BareTurn(const QString& databasePath) {
        bareSqlite::check(sqlite3_open_v2(databasePath.toUtf8().constData(), &db_,
                                          SQLITE_OPEN_READWRITE, nullptr),
                          db_);
        sqlite3_busy_timeout(db_, 5000);
        bareSqlite::exec(db_, "PRAGMA foreign_keys = ON");
        bareSqlite::exec(db_, "PRAGMA synchronous = FULL");
        prepare(topics_, bareSqlite::selectTopics);
        prepare(messages_, bareSqlite::selectMessages);
        prepare(insert_, "INSERT INTO messages (topic_id, role, content, created_at, provider_id, "
                         "provider_name, model_id) VALUES (?, ?, ?, ?, ?, ?, ?)");
        prepare(touch_, "UPDATE topics SET updated_at = ? WHERE id = ?");
    }
    ~BareTurn() {
        for (sqlite3_stmt* statement : {topics_, messages_, insert_, touch_}) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db_);
    }
    BareTurn(const BareTurn&) = delete;
    BareTurn& operator=(const BareTurn&) = delete;

    // The number of text chunks the reply brought.
    int run(const ProviderConfig& service, const QByteArray& url, std::int64_t chat) {
        listTopics();
        // The history as the turn sends it: the stored messages and the new question.
        Json history = Json::array();
        for (const bareSqlite::BareMessage& message :
             bareSqlite::bareMessages(messages_, chat, true)) {
            history.push_back({{"role", message.role}, {"content", message.content}});
        }
        const std::string question = "one more question";
        history.push_back({{"role", "user"}, {"content", question}});
        const std::string model = service.model.toStdString();
        const std::string name = service.name.toStdString();
        store(chat, service.id, name, model, "user", question);
        Json body = {{"model", model}, {"stream", true}, {"messages", std::move(history)}};
        if (service.protocol == ApiProtocol::anthropic) {
            body["max_tokens"] = 4096;
        }
        const std::string request = body.dump();
        Events events;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(request.size()));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Events::received);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &events);
        const CURLcode code = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
        expectTrue(code == CURLE_OK, "bare transfer");
        store(chat, service.id, name, model, "assistant", events.reply);
        (void)bareSqlite::bareMessages(messages_, chat, true);
        listTopics();
        return events.chunks;
    }

private:
    // Server-sent events split at their blank line; the text deltas of both protocols.
    struct Events {
        std::string pending;
        std::string reply;
        int chunks = 0;

        static size_t received(char* data, size_t size, size_t count, void* self) {
            static_cast<Events*>(self)->take(std::string_view(data, size * count));
            return size * count;
        }
        void take(std::string_view bytes) {
            pending.append(bytes);
            std::size_t start = 0;
            for (std::size_t end = pending.find("\n\n"); end != std::string::npos;
                 end = pending.find("\n\n", start)) {
                const std::string_view event(pending.data() + start, end - start);
                if (event.rfind("data: ", 0) == 0 && event != "data: [DONE]") {
                    handle(Json::parse(event.substr(6)));
                }
                start = end + 2;
            }
            pending.erase(0, start);
        }
        void handle(const Json& event) {
            const Json* text = nullptr;
            if (const auto choices = event.find("choices"); choices != event.end()) {
                text = &choices->at(0).at("delta").at("content");
            } else if (event.value("type", "") == "content_block_delta") {
                text = &event.at("delta").at("text");
            }
            if (text != nullptr) {
                reply += text->get_ref<const std::string&>();
                ++chunks;
            }
        }
    };

    void prepare(sqlite3_stmt*& statement, const char* sql) {
        bareSqlite::check(
            sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr), db_);
    }
    void listTopics() {
        std::vector<bareSqlite::BareTopic> topics;
        while (sqlite3_step(topics_) == SQLITE_ROW) {
            topics.push_back(bareSqlite::bareTopic(topics_));
        }
        sqlite3_reset(topics_);
        expectResult(int(topics.size()), kChats, "bare chat list");
    }
    // One message and the chat's change time in one committed transaction.
    void store(std::int64_t chat, std::int64_t service, const std::string& serviceName,
               const std::string& model, const char* role, const std::string& content) {
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        bareSqlite::exec(db_, "BEGIN IMMEDIATE");
        sqlite3_bind_int64(insert_, 1, chat);
        sqlite3_bind_text(insert_, 2, role, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert_, 3, content.c_str(), int(content.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert_, 4, now);
        sqlite3_bind_int64(insert_, 5, service);
        sqlite3_bind_text(insert_, 6, serviceName.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert_, 7, model.c_str(), -1, SQLITE_STATIC);
        bareSqlite::check(sqlite3_step(insert_), db_);
        sqlite3_reset(insert_);
        sqlite3_bind_int64(touch_, 1, now);
        sqlite3_bind_int64(touch_, 2, chat);
        bareSqlite::check(sqlite3_step(touch_), db_);
        sqlite3_reset(touch_);
        bareSqlite::exec(db_, "COMMIT");
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* topics_ = nullptr;
    sqlite3_stmt* messages_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* touch_ = nullptr;
};

void BM_BareStreamAndStore(benchmark::State& state) {
    const int p = int(state.range(0));
    World& w = *world;
    BareTurn bare(w.temp.databasePath());
    const QByteArray url = w.server.url(
        w.services[p].protocol == ApiProtocol::anthropic ? "/v1/messages" : "/v1/chat/completions");
    int chunks = 0;
    SideCost cost;
    for (auto _ : state) {
        state.PauseTiming();
        restoreChat(w, w.chats[p]);
        w.server.enqueue(replyOf(w.services[p].protocol));
        state.ResumeTiming();
        chunks = cost.measure([&] { return bare.run(w.services[p], url, w.chats[p]); });
    }
    const std::vector<ChatMessage> last = drive(w.temp.store->messages(w.chats[p]));
    expectTrue(last.back().content == recordedText(), "stored reply is the recorded text");
    expectChunks(chunks);
    bareTurnCost[p] = cost;
}

// The recorded reply at a service's pace: each event a millisecond after the one before.
testsupport::Reply pacedReply() {
    testsupport::Reply reply;
    reply.header("Content-Type", "text/event-stream").header("Cache-Control", "no-cache");
    reply.sendHead();
    for (const QByteArray& event : eventsOf(ApiProtocol::openAi)) {
        reply.delay(1).body("data: " + event + "\n\n");
    }
    return reply;
}

// Per variant, the mean process CPU time of one streamed reply; the row's variant runs second.
double recoveryCpuMs[2] = {0, 0};

void BM_ReplyRecoveryCost(benchmark::State& state) {
    const bool keeping = state.range(0) == 1;
    World& w = *world;
    ChatStore& store = *w.temp.store;
    ChatHomeDeps deps = homeDeps(w);
    deps.replyRecoveryMs = keeping ? ChatHomeDeps::defaultReplyRecoveryMs : 0;
    std::shared_ptr<ChatHomeState> home = ChatHomeState::create(std::move(deps));
    drive(home->load());
    const qint64 chat = w.chats[0];
    for (const ChatTopic& topic : drive(store.topics())) {
        if (topic.id == chat) {
            home->update(ChatChange::shown, [&](ChatHomeFields& f) { f.currentTopic = topic; });
        }
    }
    drive(home->load());
    // The poll reads the row the same way in both variants, so it costs both the same.
    const QString key = replyRecovery::key(chat);
    int rowsSeen = 0;
    qsizetype lastSize = 0;
    QTimer poll;
    poll.setInterval(250);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        launch(logChat, "recovery poll", [&]() -> QCoro::Task<> {
            auto reading = store.setting(key);
            const std::optional<QString> row = co_await std::move(reading);
            if (row && row->size() != lastSize) {
                lastSize = row->size();
                ++rowsSeen;
            }
        });
    });
    double cpuMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.server.enqueue(pacedReply());
        home->composerEdited(QStringLiteral("one more question"));
        lastSize = 0;
        poll.start();
        const double before = processCpuMs();
        state.ResumeTiming();
        drive(home->send());
        state.PauseTiming();
        cpuMs += processCpuMs() - before;
        poll.stop();
        state.ResumeTiming();
    }
    const std::vector<ChatMessage> last = drive(store.messages(chat));
    expectTrue(last.back().content == recordedText(), "stored reply is the recorded text");
    expectTrue(!home->fields().errorText, "no error card");
    expectTrue(!drive(store.setting(key)), "no recovery row is left");
    expectTrue(keeping ? rowsSeen > 0 : rowsSeen == 0, "the recovery row was kept as asked");
    state.counters["rowsSeen"] = rowsSeen;
    recoveryCpuMs[keeping ? 1 : 0] = cpuMs / double(state.iterations());
    state.counters["cpuMsPerReply"] = recoveryCpuMs[keeping ? 1 : 0];
    if (keeping && recoveryCpuMs[0] > 0) {
        state.counters["recoveryToWithout"] = recoveryCpuMs[1] / recoveryCpuMs[0];
    }
    home->release();
}

// range(0): 0 = openAi, 1 = anthropic.
// The CPU column is the whole process's: the database thread's and the network's work count.
BENCHMARK(BM_BareStreamAndStore)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_TurnThroughSend)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->MeasureProcessCPUTime();
// range(0): 0 = no recovery row, 1 = the row kept every two seconds.
BENCHMARK(BM_ReplyRecoveryCost)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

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
