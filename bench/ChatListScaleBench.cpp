// The chat list's store reads at scale, 10,000 chats holding 1,000,000 messages: a settings read
// queued behind a history search that is then cancelled; the history search against a bare
// scan that reads every message's text and tests it in C++ (the floor of an unindexed search);
// and a second list load in a row against the bare chat-list statement alone, with the two
// cross-chat scans run bare as the cost of scanning at every load.
#include "core/ChatStore.h"
#include "core/ProjectKnowledge.h"
#include "support/BareChatList.h"
#include "support/BareSqlite.h"
#include "support/Check.h"
#include "support/Drive.h"

#include <QDir>
#include <QTemporaryDir>

#include <QCoroTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bareSqlite::BareTopic;
using bareSqlite::check;
using bareSqlite::exec;
using Clock = std::chrono::steady_clock;

// With messagesPerTopic this gives indexes 0 to 999,999. The counts the benchmarks check follow
// from these constants, so changing one changes the expected results, which the fixture counts as
// it inserts.
constexpr int topicCount = 10000;
constexpr int messagesPerTopic = 100;
// Smaller than messagesPerTopic, so any run of 100 consecutive indexes holds a multiple of 97 and
// every chat ends up with web sources; the first chat has two such messages, 0 and 97.
constexpr int sourcesEvery = 97;     // a message with web sources
constexpr int attachmentEvery = 193; // a message with an attachment
constexpr int needleEvery = 20011;   // a message holding the searched word
// The generated message text never contains this phrase, so a search for it that runs to its end
// has to return an empty list.
const QString absentQuery = QStringLiteral("no message holds this");
// Capitalised here but stored in lower case, so a hit depends on ignoring ASCII case. The
// underscore and the percent sign are wildcards to LIKE, while the bare scan compares them as
// plain characters.
const QString foundQuery = QStringLiteral("Quasar_50%");
const QString settingKey = QStringLiteral("app_skin");

const std::string sourcesJson =
    R"([{"title":"Result","url":"https://news.example.com/a","excerpt":"An excerpt."}])";
const std::string attachmentJson =
    R"([{"name":"photo.jpg","fileName":"0b6a3d4e-1f2a-4b3c-8d4e-5f6a7b8c9d0e.jpg",)"
    R"("mimeType":"image/jpeg","size":482133,"estimatedTokens":2048}])";

// The database shared by all the benchmarks, reached in two ways: through the store being measured
// and through a plain SQLite connection to the same file. The three counters are raised while the
// rows are inserted and serve as the expected results later.
struct Fixture {
    // Declared before the store because members are destroyed in reverse order: the store goes
    // first, and only then is the folder with its database removed.
    QTemporaryDir dir;
    std::unique_ptr<ChatStore> store;
    sqlite3* bare = nullptr;
    qint64 searched = 0; // chats with web sources
    qint64 files = 0;    // messages with an attachment
    qint64 needles = 0;  // messages holding foundQuery

    Fixture() {
        store = std::make_unique<ChatStore>(dir.path());
        // Run to completion before the plain connection opens. That connection is opened without
        // SQLITE_OPEN_CREATE and creates no tables, so the file and its schema must already come
        // from the store. The value is the one both settings benchmarks expect to read back.
        drive(store->saveSetting(settingKey, QStringLiteral("teal")));
        const QByteArray path = dir.filePath(QStringLiteral("databases/model_chat.db")).toUtf8();
        check(sqlite3_open_v2(path.constData(), &bare, SQLITE_OPEN_READWRITE, nullptr), bare);
        exec(bare, "PRAGMA foreign_keys = ON");
        // One transaction around all the inserts; without it each of the million rows would be
        // committed on its own.
        exec(bare, "BEGIN");
        sqlite3_stmt* topic = nullptr;
        sqlite3_stmt* message = nullptr;
        check(sqlite3_prepare_v2(bare,
                                 "INSERT INTO topics (title, model, updated_at, pinned_at) "
                                 "VALUES (?, 'model-x', ?, ?)",
                                 -1, &topic, nullptr),
              bare);
        check(sqlite3_prepare_v2(bare,
                                 "INSERT INTO messages (topic_id, role, content, created_at, "
                                 "search_sources, attachments) VALUES (?, ?, ?, ?, ?, ?)",
                                 -1, &message, nullptr),
              bare);
        // Matches no chat, as the row ids SQLite assigns start at 1, so the first message with
        // sources is always counted.
        qint64 searchedTopic = 0;
        int index = 0;
        for (int t = 0; t < topicCount; ++t) {
            bareSqlite::insertTopic(bare, topic, t);
            // Read before the message loop, because every message insert replaces the connection's
            // last row id.
            const qint64 topicId = sqlite3_last_insert_rowid(bare);
            // The index runs on across chats and is not reset with m, so the marked messages fall
            // at different places in different chats.
            for (int m = 0; m < messagesPerTopic; ++m, ++index) {
                std::string content = "Message " + std::to_string(index) +
                                      " of a long history, some words about the weather and "
                                      "the plans for the week ahead.";
                // Marks indexes 7, 20018, 40029 and so on up to 980546, which makes 50 messages.
                if (index % needleEvery == 7) {
                    content += " quasar_50% ";
                    ++needles;
                }
                sqlite3_bind_int64(message, 1, topicId);
                sqlite3_bind_text(message, 2, m % 2 ? "assistant" : "user", -1, SQLITE_STATIC);
                // SQLite takes its own copy here, since the string ends with this pass of the loop
                // while the binding outlives the reset. The role literals and the JSON strings
                // live longer than the statement, so they are bound without a copy.
                sqlite3_bind_text(message, 3, content.c_str(), -1, SQLITE_TRANSIENT);
                // Each message is one unit later than the one before, so no two share a creation
                // time and sorting by it is unambiguous.
                sqlite3_bind_int64(message, 4, 1'700'000'000'000 + index);
                if (index % sourcesEvery == 0) {
                    sqlite3_bind_text(message, 5, sourcesJson.c_str(), -1, SQLITE_STATIC);
                    // Counts chats rather than messages: index 97 belongs to the same chat as
                    // index 0 and adds nothing. Comparing with the last chat alone is enough
                    // because a chat's messages are inserted together.
                    if (searchedTopic != topicId) {
                        searchedTopic = topicId;
                        ++searched;
                    }
                } else {
                    // Resetting a statement keeps its bindings, so without this the sources of an
                    // earlier message would be stored again with this one.
                    sqlite3_bind_null(message, 5);
                }
                if (index % attachmentEvery == 0) {
                    sqlite3_bind_text(message, 6, attachmentJson.c_str(), -1, SQLITE_STATIC);
                    ++files;
                } else {
                    sqlite3_bind_null(message, 6);
                }
                check(sqlite3_step(message), bare);
                sqlite3_reset(message);
            }
        }
        sqlite3_finalize(topic);
        sqlite3_finalize(message);
        exec(bare, "COMMIT");
    }
    ~Fixture() { sqlite3_close_v2(bare); }
};

// Built on the first call and kept until the process exits. Every benchmark calls it before its
// timed loop, so filling the database is never part of a figure, and repeated runs reuse the same
// rows.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

double millisSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// A search over every message, a settings read issued 10 ms later and the search cancelled
// right after: the read's time from the cancel to its answer.
void settingsReadBehindACancelledSearch(benchmark::State& state) {
    Fixture& f = fixture();
    double worst = 0;
    double total = 0;
    for (auto _ : state) {
        // The coroutine reaches its captures through this lambda object, so the object has to stay
        // alive until drive returns.
        auto round = [&]() -> QCoro::Task<double> {
            DatabaseCancellation cancellation;
            auto search = f.store->searchHistory(absentQuery, std::nullopt, false, cancellation);
            co_await QCoro::sleepFor(10ms);
            auto read = f.store->setting(settingKey);
            // Taken before the cancel call, so the time that call needs is part of the wait.
            const auto cancelledAt = Clock::now();
            cancellation.cancel();
            const std::optional<QString> value = co_await std::move(read);
            const double waited = millisSince(cancelledAt, Clock::now());
            expectResult(value.value_or(QString()), QStringLiteral("teal"), "setting read");
            bool cancelled = false;
            try {
                // Awaited only after the wait was taken, so the search's own ending is not counted
                // in it. The exception is the expected outcome; a search that returned normally
                // would leave the flag false and fail the check.
                co_await std::move(search);
            } catch (const DatabaseCancelledException&) {
                cancelled = true;
            }
            expectTrue(cancelled, "the search ends cancelled");
            co_return waited;
        };
        const double waited = drive(round());
        worst = std::max(worst, waited);
        total += waited;
    }
    // This mean is the figure to read: the benchmark's own time covers the whole round, including
    // the 10 ms sleep and the end of the search.
    state.counters["read_after_cancel_ms"] = total / double(state.iterations());
    state.counters["worst_ms"] = worst;
}
BENCHMARK(settingsReadBehindACancelledSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same read behind the same search left to run: what it waited before searches could be
// cancelled.
void settingsReadBehindAFullSearch(benchmark::State& state) {
    Fixture& f = fixture();
    double total = 0;
    for (auto _ : state) {
        auto round = [&]() -> QCoro::Task<double> {
            auto search = f.store->searchHistory(absentQuery, std::nullopt, false);
            co_await QCoro::sleepFor(10ms);
            // Taken after the sleep, so the search's 10 ms head start is not counted as waiting.
            const auto issuedAt = Clock::now();
            const std::optional<QString> value = co_await f.store->setting(settingKey);
            const double waited = millisSince(issuedAt, Clock::now());
            expectResult(value.value_or(QString()), QStringLiteral("teal"), "setting read");
            expectResult((co_await std::move(search)).size(), std::size_t(0), "no hits");
            co_return waited;
        };
        total += drive(round());
    }
    state.counters["read_waited_ms"] = total / double(state.iterations());
}
BENCHMARK(settingsReadBehindAFullSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void searchHistory(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = drive(f.store->searchHistory(foundQuery, std::nullopt, false)).size();
    }
    // The store has to return one entry for each marked message, without dropping or repeating
    // one.
    expectResult(qint64(hits), f.needles, "history hits");
    state.counters["hits"] = double(hits);
}
BENCHMARK(searchHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

// ASCII letters in any case, as LIKE compares them.
bool containsIgnoringAsciiCase(std::string_view text, std::string_view needle) {
    // Bytes outside A to Z pass unchanged, including those of multi-byte UTF-8 characters.
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (needle.empty()) {
        return true;
    }
    // The sum keeps a text shorter than the needle from entering the loop; subtracting the sizes
    // instead would wrap around, as they are unsigned. In "a quasar_50% b" the search for
    // "Quasar_50%" fails at 0 and 1, then matches all ten characters from 2.
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && fold(text[i + j]) == fold(needle[j])) {
            ++j;
        }
        if (j == needle.size()) {
            return true;
        }
    }
    return false;
}

// Every message's text read and tested in C++: no statement does less for an unindexed search.
void bareScanHistory(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(f.bare, "SELECT id, topic_id, content FROM messages", -1, &statement,
                             nullptr),
          f.bare);
    const std::string needle = foundQuery.toStdString();
    qint64 hits = 0;
    for (auto _ : state) {
        // Cleared on each pass, so the check after the loop compares the hits of one scan and not
        // their sum.
        hits = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // Looks straight into SQLite's buffer, which stays valid until the next step, so no
            // text is copied before it is tested.
            const std::string_view text(
                reinterpret_cast<const char*>(sqlite3_column_text(statement, 2)),
                std::size_t(sqlite3_column_bytes(statement, 2)));
            hits += containsIgnoringAsciiCase(text, needle) ? 1 : 0;
        }
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    expectResult(hits, f.needles, "bare scan hits");
    state.counters["hits"] = double(hits);
}
BENCHMARK(bareScanHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chat list's load: chats, projects, services, watch chats and searched chats, one after
// another; measured on the second load in a row, nothing written between.
void listLoad(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<ChatTopic> topics;
    qsizetype searched = 0;
    // Each read is awaited before the next one starts, so a load takes the sum of the five. Only
    // the chats and the searched count are kept, for the checks after the loop.
    auto load = [&]() -> QCoro::Task<> {
        topics = co_await f.store->topics();
        co_await f.store->projects();
        co_await f.store->providers();
        co_await f.store->watchTopicIds();
        searched = (co_await f.store->searchedTopicIds()).size();
    };
    // An untimed load first, so that every timed one repeats a load with no write in between.
    drive(load());
    for (auto _ : state) {
        drive(load());
    }
    expectResult(qint64(topics.size()), qint64(topicCount), "listed chats");
    expectResult(qint64(searched), f.searched, "searched chats");
    // In the store's order as it comes: pinned first, then by last change, then newest id.
    const auto listOrder = [](const ChatTopic& a, const ChatTopic& b) {
        // Greater-than gives descending order on all three keys. With equal pin and change times,
        // ids 9 then 4 pass and 4 then 9 fail.
        return std::tuple(a.pinnedAt, a.updatedAt, a.id) >
               std::tuple(b.pinnedAt, b.updatedAt, b.id);
    };
    expectTrue(std::is_sorted(topics.begin(), topics.end(), listOrder), "chat list order");
}
// Processor time is taken for the whole process, so work done on threads other than the
// benchmark's own is counted too.
BENCHMARK(listLoad)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The chat-list statement with every column copied out into plain values, as the other bare
// reads do.
void bareListStatement(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(f.bare, bareSqlite::selectTopics, -1, &statement, nullptr), f.bare);
    std::vector<BareTopic> topics;
    for (auto _ : state) {
        // Keeps the vector's capacity, so passes after the first do not pay for growing it again.
        topics.clear();
        while (sqlite3_step(statement) == SQLITE_ROW) {
            topics.push_back(bareSqlite::bareTopic(statement));
        }
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    expectResult(qint64(topics.size()), qint64(topicCount), "bare listed chats");
}
BENCHMARK(bareListStatement)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void libraryFiles(benchmark::State& state) {
    Fixture& f = fixture();
    drive(f.store->libraryFiles());
    qsizetype files = 0;
    for (auto _ : state) {
        files = drive(f.store->libraryFiles()).size();
    }
    // Each marked message carries exactly one attachment, so the number of files equals the number
    // of messages, 5,182.
    expectResult(qint64(files), f.files, "library files");
}
BENCHMARK(libraryFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two cross-chat statements run bare: the cost each list load paid when they scanned.
qint64 bareCount(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    qint64 rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            // Fetches every column as text, so that the reading of the values is part of the cost
            // and not just the stepping through rows.
            benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
        }
        ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
}

void bareSearchedTopicsScan(benchmark::State& state) {
    Fixture& f = fixture();
    qint64 rows = 0;
    for (auto _ : state) {
        // DISTINCT yields one row for each chat, which is how the fixture counted them.
        rows = bareCount(f.bare, "SELECT DISTINCT topic_id FROM messages WHERE search_sources IS "
                                 "NOT NULL AND search_sources != '[]' AND search_sources != ''");
    }
    expectResult(rows, f.searched, "bare searched chats");
}
BENCHMARK(bareSearchedTopicsScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void bareLibraryScan(benchmark::State& state) {
    Fixture& f = fixture();
    qint64 rows = 0;
    for (auto _ : state) {
        rows = bareCount(f.bare,
                         "SELECT messages.id AS message_id, messages.topic_id AS topic_id, "
                         "messages.created_at AS created_at, messages.attachments AS attachments, "
                         "topics.title AS topic_title FROM messages JOIN topics ON topics.id = "
                         "messages.topic_id WHERE messages.attachments IS NOT NULL ORDER BY "
                         "messages.created_at DESC, messages.id DESC");
    }
    // The inner join drops nothing here, since every message was inserted under an existing chat.
    expectResult(rows, f.files, "bare library rows");
}
BENCHMARK(bareLibraryScan)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
