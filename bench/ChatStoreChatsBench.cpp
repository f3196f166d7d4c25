// Reading a chat of many messages (each with attachments, web sources and knowledge sources),
// listing many chats, and storing one message in one committed transaction, each against a
// bare SQLite connection that runs the same statements on the same file in the same run. The
// "Bare" reads copy every column out; the "BareDecoded" read also parses the JSON columns with
// the same JSON library into plain values, which is the least any reader has to do.
#include "core/ChatStore.h"
#include "core/Json.h"
#include "support/BareChatList.h"
#include "support/BareMessages.h"
#include "support/BareSqlite.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/KeepFreedMemory.h"

#include <QDir>
#include <QTemporaryDir>

#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Measures ChatStore's reads and writes beside hand-written SQLite calls. Each benchmark asks
// fixture() for a database of its size before its timed loop, so filling the file is not timed,
// and a store benchmark and its bare twin get the same Fixture and thus the same file. In a
// Fixture the store opens the database first, then the bare connection inserts the rows and stays
// open for the bare benchmarks. Checks after the loops, or on each insert in the bare write,
// confirm that the expected rows were read or stored.
constexpr const char* insertMessage =
    "INSERT INTO messages (topic_id, role, content, created_at, provider_id, provider_name, "
    "provider_preset_id, model_id, first_token_ms, total_ms, input_tokens, output_tokens, "
    "search_sources, attachments, knowledge_sources) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The second statement of the bare message transaction: it moves the chat's updated_at to the new
// message's time.
constexpr const char* touchTopic = "UPDATE topics SET updated_at = ? WHERE id = ?";

using bareSqlite::BareMessage;
using bareSqlite::bareMessages;
using bareSqlite::BareTopic;
using bareSqlite::check;
using bareSqlite::exec;

// Set before any benchmark runs: the bare reads allocate on the main thread, the store's on its
// database thread.
const bool freedMemoryKept = (keepFreedMemory(), true);

// Two entries, which expectLoadedChat counts on: a change in their number has to be made there
// too. The same holds for the five sources and two excerpts below. These strings are bound with
// SQLITE_STATIC, which makes no copy, and as globals they outlive each statement that reads them.
const std::string attachmentsJson =
    R"([{"name":"photo.jpg","fileName":"0b6a3d4e-1f2a-4b3c-8d4e-5f6a7b8c9d0e.jpg",)"
    R"("mimeType":"image/jpeg","size":482133,"estimatedTokens":2048},)"
    R"({"name":"notes.pdf","fileName":"1b6a3d4e-1f2a-4b3c-8d4e-5f6a7b8c9d0e.pdf",)"
    R"("mimeType":"application/pdf","size":90211,"estimatedTokens":4096}])";
const std::string sourcesJson = [] {
    std::string text = "[";
    for (int i = 0; i < 5; ++i) {
        // The comma goes before each entry but the first, so the array has no trailing comma and
        // stays valid JSON.
        text += std::string(i ? "," : "") + R"({"title":"Result )" + std::to_string(i) +
                R"( about the weather in Oslo","url":"https://news.example.com/articles/)" +
                std::to_string(i) +
                R"(","excerpt":"A short excerpt of the page that the search kept, a few )"
                R"(sentences long, as the services return them.","publishedAt":"2024-05-01"})";
    }
    return text + "]";
}();
const std::string knowledgeJson =
    R"([{"documentId":12,"name":"Handbook.md","chunk":3,"text":"An excerpt of the handbook )"
    R"(that the retrieval found relevant to the question."},{"documentId":12,"name":)"
    R"("Handbook.md","chunk":4,"text":"The next window of the same document."}])";
const std::string replyText = [] {
    std::string text;
    // Whole sentences of 65 characters are added until 600 is reached: nine give 585, so the tenth
    // ends the loop at 650.
    while (text.size() < 600) {
        text += "A reply paragraph with **Markdown** and a few sentences of text. ";
    }
    return text;
}();

// One database file per row count, filled once through a bare connection.
struct Fixture {
    // Declared first and so destroyed last: the directory is removed only after the destructor has
    // closed the bare connection and dropped the store.
    QTemporaryDir dir;
    std::unique_ptr<ChatStore> store;
    sqlite3* bare = nullptr;
    qint64 topicId = 0;

    // Has to name the file that the store opens under dir, since the bare connection opens it by
    // this path.
    QString path() const { return dir.filePath(QStringLiteral("databases/model_chat.db")); }

    Fixture(int messages, int topics) {
        store = std::make_unique<ChatStore>(dir.path());
        // Waits until the store has opened its database. The bare connection below is opened
        // without SQLITE_OPEN_CREATE and inserts into tables it does not create, so both must
        // exist by then.
        drive(store->db());
        check(sqlite3_open_v2(path().toUtf8().constData(), &bare, SQLITE_OPEN_READWRITE, nullptr),
              bare);
        exec(bare, "PRAGMA foreign_keys = ON");
        exec(bare, "PRAGMA synchronous = FULL");
        exec(bare, "BEGIN");
        // The id is set to 1 by hand because the topics, the messages and the ProviderConfig in
        // BM_StoreMessage all refer to it.
        exec(bare, "INSERT INTO providers (id, name, protocol, base_url, model, preset_id) VALUES "
                   "(1, 'Work', 'openai_chat', 'https://api.example.com/v1', 'm', 'openai')");
        sqlite3_stmt* topic = nullptr;
        check(sqlite3_prepare_v2(bare,
                                 "INSERT INTO topics (title, provider_id, model, updated_at, "
                                 "pinned_at) VALUES (?, 1, 'model-x', ?, ?)",
                                 -1, &topic, nullptr),
              bare);
        // At least one chat is made even if none is asked for, because the messages need one to
        // belong to.
        for (int i = 0; i < std::max(topics, 1); ++i) {
            bareSqlite::insertTopic(bare, topic, i);
        }
        sqlite3_finalize(topic);
        // The first chat inserted into the new file is taken to have id 1.
        topicId = 1;
        sqlite3_stmt* message = nullptr;
        // Parameters are bound by position, here and in BM_StoreMessageBare, so a change to the
        // column order of insertMessage has to be followed in both places.
        check(sqlite3_prepare_v2(bare, insertMessage, -1, &message, nullptr), bare);
        for (int i = 0; i < messages; ++i) {
            const bool user = i % 2 == 0;
            sqlite3_bind_int64(message, 1, topicId);
            sqlite3_bind_text(message, 2, user ? "user" : "assistant", -1, SQLITE_STATIC);
            sqlite3_bind_text(message, 3, user ? "What is the weather like?" : replyText.c_str(),
                              -1, SQLITE_STATIC);
            // Each message is one millisecond later than the one before, so times rise with the
            // ids.
            sqlite3_bind_int64(message, 4, 1'700'000'000'000 + i);
            sqlite3_bind_int64(message, 5, 1);
            sqlite3_bind_text(message, 6, "Work", -1, SQLITE_STATIC);
            sqlite3_bind_text(message, 7, "openai", -1, SQLITE_STATIC);
            sqlite3_bind_text(message, 8, "model-x", -1, SQLITE_STATIC);
            // Columns 9 to 12 are the two timings and the two token counts. A reply gets 900,
            // 1000, 1100 and 1200; a question gets nulls.
            for (int column = 9; column <= 12; ++column) {
                if (user) {
                    sqlite3_bind_null(message, column);
                } else {
                    sqlite3_bind_int64(message, column, 100 * column);
                }
            }
            // Both branches bind all three JSON columns, nulls included, because sqlite3_reset
            // keeps the bindings: a column left out would carry over the value of the row before.
            if (user) {
                sqlite3_bind_null(message, 13);
                sqlite3_bind_text(message, 14, attachmentsJson.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_null(message, 15);
            } else {
                sqlite3_bind_text(message, 13, sourcesJson.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_null(message, 14);
                sqlite3_bind_text(message, 15, knowledgeJson.c_str(), -1, SQLITE_STATIC);
            }
            check(sqlite3_step(message), bare);
            // The statement has to be reset before the next round can bind to it again.
            sqlite3_reset(message);
        }
        sqlite3_finalize(message);
        exec(bare, "COMMIT");
    }
    ~Fixture() {
        sqlite3_close_v2(bare);
        store.reset();
    }
};

// Returns the database for this pair of counts, building it on the first request and keeping it in
// a static map for later ones. BM_LoadChat and its two bare versions all ask for (1000, 1) and so
// read one file. The write benchmarks ask for (0, 2), a file that the listing benchmarks, with
// their 1,000 or 10,000 chats, do not share, so stored messages leave those untouched.
Fixture& fixture(int messages, int topics) {
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[{messages, topics}];
    if (!slot) {
        slot = std::make_unique<Fixture>(messages, topics);
    }
    return *slot;
}

// What a loaded chat of `count` messages holds: alternating user messages with two attachments
// and replies with five web sources and two knowledge excerpts.
void expectLoadedChat(std::size_t messages, std::size_t attachments, std::size_t sources,
                      std::size_t knowledge, std::int64_t count) {
    // Messages start with a user's, so an odd count has one user message more: 5 gives 2 replies
    // and 3 user messages. For 1,000 it is 500 of each, hence 1,000 attachments, 2,500 web sources
    // and 1,000 excerpts.
    const auto replies = std::size_t(count / 2);
    const auto users = std::size_t(count) - replies;
    expectResult(messages, std::size_t(count), "messages");
    expectResult(attachments, 2 * users, "attachments");
    expectResult(sources, 5 * replies, "web sources");
    expectResult(knowledge, 2 * replies, "knowledge sources");
}

void BM_LoadChat(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)), 1);
    std::vector<ChatMessage> messages;
    for (auto _ : state) {
        // Assigning over the last result frees it inside the timed loop, as the bare reads do too,
        // so both sides pay for releasing a chat as well as for loading it.
        messages = drive(f.store->messages(f.topicId));
        benchmark::DoNotOptimize(messages.data());
    }
    std::size_t attachments = 0, sources = 0, knowledge = 0;
    for (const ChatMessage& message : messages) {
        attachments += std::size_t(message.attachments.size());
        sources += std::size_t(message.searchSources.size());
        knowledge += std::size_t(message.knowledgeSources.size());
    }
    expectLoadedChat(messages.size(), attachments, sources, knowledge, state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadChatBare(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)), 1);
    std::vector<BareMessage> messages;
    for (auto _ : state) {
        // With false the JSON columns are not parsed, so only the number of messages is checked
        // below.
        messages = bareMessages(f.bare, f.topicId, false);
        benchmark::DoNotOptimize(messages.data());
    }
    expectResult(messages.size(), std::size_t(state.range(0)), "bare messages");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadChatBareDecoded(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)), 1);
    std::vector<BareMessage> messages;
    for (auto _ : state) {
        messages = bareMessages(f.bare, f.topicId, true);
        benchmark::DoNotOptimize(messages.data());
    }
    std::size_t attachments = 0, sources = 0, knowledge = 0;
    for (const BareMessage& message : messages) {
        // In a decoded message these fields are parsed arrays, so size() counts entries, not
        // characters.
        attachments += message.attachmentsJson.size();
        sources += message.sourcesJson.size();
        knowledge += message.knowledgeJson.size();
    }
    expectLoadedChat(messages.size(), attachments, sources, knowledge, state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ListChats(benchmark::State& state) {
    Fixture& f = fixture(0, int(state.range(0)));
    std::vector<ChatTopic> topics;
    for (auto _ : state) {
        topics = drive(f.store->topics());
        benchmark::DoNotOptimize(topics.data());
    }
    expectResult(topics.size(), std::size_t(state.range(0)), "chats");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ListChatsBare(benchmark::State& state) {
    Fixture& f = fixture(0, int(state.range(0)));
    std::size_t listed = 0;
    for (auto _ : state) {
        // Built anew in each iteration, so its release is timed as well; listed carries the count
        // out of the loop for the check.
        std::vector<BareTopic> topics;
        sqlite3_stmt* row = nullptr;
        // Prepared and finalized in each iteration, so compiling the query is part of this figure.
        // BM_StoreMessageBare, by contrast, prepares its statements once before its loop.
        check(sqlite3_prepare_v2(f.bare, bareSqlite::selectTopics, -1, &row, nullptr), f.bare);
        // An error ends this loop just as the last row does, so the count check below is what
        // shows a list that stopped early.
        while (sqlite3_step(row) == SQLITE_ROW) {
            topics.push_back(bareSqlite::bareTopic(row));
        }
        sqlite3_finalize(row);
        benchmark::DoNotOptimize(topics.data());
        listed = topics.size();
    }
    expectResult(listed, std::size_t(state.range(0)), "bare chats");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Both store into a chat of their own, so neither's rows slow the other's statements.
void BM_StoreMessage(benchmark::State& state) {
    Fixture& f = fixture(0, 2);
    // Repeats by hand the service row that the Fixture inserted, so the stored messages refer to
    // an existing id.
    ProviderConfig provider;
    provider.id = 1;
    provider.name = QStringLiteral("Work");
    provider.baseUrl = QStringLiteral("https://api.example.com/v1");
    provider.presetId = QStringLiteral("openai");
    const QString role = QStringLiteral("assistant");
    const QString content = QString::fromStdString(replyText);
    const QString model = QStringLiteral("model-x");
    qint64 first = 0, last = 0;
    for (auto _ : state) {
        NewMessageDetails details;
        details.totalMs = 900;
        details.outputTokens = 300;
        auto task = f.store->addMessage(1, role, content, model, provider, details);
        last = drive(std::move(task));
        // 0 stands for not set yet, as the ids start at 1. The first id is taken from this call
        // because earlier calls may have left messages in the same file.
        first = first == 0 ? last : first;
    }
    // The ids have to be consecutive: ids 5 to 14 over 10 iterations give 14 - 5 + 1 = 10. Any
    // other insert into messages during the loop would break this.
    expectResult(last - first + 1, qint64(state.iterations()), "stored message ids");
}

void BM_StoreMessageBare(benchmark::State& state) {
    Fixture& f = fixture(0, 2);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* touch = nullptr;
    check(sqlite3_prepare_v2(f.bare, insertMessage, -1, &insert, nullptr), f.bare);
    check(sqlite3_prepare_v2(f.bare, touchTopic, -1, &touch, nullptr), f.bare);
    std::int64_t now = 1'800'000'000'000;
    for (auto _ : state) {
        // Takes the write lock at once instead of at the first insert.
        exec(f.bare, "BEGIN IMMEDIATE");
        sqlite3_bind_int64(insert, 1, 2);
        sqlite3_bind_text(insert, 2, "assistant", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, replyText.c_str(), -1, SQLITE_STATIC);
        // Each message gets a new, later time, and the topic update below uses the same value.
        sqlite3_bind_int64(insert, 4, ++now);
        sqlite3_bind_int64(insert, 5, 1);
        sqlite3_bind_text(insert, 6, "Work", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 7, "openai", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 8, "model-x", -1, SQLITE_STATIC);
        // Columns 9 to 12 match the details given in BM_StoreMessage: 900 for the total time, 300
        // output tokens, and null for the other two.
        sqlite3_bind_null(insert, 9);
        sqlite3_bind_int64(insert, 10, 900);
        sqlite3_bind_null(insert, 11);
        sqlite3_bind_int64(insert, 12, 300);
        for (int column = 13; column <= 15; ++column) {
            sqlite3_bind_null(insert, column);
        }
        check(sqlite3_step(insert), f.bare);
        sqlite3_reset(insert);
        // sqlite3_changes reports on the latest finished insert, update or delete, so it has to be
        // asked before the topic update runs.
        expectTrue(sqlite3_changes(f.bare) == 1, "bare message stored");
        sqlite3_bind_int64(touch, 1, now);
        sqlite3_bind_int64(touch, 2, 2);
        check(sqlite3_step(touch), f.bare);
        sqlite3_reset(touch);
        exec(f.bare, "COMMIT");
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(touch);
}

} // namespace

// The CPU column is the whole process's (the database thread included): on a busy machine it
// compares the work done more steadily than the wall time.
BENCHMARK(BM_LoadChat)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_LoadChatBare)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_LoadChatBareDecoded)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
// Without MeasureProcessCPUTime the CPU column covers only the calling thread, here and in the
// three lines below. The store's work on its database thread is not in it, so the wall time is the
// figure to compare.
BENCHMARK(BM_ListChats)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ListChatsBare)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreMessage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreMessageBare)->Unit(benchmark::kMicrosecond)->UseRealTime();
