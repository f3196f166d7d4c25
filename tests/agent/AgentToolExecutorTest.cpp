/*
 * Drives the executor's tools through real store data and a loopback HTTPS server, then compares
 * the returned JSON, the task's sources and artifacts, and the requests the server saw. A call
 * goes through runTool, which waits for it and turns a thrown AppException into text; the first
 * fixture wraps that in a check that a failed call left the task unchanged. One check object is
 * shared with the executor for a whole test, so a test that wants a stop at a certain check must
 * reset the counter first. Stalled replies combined with a polling timer let a test cancel or
 * destroy the executor while a call is in flight.
 */
#include "agent/AgentToolExecutor.h"

#include "agent/AgentStore.h"
#include "agent/AgentTask.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "search/SearchClient.h"
#include "support/AgentStoreFixture.h"
#include "support/Async.h"
#include "support/FakeResolver.h"
#include "support/FakeSecretStore.h"
#include "support/KeychainChatStore.h"
#include "support/LoopbackAddressPolicy.h"
#include "support/LoopbackServer.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using testsupport::LoopbackServer;
using testsupport::Reply;
using testsupport::u;

namespace {

// What a call ended with: its result or the text of its failure.
struct ToolOutcome {
    // After runTool returns, exactly one of the two is set. An exception that is not an
    // AppException leaves runTool instead of being stored here, so it fails the test.
    std::optional<Json> result;
    std::optional<QString> failure;

    std::string describe() const {
        // Relies on one of the two being set, because failure is dereferenced without a check when
        // there is no result.
        return result ? result->dump() : "failure: " + failure->toStdString();
    }
};

// Starts one call under a fixed call id and waits for its end. The step matters to tools that name
// things after it, such as save_artifact, and argumentError stands in for arguments that could not
// be used as sent.
ToolOutcome runTool(AgentToolExecutor& executor, const std::shared_ptr<AgentTask>& task,
                    const char* name, Json arguments, qint64 step = 0, bool argumentError = false) {
    ModelToolCall call;
    call.id = QStringLiteral("call-1");
    call.name = QString::fromLatin1(name);
    call.arguments = std::move(arguments);
    call.argumentError = argumentError;
    ToolOutcome outcome;
    try {
        // Both starting the call and waiting for it are inside the try, so a refusal thrown at
        // once and one delivered through the awaited value end up in the same place.
        outcome.result = await(executor.execute(task, call, step));
    } catch (const AppException& error) {
        outcome.failure = error.message();
    }
    return outcome;
}

// The loopback HTTPS server behind both kinds of client: the search service at /search and web
// pages as https://api.test/<path>.
struct ToolLoopback {
    // Has to stay the first member: the policy below is initialised from this server's port, and
    // members are built in order of declaration.
    LoopbackServer server{LoopbackServer::Https};
    // Maps the name api.test to the loopback address, so tests can use ordinary looking host names
    // while the connection stays on this machine.
    std::shared_ptr<testsupport::FakeResolver> resolver = [] {
        auto r = std::make_shared<testsupport::FakeResolver>();
        r->add(QStringLiteral("api.test"), {QHostAddress("127.0.0.1")});
        return r;
    }();
    std::shared_ptr<testsupport::LoopbackAddressPolicy> policy =
        std::make_shared<testsupport::LoopbackAddressPolicy>(server.port());

    // Builds the two factories the executor uses to make a client for a call. Both trust the
    // loopback server's CA certificate, without which the TLS handshake with it would fail. The
    // page reader's factory holds shared copies of the resolver and policy rather than a pointer
    // to this object.
    AgentToolClients clients() const {
        AgentToolClients made;
        made.searchClient = [](SearchProviderConfig config, QString key) {
            SearchClientOptions options;
            options.http.caCertificatesPem = LoopbackServer::caCertificatePem();
            return std::make_unique<SearchClient>(std::move(config), std::move(key), options);
        };
        made.webReader = [resolver = resolver, policy = policy] {
            agentWeb::AgentWebReaderOptions options;
            options.resolver = resolver;
            options.addresses = policy;
            options.client.caCertificatesPem = LoopbackServer::caCertificatePem();
            return std::make_unique<agentWeb::AgentWebReader>(std::move(options));
        };
        return made;
    }

    // Describes the search service with the loopback server's own URL as endpoint. The id is also
    // what names its key among the stored secrets, which one test uses to remove the key alone.
    SearchProviderConfig service() const {
        SearchProviderConfig config;
        config.id = QStringLiteral("s1");
        config.name = QStringLiteral("Search");
        config.service = SearchService::tavily;
        config.endpoint = QString::fromLatin1(server.url("/search"));
        return config;
    }
};

// The run's check: counts its calls and throws the stop error at the chosen one.
struct ToolCheck {
    // Counts on across calls of the executor, so a test sets it back to 0 before choosing a new
    // stopAt.
    int calls = 0;
    int stopAt = 0; // 0: never

    std::function<void()> function() {
        // The function keeps a pointer to this object: it must outlive the executor and stay where
        // it is, and a stopAt changed after the executor was built still takes effect.
        return [this] {
            // The count rises before the comparison. With stopAt 3 the first two checks pass and
            // the third throws; a fourth would pass again. As the first value compared is 1, a
            // stopAt of 0 matches none of them.
            if (++calls == stopAt) {
                throw StateError(QStringLiteral("i18n.agent_paused"));
            }
        };
    }
};

// The length is in UTF-16 units, the same measure as the limits that the tests probe with it.
QString repeated(char letter, qsizetype units) {
    return QString(units, QLatin1Char(letter));
}

Json jsonOf(const char* text) {
    return Json::parse(text);
}

const QString toolEmoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units

// Runs the tools against the fixture's store with a fake secret store, so these tests need no
// keychain. The base classes are built before the members, which is why the executor below can be
// initialised from the inherited agents.
class AgentToolExecutorTest : public ::testing::Test, public AgentStoreFixture {
protected:
    // The body runs after the members are initialised, so the secret store already exists when it
    // is handed over. Project B exists to hold documents that a task of project A must not reach.
    AgentToolExecutorTest() {
        store().setSecretStore(secrets);
        projectA = project(u("A"));
        projectB = project(u("B"));
    }

    // Adds a document, waits until it is stored and returns its id, which the tools take as
    // document_id.
    qint64 document(qint64 projectId, const QString& name, const QString& text) {
        return await(store().addKnowledge(projectId, name, text));
    }

    // The call's outcome, checked to have left the task's lists as they were when it failed.
    ToolOutcome call(const std::shared_ptr<AgentTask>& task, const char* name, Json arguments,
                     qint64 step = 0, bool argumentError = false) {
        // The whole task is compared as JSON text, so a change to a field other than sources or
        // artifacts is caught as well.
        const std::string before = task->toJson().dump();
        ToolOutcome outcome =
            runTool(executor, task, name, std::move(arguments), step, argumentError);
        // A successful call is not compared, since adding sources or artifacts is its purpose.
        if (outcome.failure) {
            EXPECT_EQ(task->toJson().dump(), before) << name << " changed the task on failure";
        }
        return outcome;
    }

    // The order of these members counts: the executor is initialised from the check and the
    // loopback, so both come before it. Destruction runs in reverse, so the executor goes before
    // the check it points to.
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    ToolLoopback loopback;
    ToolCheck check;
    AgentToolExecutor executor{agents, check.function(), loopback.clients()};
    qint64 projectA = 0;
    qint64 projectB = 0;
};

// The search cases keep their key in the real Secret Service.
class AgentToolSearchTest : public KeychainChatStoreTest {
protected:
    // Switches search on for each of these tests but saves no service, which leaves the
    // unconfigured state open to the test that needs it.
    void SetUp() override {
        KeychainChatStoreTest::SetUp();
        // A skip in the base's SetUp ends only that function, so without this return the lines
        // below would still run on a skipped test.
        if (IsSkipped()) {
            return;
        }
        await(temp.store->saveSetting(QString(settingsKeys::searchEnabled), u("1")));
    }

    // Saves the service together with its key. The key text comes back in the authorization header
    // that a test looks for.
    void configureSearch() {
        await(temp.store->saveSearchProvider(loopback.service(), u("search-key-1")));
    }

    // Goes to runTool directly, so nothing compares the task before and after; tests that expect a
    // failure look at the sources themselves.
    ToolOutcome search(const char* query = "weather") {
        return runTool(executor, task, "search_web", Json{{"query", query}});
    }

    ToolLoopback loopback;
    ToolCheck check;
    // Bound to the store while the fixture is being constructed, which is before SetUp, so the
    // base must have the store ready by then.
    AgentStore agents{*temp.store};
    AgentToolExecutor executor{agents, check.function(), loopback.clients()};
    // One task without a project serves all searches of a test, so sources pile up across calls.
    // The tests on repeated results depend on that.
    std::shared_ptr<AgentTask> task = std::make_shared<AgentTask>(AgentTask::NewTask{
        .endpoint = {}, .goal = u("goal"), .model = u("m"), .projectId = std::nullopt});
};

// The second result carries no published_date, which shows that the entry made from it leaves
// publishedAt out instead of storing an empty one.
const char* const toolSearchAnswer =
    R"({"results":[)"
    R"({"url":"https://api.test/a","title":"A","content":"first","published_date":"2026-01-02"},)"
    R"({"url":"https://b.example/","title":"B","content":"second"}]})";

} // namespace

// Covers refusals that come from the call's shape, the task's project or the search setting. Where
// two reasons apply, the expected text shows which is checked first.
TEST_F(AgentToolExecutorTest, CallsThatDoNotFitTheirToolAreRefusedBeforeItRuns) {
    struct Case {
        const char* name;
        const char* arguments;
        bool argumentError;
        bool withProject;
        const char* failure;
    };
    // "Tool" stands for an unknown name, a flagged argument error, a project tool without a
    // project, an extra argument or a missing one. "Argument" stands for a value of the wrong type
    // or one made of blanks, the wide space U+3000 included. The search_web row with count gets
    // "Tool" although search is off too, so the argument names are checked before the setting.
    const std::vector<Case> cases{
        {"delete_files", R"({})", false, true, "Tool"},
        {"", R"({})", false, true, "Tool"},
        {"read_webpage", R"({"url":"https://api.test/"})", true, true, "Tool"},
        {"search_project", R"({"query":"zebra"})", false, false, "Tool"},
        {"read_project_document", R"({"document_id":1})", false, false, "Tool"},
        {"search_web", R"({"query":"weather","count":3})", false, true, "Tool"},
        {"save_artifact", R"({"name":"a.md"})", false, true, "Tool"},
        {"read_project_document", R"({"offset":0})", false, true, "Tool"},
        {"search_web", R"({"query":"weather"})", false, true, "Search disabled"},
        {"search_project", R"({"query":5})", false, true, "Argument"},
        {"search_project", R"({"query":null})", false, true, "Argument"},
        {"search_project", R"({"query":" \t\u3000\n"})", false, true, "Argument"},
        {"search_project", R"({"query":""})", false, true, "Argument"},
        {"read_webpage", R"({"url":["https://api.test/"]})", false, true, "Argument"},
        {"save_artifact", R"({"name":"a.md","content":false})", false, true, "Argument"},
    };
    // Each row gets its own task, because whether it has a project is part of the case.
    for (const Case& c : cases) {
        const auto task = newTask(std::nullopt, std::nullopt,
                                  c.withProject ? std::optional(projectA) : std::nullopt);
        const ToolOutcome outcome = call(task, c.name, jsonOf(c.arguments), 0, c.argumentError);
        EXPECT_EQ(outcome.failure, QString::fromLatin1(c.failure))
            << c.name << " " << c.arguments << ": " << outcome.describe();
    }
    // "0" or no value at all switches search off.
    await(store().saveSetting(QString(settingsKeys::searchEnabled), u("0")));
    EXPECT_EQ(call(newTask(), "search_web", jsonOf(R"({"query":"weather"})")).failure,
              u("Search disabled"));
    // Some refused calls name a page or a search that would need the network, so an empty request
    // list shows they were stopped before a client connected.
    EXPECT_TRUE(loopback.server.requests().isEmpty());
}

// Most rows come in pairs, one at the limit and one a single unit over it. The emoji rows tell
// units from characters: 498 letters plus an emoji make 500 units and pass, while 499 plus an
// emoji make 501 units and fail, although that is just 500 characters.
TEST_F(AgentToolExecutorTest, TextArgumentsAreMeasuredInUtf16UnitsAndUsedUntrimmed) {
    const auto task = newTask(std::nullopt, std::nullopt, projectA);
    loopback.server.route("/page", Reply::text(200, "page"));
    struct Case {
        const char* name;
        const char* key;
        QString value;
        Json others;
        bool accepted;
    };
    // This prefix is 24 units long, so the accepted URL gets 4072 filler letters to reach 4096 and
    // the refused one gets 4073. For names, 97 letters and ".md" make exactly 100.
    const QString longPage = u("https://api.test/page?q=");
    const std::vector<Case> cases{
        {"search_project", "query", repeated('q', 500), Json::object(), true},
        {"search_project", "query", repeated('q', 501), Json::object(), false},
        {"search_project", "query", repeated('q', 498) + toolEmoji, Json::object(), true},
        {"search_project", "query", repeated('q', 499) + toolEmoji, Json::object(), false},
        {"read_webpage", "url", longPage + repeated('x', 4096 - longPage.size()), Json::object(),
         true},
        {"read_webpage", "url", longPage + repeated('x', 4097 - longPage.size()), Json::object(),
         false},
        {"save_artifact", "name", repeated('n', 97) + u(".md"), Json{{"content", "# a"}}, true},
        {"save_artifact", "name", repeated('n', 98) + u(".md"), Json{{"content", "# a"}}, false},
        {"save_artifact", "content", repeated('c', 40000), Json{{"name", "c.md"}}, true},
        {"save_artifact", "content", repeated('c', 40001), Json{{"name", "c.md"}}, false},
        {"save_artifact", "content", repeated('c', 39998) + toolEmoji, Json{{"name", "e.md"}},
         true},
        {"save_artifact", "content", repeated('c', 39999) + toolEmoji, Json{{"name", "e.md"}},
         false},
    };
    for (const Case& c : cases) {
        // Starts from the tool's other required arguments, so that the length of the tested value
        // is the one thing that can cause a refusal.
        Json arguments = c.others;
        arguments[c.key] = json::toStd(c.value);
        const ToolOutcome outcome = call(task, c.name, arguments);
        EXPECT_EQ(outcome.result.has_value(), c.accepted)
            << c.name << " " << c.key << " of " << c.value.size() << ": " << outcome.describe();
        if (!c.accepted) {
            EXPECT_EQ(outcome.failure, u("Argument"));
        }
    }
    // The content is saved as given, blanks around it included.
    const ToolOutcome padded =
        call(task, "save_artifact", Json{{"name", " padded.md"}, {"content", "  # a \n"}}, 7);
    // Asserted before the result is dereferenced below, since a failed save would leave it empty.
    ASSERT_TRUE(padded.result) << padded.describe();
    EXPECT_EQ(*padded.result, (Json{{"saved", " padded.md"}}));
    // Earlier rows of this test saved files to the same task, so the padded one is found at the
    // back of the list.
    const AgentArtifactSource source = await(agents.artifactSource(task, task->artifacts.back()));
    EXPECT_EQ(source.content, u("  # a \n"));
}

// The same excerpts appear in two shapes: the result lists the store's own JSON with a label
// added, while the task keeps its own entry with title and excerpt. The matching document in
// project B must be in neither.
TEST_F(AgentToolExecutorTest, ProjectSearchListsTheTasksOwnExcerptsWithTheirLabels) {
    const qint64 first = document(projectA, u("zebras.md"), u("Zebra stripes are unique."));
    const qint64 second = document(projectA, u("horses.md"), u("Horses and one zebra."));
    document(projectB, u("other.md"), u("Zebra facts of another project."));
    const auto task = newTask(std::nullopt, std::nullopt, projectA);

    const ToolOutcome outcome = call(task, "search_project", Json{{"query", "zebra"}});
    ASSERT_TRUE(outcome.result) << outcome.describe();
    const Json& listed = outcome.result->at("sources");
    ASSERT_EQ(listed.size(), 2u) << outcome.describe();
    // The expected order is taken from the store's own retrieval, so the test does not depend on
    // how the two excerpts are ranked.
    const QList<KnowledgeSource> expected = await(store().retrieveKnowledge(projectA, u("zebra")));
    ASSERT_EQ(expected.size(), 2);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        Json item = expected[i].toJson();
        item["label"] = json::toStd(expected[i].label());
        EXPECT_EQ(listed.at(i), item);
        Json entry = Json::object();
        entry["documentId"] = expected[i].documentId;
        entry["chunk"] = expected[i].chunk;
        entry["label"] = json::toStd(expected[i].label());
        entry["title"] = json::toStd(expected[i].name);
        entry["excerpt"] = json::toStd(expected[i].text);
        EXPECT_EQ(task->sources.at(i), entry);
    }
    // Ranking may put either document first, so the ids are sorted before comparing. This works
    // because the document added first has the smaller id.
    QList<qint64> documents{expected[0].documentId, expected[1].documentId};
    std::sort(documents.begin(), documents.end());
    EXPECT_EQ(documents, (QList<qint64>{first, second}));
    // The label joins the document id and the excerpt's number: for a document with id 7 it would
    // read K7-1.
    EXPECT_EQ(listed.at(0).at("label"),
              json::toStd(u("K") + QString::number(expected[0].documentId) + u("-1")));

    // The same excerpts again add nothing; a task whose project has gone is refused.
    EXPECT_TRUE(call(task, "search_project", Json{{"query", "zebra"}}).result);
    // Both calls found the same two excerpts, so a list that did not recognise them would now hold
    // four.
    EXPECT_EQ(task->sources.size(), 2u);
    await(store().deleteProject(projectA));
    EXPECT_EQ(call(task, "search_project", Json{{"query", "zebra"}}).failure,
              u("Project not authorized"));
}

// Pages hold up to 8000 UTF-16 units. Each case checks the text returned, the offset for the next
// page and the source that the read leaves on the task.
TEST_F(AgentToolExecutorTest, DocumentPagesFollowTheirOffsetsWithoutSplittingACharacter) {
    // This text is 8002 units long, with the emoji's halves at indexes 7999 and 8000. A full first
    // page would end between them, so it stops at 7999 units and gives 7999 as the next offset.
    const QString withEmoji = repeated('a', 7999) + toolEmoji + u("b");
    const qint64 exact = document(projectA, u("exact.md"), repeated('a', 8000));
    const qint64 longer = document(projectA, u("longer.md"), repeated('a', 8000) + u("z"));
    const qint64 pair = document(projectA, u("pair.md"), withEmoji);
    const qint64 other = document(projectB, u("other.md"), u("secret"));
    const qint64 gone = document(projectA, u("gone.md"), u("gone"));
    // Deleted before the first read, so its id is a well-formed number that no longer leads to a
    // document.
    await(store().deleteKnowledge(gone));

    struct Case {
        qint64 document;
        Json offset; // null: absent
        QString text;
        Json nextOffset;
    };
    // An offset equal to the text's length gives an empty page and no next offset, as with 8001 on
    // the longer document; one past the end is among the refusals further down. A text of exactly
    // 8000 units is finished in one page.
    const std::vector<Case> cases{
        {exact, nullptr, repeated('a', 8000), nullptr},
        {exact, 8000, QString(), nullptr},
        {longer, 0, repeated('a', 8000), 8000},
        {longer, 8000, u("z"), nullptr},
        {longer, 8001, QString(), nullptr},
        {pair, 0, repeated('a', 7999), 7999},
        {pair, 7999, toolEmoji + u("b"), nullptr},
        // Between the halves of the pair: the page starts after it.
        {pair, 8000, u("b"), nullptr},
        {pair, 7990, repeated('a', 9) + toolEmoji + u("b"), nullptr},
    };
    for (const Case& c : cases) {
        // A new task for each case makes the source at index 0 the one left by this read.
        const auto task = newTask(std::nullopt, std::nullopt, projectA);
        Json arguments{{"document_id", c.document}};
        // Null means that the argument is left out altogether, which tests the default offset of
        // 0.
        if (!c.offset.is_null()) {
            arguments["offset"] = c.offset;
        }
        const ToolOutcome outcome = call(task, "read_project_document", arguments);
        const std::string trace = std::to_string(c.document) + "@" + c.offset.dump();
        ASSERT_TRUE(outcome.result) << trace << ": " << outcome.describe();
        // The label carries the offset that was asked for, not the one the page starts at. Asking
        // for 8000 in the emoji text gives a label ending in @8000 although its text begins at
        // unit 8001.
        const QString label = u("D") + QString::number(c.document) + u("@") +
                              QString::number(c.offset.is_null() ? 0 : c.offset.get<qint64>());
        Json expected = Json::object();
        expected["label"] = json::toStd(label);
        // Checks that the result's name agrees with the title recorded on the task; the actual
        // file name is compared once after the loop.
        expected["name"] = task->sources.empty() ? "" : task->sources.at(0).at("title");
        expected["text"] = json::toStd(c.text);
        // The last page has this key too, with null as its value, so the comparison fails if the
        // key is missing.
        expected["next_offset"] = c.nextOffset;
        EXPECT_EQ(*outcome.result, expected) << trace;
        // An empty page counts as a read as well and leaves a source with an empty excerpt.
        ASSERT_EQ(task->sources.size(), 1u) << trace;
        Json entry = Json::object();
        entry["documentId"] = c.document;
        entry["label"] = json::toStd(label);
        entry["title"] = expected["name"];
        entry["excerpt"] = json::toStd(c.text);
        EXPECT_EQ(task->sources.at(0), entry) << trace;
    }
    const auto task = newTask(std::nullopt, std::nullopt, projectA);
    EXPECT_EQ(call(task, "read_project_document", Json{{"document_id", exact}}).result->at("name"),
              "exact.md");

    struct Refusal {
        Json arguments;
        const char* failure;
    };
    // A document of another project and a deleted one get the same refusal. Ids and offsets must
    // be whole JSON numbers, so 3.5 and a number written as text are refused. Offset 8001 has the
    // right form but lies past the 8000 units of the document, hence its different text.
    const std::vector<Refusal> refusals{
        {Json{{"document_id", other}}, "Document not authorized"},
        {Json{{"document_id", gone}}, "Document not authorized"},
        {Json{{"document_id", 3.5}}, "Document"},
        {Json{{"document_id", json::toStd(QString::number(exact))}}, "Document"},
        {Json{{"document_id", nullptr}}, "Document"},
        {Json{{"document_id", exact}, {"offset", -1}}, "Document"},
        {Json{{"document_id", exact}, {"offset", 3.5}}, "Document"},
        {Json{{"document_id", exact}, {"offset", "1"}}, "Document"},
        {Json{{"document_id", exact}, {"offset", 8001}}, "Offset"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(call(task, "read_project_document", r.arguments).failure,
                  QString::fromLatin1(r.failure))
            << r.arguments.dump();
    }
    // A project deleted once the task runs takes its documents with it.
    await(store().deleteProject(projectA));
    EXPECT_EQ(call(task, "read_project_document", Json{{"document_id", exact}}).failure,
              u("Document not authorized"));
}

// Each offset gives its own label, so 45 reads of one short document offer 45 different sources.
// The first 40, offsets 0 to 39, are kept, and the later reads still succeed.
TEST_F(AgentToolExecutorTest, SourcesStopAtFortyWhileTheToolsStillReturnWhatTheyFound) {
    const qint64 doc = document(projectA, u("short.md"), repeated('s', 50));
    const auto task = newTask(std::nullopt, std::nullopt, projectA);
    for (int offset = 0; offset < 45; ++offset) {
        const ToolOutcome outcome =
            call(task, "read_project_document", Json{{"document_id", doc}, {"offset", offset}});
        ASSERT_TRUE(outcome.result) << offset << ": " << outcome.describe();
        // Each page runs from its offset to the end of the 50 letters, so the last read, at offset
        // 44, returns 6.
        EXPECT_EQ(outcome.result->at("text"), json::toStd(repeated('s', 50 - offset)));
    }
    // Asserted because the lines below read both ends of the list and replace its last entry.
    ASSERT_EQ(task->sources.size(), 40u);
    EXPECT_EQ(task->sources.front().at("label"), json::toStd(u("D%1@0").arg(doc)));
    EXPECT_EQ(task->sources.back().at("label"), json::toStd(u("D%1@39").arg(doc)));
    // A page read of a URL already listed still updates its entry when the list is full.
    task->sources.back() = Json{{"label", "https://api.test/page"},
                                {"title", "T"},
                                {"url", "https://api.test/page"},
                                {"excerpt", "old"}};
    loopback.server.route("/page", Reply::text(200, "new text"));
    ASSERT_TRUE(call(task, "read_webpage", Json{{"url", "https://api.test/page"}}).result);
    EXPECT_EQ(task->sources.size(), 40u);
    // The entry is found by its URL and changed where it stands: the title "T" stays, the excerpt
    // is replaced and the read mark is added. Nothing is appended, so the limit does not come into
    // play.
    EXPECT_EQ(task->sources.back(), (Json{{"label", "https://api.test/page"},
                                          {"title", "T"},
                                          {"url", "https://api.test/page"},
                                          {"excerpt", "new text"},
                                          {"read", true}}));
}

// Follows one plain text page from the server into both the result and the task, then tries two
// URLs that the reader turns down.
TEST_F(AgentToolExecutorTest, APageReadBecomesAReadSourceAndReturnsThePageAsItCame) {
    loopback.server.route("/page", Reply::text(200, "Plain page text"));
    const auto task = newTask();
    const ToolOutcome outcome = call(task, "read_webpage", Json{{"url", "https://api.test/page"}});
    ASSERT_TRUE(outcome.result) << outcome.describe();
    EXPECT_EQ(*outcome.result, (Json{{"url", "https://api.test/page"},
                                     {"text", "Plain page text"},
                                     {"truncated", false}}));
    // Compared as text so that the order of the keys is fixed too. The plain text page brings no
    // title of its own, and the URL takes that place.
    EXPECT_EQ(json::dump(task->sources),
              QByteArray(R"([{"label":"https://api.test/page","title":"https://api.test/page",)"
                         R"("url":"https://api.test/page","excerpt":"Plain page text",)"
                         R"("read":true}])"));
    // The reader is exposed while a call uses it and is gone once the call has ended.
    EXPECT_EQ(executor.webReader(), nullptr);

    // The reader's refusals pass through unchanged.
    const std::vector<std::pair<const char*, const char*>> refused{
        {"http://api.test/page", "Public HTTPS URLs only"},
        {"https://127.0.0.1/page", "Private address"},
    };
    for (const auto& [url, failure] : refused) {
        EXPECT_EQ(call(task, "read_webpage", Json{{"url", url}}).failure, u(failure)) << url;
    }
    // The one request belongs to the successful read; both refused URLs were turned down before a
    // connection was made.
    EXPECT_EQ(loopback.server.requests().size(), 1);
}

// The file on disk is named after the step and the extension, so "Notes.md" saved at step 4
// becomes "4.md", while the entry keeps the name that was given.
TEST_F(AgentToolExecutorTest, SavingAFileRecordsItsEntryAndPassesTheStoresRefusalsOn) {
    const auto task = newTask();
    const ToolOutcome saved =
        call(task, "save_artifact", Json{{"name", "Notes.md"}, {"content", "# Notes\n"}}, 4);
    ASSERT_TRUE(saved.result) << saved.describe();
    EXPECT_EQ(*saved.result, (Json{{"saved", "Notes.md"}}));
    ASSERT_EQ(task->artifacts.size(), 1u);
    EXPECT_EQ(task->artifacts.at(0).at("name"), "Notes.md");
    EXPECT_EQ(task->artifacts.at(0).at("file"), "4.md");
    EXPECT_TRUE(QFile::exists(agents.artifactFile(*task, task->artifacts.at(0))));
    // A saved file is recorded among the artifacts alone and is not a source.
    EXPECT_TRUE(task->sources.empty());

    // These names and contents fit the tool's schema and are refused when saving: a path
    // separator, an extension that is not offered, a name with nothing before the extension, a
    // colon, and a control character in the content.
    const std::vector<std::pair<QString, QString>> refused{
        {u("a/b.md"), u("# text")}, {u("x.exe"), u("# text")},       {u(".md"), u("# text")},
        {u("a:b.md"), u("# text")}, {u("b.md"), u("bad \x0B text")},
    };
    for (const auto& [name, content] : refused) {
        EXPECT_EQ(call(task, "save_artifact",
                       Json{{"name", json::toStd(name)}, {"content", json::toStd(content)}}, 5)
                      .failure,
                  u("Artifact content"))
            << name.toStdString();
    }
    EXPECT_EQ(task->artifacts.size(), 1u);
}

// Moves the stop from one check to the next to see what has happened by then. A stopped call must
// fail with the check's own error and leave no source behind.
TEST_F(AgentToolExecutorTest, TheStopErrorOfTheCheckEndsACallAndAddsNothing) {
    const qint64 doc = document(projectA, u("doc.md"), u("zebra text"));
    loopback.server.route("/page", Reply::text(200, "page"));
    struct Case {
        const char* name;
        Json arguments;
        int stopAt;
        int requests; // what the server saw by then
    };
    // For a page read the first two checks come before the request and the third after it, so
    // stopping at 3 means one request was made and its page was dropped. The project tools are
    // stopped at their third check, which still comes before their sources are added.
    const std::vector<Case> cases{
        {"read_webpage", Json{{"url", "https://api.test/page"}}, 1, 0},
        {"read_webpage", Json{{"url", "https://api.test/page"}}, 2, 0},
        {"read_webpage", Json{{"url", "https://api.test/page"}}, 3, 1},
        {"search_project", Json{{"query", "zebra"}}, 3, 0},
        {"read_project_document", Json{{"document_id", doc}}, 3, 0},
    };
    for (const Case& c : cases) {
        // The server's list grows over all cases, so each case counts only what was added since
        // this point.
        const int requestsBefore = static_cast<int>(loopback.server.requests().size());
        // Without this reset the count would carry over from the case before, and the stop would
        // fall on a different check or on none.
        check.calls = 0;
        check.stopAt = c.stopAt;
        const auto task = newTask(std::nullopt, std::nullopt, projectA);
        const ToolOutcome outcome = call(task, c.name, c.arguments);
        EXPECT_EQ(outcome.failure, u("i18n.agent_paused")) << c.name << " " << c.stopAt;
        EXPECT_EQ(loopback.server.requests().size() - requestsBefore, c.requests) << c.name;
        EXPECT_TRUE(task->sources.empty());
        // The reader is released when the call ends with an error as well.
        EXPECT_EQ(executor.webReader(), nullptr);
    }
    // Once the check passes again, the same executor serves the next call.
    check.stopAt = 0;
    EXPECT_TRUE(call(newTask(), "read_webpage", Json{{"url", "https://api.test/page"}}).result);
}

// The server leaves the request unanswered, so the call can end here only through cancel. The
// timer fires while the test waits for the call, which lets it act in the middle of the read.
TEST_F(AgentToolExecutorTest, CancellingAPageReadEndsItWithNothingAdded) {
    loopback.server.enqueue(Reply().stall());
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Waits until the server has begun to stall. Cancelling earlier could hit the call before
        // its request had gone out, which is a different case.
        if (loopback.server.stallsBegun() > 0) {
            EXPECT_NE(executor.webReader(), nullptr);
            executor.cancel();
            // Stops the polling, because the count of begun stalls stays above 0 and a later tick
            // would find no reader and cancel again.
            watch.stop();
        }
    });
    watch.start(2);
    const auto task = newTask();
    const ToolOutcome outcome = call(task, "read_webpage", Json{{"url", "https://api.test/slow"}});
    EXPECT_EQ(outcome.failure, u("Cancelled")) << outcome.describe();
    EXPECT_EQ(executor.webReader(), nullptr);
    EXPECT_TRUE(task->sources.empty());
    // The server notices the closed connection a little later than the call ends, so this waits
    // for it instead of checking once.
    EXPECT_TRUE(spinUntil([&] { return loopback.server.peersLeftDuringStall() == 1; }));
    // Cancelling with nothing in progress is harmless.
    executor.cancel();
}

// The executor is destroyed from the timer while its page read is waiting. The call must still
// come to an end, so that the wait in runTool returns.
TEST_F(AgentToolExecutorTest, AnExecutorDestroyedDuringACallIsNotTouchedAgain) {
    loopback.server.enqueue(Reply().stall());
    // A separate executor on the heap, since the fixture's own member could not be destroyed in
    // the middle of a test. It shares the fixture's store and check, which outlive it.
    auto owned = std::make_unique<AgentToolExecutor>(agents, check.function(), loopback.clients());
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (loopback.server.stallsBegun() > 0) {
            // runTool still holds a reference to the executor at this moment, but it used it just
            // to start the call and does not touch it while waiting.
            owned.reset();
            watch.stop();
        }
    });
    watch.start(2);
    const auto task = newTask();
    const ToolOutcome outcome =
        runTool(*owned, task, "read_webpage", Json{{"url", "https://api.test/slow"}});
    // Checks that there is no result and leaves the text of the failure open.
    EXPECT_FALSE(outcome.result);
    EXPECT_FALSE(owned);
    EXPECT_TRUE(task->sources.empty());
}

// Takes one task through a search, a read of one of the results and the same search again, to show
// how the entry for a URL develops.
TEST_F(AgentToolSearchTest, SearchResultsBecomeSourcesInTheirOrderLabelledByUrl) {
    configureSearch();
    loopback.server.route("/search", Reply::json(200, toolSearchAnswer));
    const ToolOutcome outcome = search();
    ASSERT_TRUE(outcome.result) << outcome.describe();
    // One expected text serves both the result and the task, since for a web search the two lists
    // have the same shape. The keys and their order are part of the comparison.
    const QByteArray entries =
        R"([{"label":"https://api.test/a","title":"A","url":"https://api.test/a",)"
        R"("excerpt":"first","publishedAt":"2026-01-02"},)"
        R"({"label":"https://b.example/","title":"B","url":"https://b.example/",)"
        R"("excerpt":"second"}])";
    EXPECT_EQ(json::dump(outcome.result->at("sources")), entries);
    EXPECT_EQ(json::dump(task->sources), entries);
    EXPECT_EQ(executor.searchClient(), nullptr);
    const auto requests = loopback.server.requests();
    ASSERT_EQ(requests.size(), 1);
    // The key was saved apart from the service's settings, so finding it here shows that it was
    // fetched for this call.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer search-key-1");
    EXPECT_TRUE(requests[0].body.contains("\"query\":\"weather\""));

    // Reading a listed page upgrades its entry in place.
    loopback.server.route("/a", Reply::text(200, "The whole page"));
    const ToolOutcome read =
        runTool(executor, task, "read_webpage", Json{{"url", "https://api.test/a"}});
    ASSERT_TRUE(read.result) << read.describe();
    ASSERT_EQ(task->sources.size(), 2u);
    // The read replaces the excerpt and adds the read mark, while the title and the publishing
    // date from the search are kept.
    EXPECT_EQ(json::dump(task->sources.at(0)),
              QByteArray(R"({"label":"https://api.test/a","title":"A","url":"https://api.test/a",)"
                         R"("excerpt":"The whole page","publishedAt":"2026-01-02","read":true})"));
    // A later search that lists it again leaves the read entry as it is.
    ASSERT_TRUE(search().result);
    // The repeated search brings the same two URLs, so nothing is appended, and its short excerpt
    // "first" does not overwrite the page's full text.
    EXPECT_EQ(task->sources.size(), 2u);
    EXPECT_EQ(task->sources.at(0).at("excerpt"), "The whole page");
}

// Search is switched on here, so the failures come from the steps after that setting: first no
// service is saved, then the service is there but its key is not.
TEST_F(AgentToolSearchTest, SearchNeedsASelectedServiceWithAKey) {
    EXPECT_EQ(search().failure, u("Search not configured"));
    configureSearch();
    // Removes the key directly from the keychain, so the service stays saved and selected and the
    // key is the one thing missing.
    await(keychain->remove(secretEntries::search(loopback.service().id)));
    EXPECT_EQ(search().failure, u("Search key"));
    EXPECT_TRUE(loopback.server.requests().isEmpty());
    EXPECT_TRUE(task->sources.empty());
}

// Covers both ways to end a search early, the check's stop error and cancel, which give different
// failure texts.
TEST_F(AgentToolSearchTest, AStopOrCancelDuringASearchAddsNoSource) {
    configureSearch();
    loopback.server.route("/search", Reply::json(200, toolSearchAnswer));
    // The check before the search and the one between the search and its sources.
    for (const int stopAt : {3, 4}) {
        check.calls = 0;
        check.stopAt = stopAt;
        EXPECT_EQ(search().failure, u("i18n.agent_paused")) << stopAt;
        EXPECT_TRUE(task->sources.empty());
        EXPECT_EQ(executor.searchClient(), nullptr);
    }
    // Two stopped searches made one request between them: the one stopped at the third check sent
    // nothing, and the one stopped at the fourth had its answer but did not use it.
    EXPECT_EQ(loopback.server.requests().size(), 1);

    check.stopAt = 0;
    // This reply is used ahead of the route set above. It sends the head and the start of the body
    // before stalling, so the cancel falls in the middle of reading an answer.
    loopback.server.enqueue(Reply().sendHead().body("{").stall());
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (loopback.server.stallsBegun() > 0) {
            EXPECT_NE(executor.searchClient(), nullptr);
            executor.cancel();
            watch.stop();
        }
    });
    watch.start(2);
    const ToolOutcome cancelled = search();
    // A cancelled search reports its own translated message, unlike a cancelled page read, which
    // fails with "Cancelled".
    EXPECT_EQ(cancelled.failure, T(u("i18n.web_search_stopped"))) << cancelled.describe();
    EXPECT_EQ(executor.searchClient(), nullptr);
    EXPECT_TRUE(task->sources.empty());
    EXPECT_TRUE(spinUntil([&] { return loopback.server.peersLeftDuringStall() == 1; }));
}
