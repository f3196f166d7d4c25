// The tool executor against the bare work it stands on, in the same run and on the same file:
// a 200,000-unit project document read page by page through the tool against 25 reads of its
// content by id, and 1,000 dispatched calls on a short document against 1,000 direct calls of
// the tool's handler.
#include "agent/AgentStore.h"
#include "agent/AgentTask.h"
#include "agent/AgentToolExecutor.h"
#include "agent/AgentTools.h"
#include "core/ChatStore.h"
#include "support/Check.h"
#include "support/Drive.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Four benchmarks share one world, built on first use: a store in a temporary directory, a project
// with a long and a short document, and the task under which the tool is called. Each benchmark
// fetches the world before its timed loop, so set-up is never timed, and runs its coroutines to
// their results with drive. Results are checked after the loop, so only the last iteration's
// answer is compared. One pair measures reading the long document, the other the cost of going
// through execute.
constexpr qsizetype longDocumentUnits = 200000;
// 200,000 units in 25 pages makes 8,000 a page. The paged benchmark fails if the tool returns
// another number of pages, so this must change along with the tool's page size.
constexpr int pagesOfTheLongDocument = 25;
constexpr int dispatchedCalls = 1000;

// Member order matters: each of the first four is built from the one above it, and destruction
// runs in reverse, so the directory goes after the store that uses it.
struct AgentToolsWorld {
    QTemporaryDir dir;
    ChatStore store{dir.path()};
    AgentStore agents{store};
    AgentToolExecutor executor{agents, [] {}};
    QString longContent;
    qint64 longDocument = 0;
    qint64 shortDocument = 0;
    std::shared_ptr<AgentTask> task;

    AgentToolsWorld() {
        const qint64 project = drive(store.saveProject(QStringLiteral("P"), QString(), QString()));
        // 35 UTF-16 units but 39 bytes in UTF-8, so an offset counted in bytes would not give the
        // same pages. 5,715 copies make 200,025 units, of which the last 25 are cut off.
        const QString piece = QStringLiteral("Project notes with 数字 and figures. ");
        longContent.reserve(longDocumentUnits + piece.size());
        while (longContent.size() < longDocumentUnits) {
            longContent += piece;
        }
        longContent.truncate(longDocumentUnits); // no surrogates, so any cut is clean
        longDocument = drive(store.addKnowledge(project, QStringLiteral("long.md"), longContent));
        shortDocument = drive(store.addKnowledge(project, QStringLiteral("short.md"),
                                                 QStringLiteral("A short note.")));
        AgentTask::NewTask fields;
        fields.goal = QStringLiteral("Read");
        fields.model = QStringLiteral("m");
        fields.projectId = project;
        task = std::make_shared<AgentTask>(std::move(fields));
    }

    ModelToolCall readCall(qint64 document, qint64 offset) const {
        ModelToolCall call;
        call.id = QStringLiteral("call");
        call.name = QStringLiteral("read_project_document");
        call.arguments = Json{{"document_id", document}, {"offset", offset}};
        return call;
    }
};

AgentToolsWorld& world() {
    static AgentToolsWorld instance;
    return instance;
}

void bareReadsOfTheContent(benchmark::State& state) {
    AgentToolsWorld& w = world();
    auto job = [id = w.longDocument](SqliteConnection& c) {
        // A missing row gives an empty string, which then fails the comparison after the loop.
        return c.queryText("SELECT content FROM knowledge_documents WHERE id = ?", id)
            .value_or(QString());
    };
    QString content;
    for (auto _ : state) {
        // Each read fetches the whole content, not a page of it; only the number of reads matches
        // the paged benchmark.
        for (int read = 0; read < pagesOfTheLongDocument; ++read) {
            content = drive(w.store.run(job));
        }
    }
    expectTrue(content == w.longContent, "the content read");
}
BENCHMARK(bareReadsOfTheContent)->Unit(benchmark::kMillisecond);

void readTheDocumentPageByPage(benchmark::State& state) {
    AgentToolsWorld& w = world();
    std::vector<Json> pages;
    // clear() keeps the capacity, so the vector does not grow again in later iterations.
    pages.reserve(pagesOfTheLongDocument + 1);
    for (auto _ : state) {
        pages.clear();
        Json next = 0;
        // The tool's own next_offset drives the loop: it starts at 0, and null after the last page
        // ends it before get would be asked for a number.
        while (!next.is_null()) {
            pages.push_back(drive(
                w.executor.execute(w.task, w.readCall(w.longDocument, next.get<qint64>()), 0)));
            next = pages.back().at("next_offset");
        }
    }
    QString joined;
    for (const Json& page : pages) {
        joined += json::toQString(page.at("text").get<std::string>());
    }
    expectResult(pages.size(), std::size_t(pagesOfTheLongDocument), "pages");
    expectTrue(joined == w.longContent, "the pages joined give the document");
}
BENCHMARK(readTheDocumentPageByPage)->Unit(benchmark::kMillisecond);

// The whole object is compared, so a field added to the tool's answer fails both short-document
// benchmarks. next_offset is null because the note fits on one page.
const Json& expectedShortPage() {
    static const Json page = [] {
        Json expected = Json::object();
        expected["label"] = json::toStd(QStringLiteral("D%1@0").arg(world().shortDocument));
        expected["name"] = "short.md";
        expected["text"] = "A short note.";
        expected["next_offset"] = nullptr;
        return expected;
    }();
    return page;
}

void directHandlerCalls(benchmark::State& state) {
    AgentToolsWorld& w = world();
    // A pointer to a member of the executor, looked up once outside the loop so that finding the
    // tool by name is not timed.
    const AgentToolDefinition::Handler handler =
        agentTool(QStringLiteral("read_project_document"))->handler;
    const Json arguments = w.readCall(w.shortDocument, 0).arguments;
    Json last;
    for (auto _ : state) {
        for (int call = 0; call < dispatchedCalls; ++call) {
            last = drive((w.executor.*handler)(w.task, arguments, 0));
        }
    }
    expectTrue(last == expectedShortPage(), "the last page");
}
// An iteration is 1,000 calls, so the milliseconds reported read as microseconds per call.
BENCHMARK(directHandlerCalls)->Unit(benchmark::kMillisecond);

void dispatchedExecuteCalls(benchmark::State& state) {
    AgentToolsWorld& w = world();
    // Built once, so the loop times dispatch and handler but not the making of the call.
    const ModelToolCall call = w.readCall(w.shortDocument, 0);
    Json last;
    for (auto _ : state) {
        for (int made = 0; made < dispatchedCalls; ++made) {
            last = drive(w.executor.execute(w.task, call, 0));
        }
    }
    expectTrue(last == expectedShortPage(), "the last page");
}
BENCHMARK(dispatchedExecuteCalls)->Unit(benchmark::kMillisecond);

} // namespace
