// Project store operations against the same work done through the bare SQLite C API in the same
// run, on the same database file: the history search over 100,000 messages (about 50 MB of
// text), keyword retrieval of a 32-term query in projects of 10, 25 and 50 documents of 200,000
// characters (the last one at capacity) against the term-by-term ranking statement, whose rows
// every retrieval result is checked against, and adding one 200,000-character document.
#include "core/ChatStore.h"
#include "core/ProjectKnowledge.h"
#include "support/BareSqlite.h"
#include "support/ChatRows.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/KnowledgeRankingStatement.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// With messagesPerTopic this sets historyHits. At 200,000 messages it would be 200, while the bare
// search stops at its LIMIT of 100 and its check would fail.
constexpr int topicCount = 1000;
constexpr int messagesPerTopic = 100;
constexpr int messageUnits = 500;
constexpr qsizetype documentUnits = 200000;
// The retrieval benchmarks take an index into this array, not a count, so their DenseRange(0, 2)
// has to change along with its length.
const std::array<int, 3> documentCounts{10, 25, 50};

// Order matters: the first 32 entries are ASCII and the last 8 are CJK, and randomDocument draws
// from the first 32 only.
const char* const vocabulary[] = {
    "model",  "context", "window",  "token",    "reply",  "stream", "project", "memory",
    "search", "result",  "answer",  "question", "server", "client", "request", "cache",
    "index",  "vector",  "keyword", "summary",  "title",  "prompt", "service", "timeout",
    "buffer", "thread",  "queue",   "signal",   "widget", "layout", "palette", "theme",
    "知识",   "检索",    "缓存",    "模型",     "上下文", "回答",   "问题",    "项目"};

QString randomText(QRandomGenerator& random, qsizetype units) {
    QString text;
    // The loop can overshoot by at most one word and its separator: from units - 1, the longest
    // word of 8 and a space reach units + 8, so 16 spare units avoid a reallocation.
    text.reserve(units + 16);
    while (text.size() < units) {
        text += QString::fromUtf8(vocabulary[random.bounded(int(std::size(vocabulary)))]);
        text += random.bounded(12) == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    // Cuts to the exact length, perhaps inside the last word. No character here needs a surrogate
    // pair, so the cut cannot split one.
    text.truncate(units);
    return text;
}

// A document of 200,000 units, ASCII words with a CJK phrase now and then, small enough that 50
// of them fit a project's byte capacity.
QString randomDocument(QRandomGenerator& random) {
    QString text;
    text.reserve(documentUnits + 16);
    while (text.size() < documentUnits) {
        // With words of about 6 letters a document has some 28,000 of them, so about 70 phrases.
        // Each phrase is 4 units but 12 bytes in UTF-8, which brings the document to roughly
        // 200,600 bytes.
        text += random.bounded(400) == 0 ? QString::fromUtf8("知识检索")
                                         : QString::fromUtf8(vocabulary[random.bounded(32)]);
        text += random.bounded(12) == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    text.truncate(documentUnits);
    return text;
}

// The fixture database, built once: chats and messages, and one project per document count.
struct Fixture {
    // Declared first so that it is destroyed last: the destructor body closes the bare connection,
    // then the store goes, and only then is the folder with the database removed.
    QTemporaryDir dir;
    std::unique_ptr<ChatStore> store;
    sqlite3* bare = nullptr;
    // Project ids in the order of documentCounts, so one index serves both.
    std::vector<qint64> knowledgeProjects;
    qint64 addProject = 0;
    QString document;

    Fixture() {
        store = std::make_unique<ChatStore>(dir.path());
        // A fixed seed gives the same database in every run. Messages and documents draw from the
        // one generator, so changing the number or length of messages also changes the documents
        // after them.
        QRandomGenerator random(42);
        std::vector<QString> messages;
        messages.reserve(topicCount * messagesPerTopic);
        for (int i = 0; i < topicCount * messagesPerTopic; ++i) {
            QString text = randomText(random, messageUnits);
            // True for 500, 1500 and so on up to 99,500. With 100 messages to a topic these are
            // the first messages of topics 5, 15, ... 995, so no topic has two hits.
            if (i % 1000 == 500) {
                // The inserted text is exactly 12 units long, spaces included, so the message
                // keeps its 500 units.
                text.replace(200, 12, QStringLiteral(" quasar_50% "));
            }
            messages.push_back(std::move(text));
        }
        auto fill = [&messages](SqliteConnection& c) {
            // All the rows go in under one transaction; the callback hands out references into
            // messages, which therefore has to stay alive until the transaction ends.
            insertChats(c, topicCount, messagesPerTopic,
                        [&messages](int t, int m) -> const QString& {
                            // Topic 5, message 0 maps to index 500, the first message that holds
                            // the query.
                            return messages[std::size_t(t * messagesPerTopic + m)];
                        });
        };
        drive(store->transaction(fill));

        for (const int count : documentCounts) {
            const qint64 project = drive(
                store->saveProject(QStringLiteral("Docs %1").arg(count), QString(), QString()));
            for (int d = 0; d < count; ++d) {
                drive(store->addKnowledge(project, QStringLiteral("Document %1").arg(d),
                                          randomDocument(random)));
            }
            knowledgeProjects.push_back(project);
        }
        addProject = drive(store->saveProject(QStringLiteral("Adds"), QString(), QString()));
        document = randomDocument(random);

        // Has to name the file the store itself created under dir, since both sides are to work on
        // the same data.
        const QByteArray path =
            QDir(dir.path()).filePath(QStringLiteral("databases/model_chat.db")).toUtf8();
        // Opened without SQLITE_OPEN_CREATE, so a wrong path fails here instead of yielding an
        // empty database. SQLITE_OPEN_NOMUTEX leaves out the connection's own locking, so only one
        // thread at a time may use it; here that is the benchmark thread.
        bareSqlite::check(sqlite3_open_v2(path.constData(), &bare,
                                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
                          bare);
        // Both settings belong to a connection, not to the file, so this one has to set them for
        // itself. FULL makes a commit wait for the disk, which is part of what bareAddKnowledge
        // measures.
        bareSqlite::exec(bare, "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL");
    }
    ~Fixture() { sqlite3_close_v2(bare); }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Both "_" and "%" are wildcards in LIKE, so finding this as plain text depends on the pattern
// being escaped.
const QString historyQuery = QStringLiteral("quasar_50%");
// One message in a thousand holds the query: 100 of the 100,000, all within the limit.
constexpr int historyHits = topicCount * messagesPerTopic / 1000;
// 32 terms, the most a query gives: 28 words of the documents, three CJK pairs and one word
// found nowhere.
const QString knowledgeQuery = QString::fromUtf8(
    "How does the model keep context, window, token, reply and stream for the project memory? "
    "search result answer question server client request cache index vector keyword summary "
    "title prompt service timeout buffer thread 知识检索 nowhere");

// Steps a prepared bare statement to its end, reading every column as the store does.
qint64 drain(sqlite3_stmt* statement) {
    qint64 rows = 0;
    // Any code other than SQLITE_ROW ends the loop, an error as well as the normal end, so the
    // callers compare the returned count with the one they expect.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const int columns = sqlite3_column_count(statement);
        for (int i = 0; i < columns; ++i) {
            // Text is asked for before its length, so that the length is that of the UTF-8 form.
            benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
            benchmark::DoNotOptimize(sqlite3_column_bytes(statement, i));
        }
        ++rows;
    }
    // Without the reset the next iteration could not bind again: SQLite refuses to bind to a
    // statement that has been stepped and not reset.
    sqlite3_reset(statement);
    return rows;
}

void searchHistory(benchmark::State& state) {
    Fixture& f = fixture();
    qsizetype hits = 0;
    for (auto _ : state) {
        hits = qsizetype(drive(f.store->searchHistory(historyQuery, std::nullopt, false)).size());
    }
    expectResult(hits, qsizetype(historyHits), "history hits");
    state.counters["hits"] = double(hits);
}
// Measured in wall time, because the store works on its own database thread and the CPU time of
// the benchmark thread would miss it.
BENCHMARK(searchHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

void bareSearchHistory(benchmark::State& state) {
    Fixture& f = fixture();
    // The LEFT JOIN gives a topic one row per matching message, or a single row with null match
    // columns when none matches. The WHERE then drops topics where neither the title nor a message
    // matched. The order is by topic first, then newest message id.
    const char* sql =
        "SELECT t.*, m.id AS match_id, m.content AS match_content FROM topics t LEFT JOIN "
        "messages m ON m.topic_id = t.id AND m.content LIKE ? ESCAPE '\\' WHERE (t.title LIKE ? "
        "ESCAPE '\\' OR m.id IS NOT NULL) ORDER BY t.pinned_at DESC, t.updated_at DESC, t.id "
        "DESC, m.id DESC LIMIT 100";
    sqlite3_stmt* statement = nullptr;
    bareSqlite::check(sqlite3_prepare_v2(f.bare, sql, -1, &statement, nullptr), f.bare);
    // Encoded once before the loop and kept until after it: SQLITE_STATIC tells SQLite to use
    // these bytes without copying them.
    const QByteArray pattern = historyLikePattern(historyQuery).toUtf8();
    qint64 hits = 0;
    for (auto _ : state) {
        sqlite3_bind_text(statement, 1, pattern.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, pattern.constData(), -1, SQLITE_STATIC);
        hits = drain(statement);
    }
    sqlite3_finalize(statement);
    expectResult(hits, qint64(historyHits), "bare history rows");
    state.counters["hits"] = double(hits);
}
BENCHMARK(bareSearchHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts a project's windows over the bare connection. The result is the N of the complexity fits,
// since ranking has to look at windows rather than documents.
qint64 chunkCount(Fixture& f, qint64 project) {
    sqlite3_stmt* statement = nullptr;
    bareSqlite::check(
        sqlite3_prepare_v2(f.bare,
                           "SELECT COUNT(*) FROM knowledge_chunks c JOIN knowledge_documents d ON "
                           "d.id = c.document_id WHERE d.project_id = ?",
                           -1, &statement, nullptr),
        f.bare);
    sqlite3_bind_int64(statement, 1, project);
    // A COUNT without GROUP BY yields exactly one row, so a single step is enough.
    bareSqlite::check(sqlite3_step(statement), f.bare);
    const qint64 count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

using RankedRows = std::vector<std::tuple<qint64, QString, qint64, QString>>;

// Turns windows into tuples that compare with ==. The order is kept, so a comparison also fails
// when the same rows come in a different rank order.
RankedRows rowsOf(const std::vector<KnowledgeWindow>& windows) {
    RankedRows rows;
    for (const KnowledgeWindow& window : windows) {
        rows.emplace_back(window.documentId, window.name, window.position, window.text);
    }
    return rows;
}

// What the ranking statement returns for the query in each project, read once on the store's
// connection; every retrieval benchmark checks its result against it.
const RankedRows& expectedRanking(std::size_t projectIndex) {
    // Filled on demand, one entry per project. References into a std::map stay valid when other
    // entries are added, so returning one is sound.
    static std::map<std::size_t, RankedRows> cache;
    auto found = cache.find(projectIndex);
    if (found == cache.end()) {
        Fixture& f = fixture();
        const qint64 project = f.knowledgeProjects[projectIndex];
        const QStringList terms = knowledgeTerms(knowledgeQuery);
        // The query has to yield all 32 terms; with fewer, the timings would no longer stand for
        // the largest query.
        expectResult(terms.size(), qsizetype(32), "query terms");
        // Captures by value, because the job runs on the store's thread.
        auto job = [project, terms](SqliteConnection& connection) {
            return rowsOf(rankKnowledgeByStatement(connection, project, terms));
        };
        RankedRows rows = drive(f.store->run(job));
        // Requires a full result, so that the comparisons cover as many rows as the ranking may
        // return.
        expectResult(rows.size(), std::size_t(knowledgeLimits::rankedRows), "ranked rows");
        found = cache.emplace(projectIndex, std::move(rows)).first;
    }
    return found->second;
}

// Works out how many excerpts retrieveKnowledge should return: it prices each row of the
// statement's ranking by its text and document name, then counts those that pickWithinBudget takes
// under the default budget.
qsizetype expectedExcerpts(std::size_t projectIndex) {
    std::vector<qint64> costs;
    for (const auto& [document, name, position, text] : expectedRanking(projectIndex)) {
        costs.push_back(knowledgeExcerptCost(text, name));
    }
    return qsizetype(pickWithinBudget(costs, knowledgeLimits::defaultTokenBudget).size());
}

qint64 chunkCountOf(Fixture& f, qint64 document) {
    sqlite3_stmt* statement = nullptr;
    bareSqlite::check(
        sqlite3_prepare_v2(f.bare, "SELECT COUNT(*) FROM knowledge_chunks WHERE document_id = ?",
                           -1, &statement, nullptr),
        f.bare);
    sqlite3_bind_int64(statement, 1, document);
    bareSqlite::check(sqlite3_step(statement), f.bare);
    const qint64 count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

void retrieveKnowledge(benchmark::State& state) {
    Fixture& f = fixture();
    const auto index = std::size_t(state.range(0));
    const qint64 project = f.knowledgeProjects[index];
    qsizetype excerpts = 0;
    for (auto _ : state) {
        excerpts = drive(f.store->retrieveKnowledge(project, knowledgeQuery)).size();
    }
    // The expected value is worked out after the loop, so a first run of the slow ranking
    // statement is not timed.
    expectResult(excerpts, expectedExcerpts(index), "excerpts");
    state.counters["excerpts"] = double(excerpts);
    state.counters["chunks"] = double(chunkCount(f, project));
    // N is the number of windows, so the linear fit gives the time per window across the three
    // projects.
    state.SetComplexityN(chunkCount(f, project));
}
BENCHMARK(retrieveKnowledge)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Complexity(benchmark::oN);

// The store's ranking through the store's database thread, checked row for row against the
// statement.
void rankKnowledgeInStore(benchmark::State& state) {
    Fixture& f = fixture();
    const auto index = std::size_t(state.range(0));
    const qint64 project = f.knowledgeProjects[index];
    // Split before the loop, so only the ranking is timed; retrieveKnowledge is given the raw
    // query instead.
    const QStringList terms = knowledgeTerms(knowledgeQuery);
    std::vector<KnowledgeWindow> ranked;
    for (auto _ : state) {
        auto job = [project, terms](SqliteConnection& connection) {
            return rankKnowledge(connection, project, terms);
        };
        ranked = drive(f.store->run(job));
    }
    // Only the result of the last iteration is compared, outside the timing.
    expectTrue(rowsOf(ranked) == expectedRanking(index), "one-pass ranking equals the statement");
    state.counters["rows"] = double(ranked.size());
    state.counters["terms"] = double(terms.size());
    state.SetComplexityN(chunkCount(f, project));
}
BENCHMARK(rankKnowledgeInStore)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Complexity(benchmark::oN);

// The ranking statement run bare on the same file: every window lower-cased and searched once
// per term in the filter and again in the score.
void bareRetrieveKnowledge(benchmark::State& state) {
    Fixture& f = fixture();
    const auto index = std::size_t(state.range(0));
    const qint64 project = f.knowledgeProjects[index];
    const QStringList terms = knowledgeTerms(knowledgeQuery);
    // Holds the encoded terms for the whole run, since the statement is bound to these bytes
    // without a copy.
    std::vector<QByteArray> utf8;
    for (const QString& term : terms) {
        utf8.push_back(term.toUtf8());
    }
    // The SQL text depends on the number of terms, so it is built for this query and prepared
    // once.
    const std::string sql = knowledgeRankingStatement(terms.size());
    sqlite3_stmt* statement = nullptr;
    bareSqlite::check(sqlite3_prepare_v2(f.bare, sql.c_str(), -1, &statement, nullptr), f.bare);
    qint64 rows = 0;
    for (auto _ : state) {
        // Parameters count from 1: the project is 1, the 32 terms are 2 to 33, and the second
        // round binds the same terms again as 34 to 65.
        int parameter = 0;
        sqlite3_bind_int64(statement, ++parameter, project);
        for (int round = 0; round < 2; ++round) {
            for (const QByteArray& term : utf8) {
                sqlite3_bind_text(statement, ++parameter, term.constData(), -1, SQLITE_STATIC);
            }
        }
        rows = drain(statement);
    }
    sqlite3_finalize(statement);
    expectResult(rows, qint64(expectedRanking(index).size()), "bare ranked rows");
    state.counters["rows"] = double(rows);
    state.counters["terms"] = double(terms.size());
    state.SetComplexityN(chunkCount(f, project));
}
BENCHMARK(bareRetrieveKnowledge)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Complexity(benchmark::oN);

// Each added document is deleted again outside the timing, so the project never fills.
void addKnowledge(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const qint64 id =
            drive(f.store->addKnowledge(f.addProject, QStringLiteral("Added"), f.document));
        state.PauseTiming();
        expectTrue(id > 0, "added document");
        drive(f.store->deleteKnowledge(id));
        state.ResumeTiming();
    }
    // Cuts the document once more just to report how many windows each add had to write.
    state.counters["chunks"] = double(knowledgeChunks(f.document).size());
}
BENCHMARK(addKnowledge)->Unit(benchmark::kMillisecond)->UseRealTime();

// The document row and its windows inserted in one transaction from ready UTF-8.
void bareAddKnowledge(benchmark::State& state) {
    Fixture& f = fixture();
    // The encoding and the cutting into windows are done before the loop, so the baseline times
    // SQLite's inserts alone, while the store's addKnowledge starts from the plain document.
    const QByteArray content = f.document.toUtf8();
    std::vector<QByteArray> windows;
    for (const QString& window : knowledgeChunks(f.document)) {
        windows.push_back(window.toUtf8());
    }
    sqlite3_stmt* document = nullptr;
    sqlite3_stmt* chunk = nullptr;
    bareSqlite::check(sqlite3_prepare_v2(
                          f.bare,
                          "INSERT INTO knowledge_documents (project_id, name, content, characters, "
                          "bytes) VALUES (?, ?, ?, ?, ?)",
                          -1, &document, nullptr),
                      f.bare);
    bareSqlite::check(
        sqlite3_prepare_v2(
            f.bare,
            "INSERT INTO knowledge_chunks (document_id, position, content) VALUES (?, "
            "?, ?)",
            -1, &chunk, nullptr),
        f.bare);
    for (auto _ : state) {
        // Takes the write lock at once rather than at the first insert.
        bareSqlite::exec(f.bare, "BEGIN IMMEDIATE");
        sqlite3_bind_int64(document, 1, f.addProject);
        sqlite3_bind_text(document, 2, "Added", -1, SQLITE_STATIC);
        sqlite3_bind_text(document, 3, content.constData(), int(content.size()), SQLITE_STATIC);
        // This is the size in UTF-16 units, 200,000, while the next column takes the larger UTF-8
        // size.
        sqlite3_bind_int64(document, 4, f.document.size());
        sqlite3_bind_int64(document, 5, content.size());
        bareSqlite::check(sqlite3_step(document), f.bare);
        sqlite3_reset(document);
        // Has to be read before the windows are inserted, because each of those inserts changes
        // the connection's last row id.
        const qint64 id = sqlite3_last_insert_rowid(f.bare);
        for (std::size_t i = 0; i < windows.size(); ++i) {
            sqlite3_bind_int64(chunk, 1, id);
            sqlite3_bind_int64(chunk, 2, qint64(i));
            sqlite3_bind_text(chunk, 3, windows[i].constData(), int(windows[i].size()),
                              SQLITE_STATIC);
            bareSqlite::check(sqlite3_step(chunk), f.bare);
            // Each window reuses the one prepared statement, which must be reset before its next
            // binding.
            sqlite3_reset(chunk);
        }
        // Inside the timing on purpose: flushing the transaction to disk is part of the cost of
        // adding a document.
        bareSqlite::exec(f.bare, "COMMIT");
        state.PauseTiming();
        // Confirms that the new document has one stored row per window before it is deleted, all
        // with the clock paused.
        expectResult(chunkCountOf(f, id), qint64(windows.size()), "bare added windows");
        const std::string remove =
            "DELETE FROM knowledge_documents WHERE id = " + std::to_string(id);
        bareSqlite::exec(f.bare, remove.c_str());
        state.ResumeTiming();
    }
    sqlite3_finalize(document);
    sqlite3_finalize(chunk);
}
BENCHMARK(bareAddKnowledge)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    fixture(); // built before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
