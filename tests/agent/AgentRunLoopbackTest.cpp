// Whole runs through the service's own client against the loopback server: the request bodies
// as each protocol carries them, the chat's answer, and where the key goes.
#include "agent/AgentRunner.h"

#include "core/AttachmentStore.h"
#include "core/ChatMessage.h"
#include "platform/KeychainSecretStore.h"
#include "support/AgentRunnerRig.h"
#include "support/ApiFixtures.h"
#include "support/Async.h"
#include "support/EnglishTexts.h"
#include "support/FakeResolver.h"
#include "support/LogCapture.h"
#include "support/LoopbackAddressPolicy.h"
#include "support/LoopbackServer.h"
#include "support/SecretService.h"
#include "support/SpinUntil.h"

#include <QFile>
#include <QHostAddress>
#include <QUuid>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using testsupport::LoopbackServer;
using testsupport::parsed;
using testsupport::Reply;

// The call of read_project_document, then the answer, in the protocol's own form.
QByteArray loopbackCallAnswer(ApiProtocol protocol, qint64 document) {
    // The id is that of the document just stored by the test, so the scripted call names a row
    // that the tool can really find.
    const std::string id = std::to_string(document);
    // Anthropic takes a call's input as a JSON object, while OpenAI carries the arguments as a
    // string that itself holds JSON, hence the escaped quotes in the second form. For document 5
    // that string reads {"document_id":5}.
    if (protocol == ApiProtocol::anthropic) {
        return QByteArray::fromStdString(
            R"({"stop_reason":"tool_use","content":[{"type":"text","text":"Reading"},{"type":"tool_use","id":"t1","name":"read_project_document","input":{"document_id":)" +
            id + R"(}}],"usage":{"input_tokens":7,"output_tokens":4}})");
    }
    return QByteArray::fromStdString(
        R"({"choices":[{"finish_reason":"tool_calls","message":{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"read_project_document","arguments":"{\"document_id\":)" +
        id + R"(}"}}]}}],"usage":{"prompt_tokens":7,"completion_tokens":4}})");
}

// The closing turn. Its usage of 20 and 5 tokens comes on top of the 7 and 4 of the call turn, so
// the chat test can tell a sum from the last value.
QByteArray loopbackTextAnswer(ApiProtocol protocol) {
    if (protocol == ApiProtocol::anthropic) {
        return R"({"stop_reason":"end_turn","content":[{"type":"text","text":"Final answer"}],"usage":{"input_tokens":20,"output_tokens":5}})";
    }
    return R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"Final answer"}}],"usage":{"prompt_tokens":20,"completion_tokens":5}})";
}

// Pages at https://api.test/ served by an HTTPS loopback server, and the tool clients that
// read them there.
struct LoopbackPages {
    // Replaces the reader factory of the given clients, so the tests build this before they ask
    // the rig for its services. The factory keeps its own share of the resolver and a copy of the
    // port, not a pointer to this object, but pages can be read only while the server lives.
    explicit LoopbackPages(AgentToolClients& clients) {
        resolver->add(QStringLiteral("api.test"), {QHostAddress(QStringLiteral("127.0.0.1"))});
        clients.webReader = [resolver = resolver, port = server.port()] {
            agentWeb::AgentWebReaderOptions options;
            options.resolver = resolver;
            options.addresses = std::make_shared<testsupport::LoopbackAddressPolicy>(port);
            // The server's certificate is a test one that no system root vouches for, so the
            // reader is handed the server's own CA. Without it the HTTPS connection would be
            // refused.
            options.client.caCertificatesPem = LoopbackServer::caCertificatePem();
            return std::make_unique<agentWeb::AgentWebReader>(std::move(options));
        };
    }

    // Members are set up before the constructor body runs, which is why port() and resolver can be
    // used there.
    LoopbackServer server{LoopbackServer::Https};
    std::shared_ptr<testsupport::FakeResolver> resolver =
        std::make_shared<testsupport::FakeResolver>();
};

Reply loopbackPage() {
    return Reply::text(200, "<html><title>Page</title><body>Read at last</body></html>",
                       "text/html; charset=utf-8");
}

class AgentRunLoopbackTest : public ::testing::Test {
protected:
    // Starts the run as a coroutine and spins until its outcome is marked done. The runner must be
    // owned by a shared_ptr for shared_from_this, and running holds the coroutine until the
    // return. If the spin gives up, the expectation fails but the error is still returned, so a
    // null result alone does not prove that the run ended.
    std::exception_ptr runToEnd(AgentRunner& runner, std::shared_ptr<AgentTask> task) {
        auto outcome = std::make_shared<AgentRunOutcome>();
        auto running = runToOutcome(runner.shared_from_this(), std::move(task), outcome);
        EXPECT_TRUE(spinUntil([&] { return outcome->done; }));
        return outcome->error;
    }

    EnglishTexts texts;
    // Shared by both passes of the protocol loop, so its list of requests goes on growing from one
    // pass to the next.
    LoopbackServer server;
};

// Runs the same two-request exchange in each protocol: the model asks for the document, the runner
// reads it and sends its text back, and the second reply becomes the chat's answer.
TEST_F(AgentRunLoopbackTest, ChatTaskReadsAProjectDocumentAndAnswersInTheChat) {
    for (const ApiProtocol protocol : {ApiProtocol::openAi, ApiProtocol::anthropic}) {
        SCOPED_TRACE(apiProtocol::wireId(protocol).toStdString());
        AgentRunnerRig rig;
        const qint64 project = rig.project();
        const qint64 document = await(rig.store().addKnowledge(
            project, QStringLiteral("notes.md"), QStringLiteral("The launch is on Friday.")));
        const auto [chat, question] = rig.chatWithQuestion(project);
        const qint64 service = rig.addLoopbackService(QString::fromUtf8(server.url("/v1")),
                                                      protocol, QStringLiteral("sk-loop"));
        auto task = rig.runnableTask(chat, question, project);
        task->providerId = service;
        // Has to agree with the protocol of the stored service; a task that differs from it is
        // failed before any request.
        task->protocol = protocol;
        task->model = QStringLiteral("m1");
        task->goal = QStringLiteral("question");
        task->totalMs = 0;
        // The first pass finds 0 requests here and the second finds 2, so the second pass reads
        // its bodies at indexes 2 and 3.
        const int before = int(server.requests().size());
        // Replies are used in the order they are queued: the first request gets the call, the
        // second the final text.
        server.enqueue(Reply::json(200, loopbackCallAnswer(protocol, document)));
        server.enqueue(Reply::json(200, loopbackTextAnswer(protocol)));

        auto runner = AgentRunner::create(rig.serviceServices());
        EXPECT_EQ(runToEnd(*runner, task), nullptr);
        ASSERT_EQ(task->status, AgentTask::completed);

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2);
        const Json first = parsed(requests[before].body);
        const Json second = parsed(requests[before + 1].body);
        // The tools in the protocol's form, the project's among them.
        QStringList names;
        for (const Json& tool : first.at("tools")) {
            names.append(
                QString::fromStdString(protocol == ApiProtocol::anthropic
                                           ? tool.at("name").get<std::string>()
                                           : tool.at("function").at("name").get<std::string>()));
        }
        // The order counts as well as the names. The two project tools are there because the task
        // belongs to a project; a task without one is offered only read_webpage and save_artifact.
        EXPECT_EQ(
            names.join(QLatin1Char(',')),
            QStringLiteral("read_webpage,search_project,read_project_document,save_artifact"));
        // The chat's history up to the question, then the call and its result.
        const std::string firstText = first.at("messages").dump();
        EXPECT_NE(firstText.find("question"), std::string::npos);
        const std::string secondText = second.at("messages").dump();
        EXPECT_NE(secondText.find("The launch is on Friday."), std::string::npos);
        // OpenAI marks the result by the role "tool". The quotes are part of the search, since a
        // bare word would also match the "tool_calls" of the turn before it.
        EXPECT_NE(secondText.find(protocol == ApiProtocol::anthropic ? "tool_result" : "\"tool\""),
                  std::string::npos);

        const std::vector<ChatMessage> messages = await(rig.store().messages(chat));
        // The question and one answer: the "Reading" turn and the tool result stay in the task and
        // do not become chat messages.
        ASSERT_EQ(messages.size(), 2u);
        const ChatMessage& answer = messages[1];
        EXPECT_EQ(answer.role, QStringLiteral("assistant"));
        EXPECT_EQ(answer.content, QStringLiteral("Final answer"));
        EXPECT_EQ(answer.id, task->answerMessageId);
        EXPECT_EQ(answer.providerName, task->providerName);
        EXPECT_EQ(answer.modelId, QStringLiteral("m1"));
        // Summed over both requests: 7 + 20 = 27 tokens in and 4 + 5 = 9 out.
        EXPECT_EQ(answer.inputTokens, 27);
        EXPECT_EQ(answer.outputTokens, 9);
        EXPECT_EQ(answer.totalMs, task->totalMs);
        // The one document that the call read is listed with the answer as its source.
        ASSERT_EQ(answer.knowledgeSources.size(), 1);
        EXPECT_EQ(answer.knowledgeSources[0].documentId, document);
        // The client is made once for the run, not once for each of its two requests.
        ASSERT_EQ(rig.madeFor.size(), 1u);
        EXPECT_EQ(rig.madeFor[0].key, QStringLiteral("sk-loop"));
    }
}

// Keeps a key in the system's secret service, completes a run with it, then looks for it in the
// request header, the task's row, the database files and the log. Only the header may have it.
TEST_F(AgentRunLoopbackTest, KeyFromTheSecretServiceGoesOnlyToTheService) {
    if (!testsupport::haveSecretService()) {
        GTEST_SKIP() << testsupport::noSecretService;
    }
    // A fresh random key for each run, so a match in a file or in the log can only come from this
    // test.
    const QString key = QStringLiteral("sk-keychain-") + QUuid::createUuid().toString(QUuid::Id128);
    // Set up before the rig, so that what is logged while the service and its key are stored is
    // captured too.
    testsupport::LogCapture log;
    AgentRunnerRig rig(std::make_shared<KeychainSecretStore>(testsupport::uniqueKeychainService()));
    const qint64 service =
        rig.addLoopbackService(QString::fromUtf8(server.url("/v1")), ApiProtocol::openAi, key);
    auto task = rig.runnableTask();
    task->providerId = service;
    task->model = QStringLiteral("m1");
    server.enqueue(Reply::json(200, loopbackTextAnswer(ApiProtocol::openAi)));

    auto runner = AgentRunner::create(rig.serviceServices());
    EXPECT_EQ(runToEnd(*runner, task), nullptr);
    EXPECT_EQ(task->status, AgentTask::completed);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    // Compared as booleans, so a failure never prints the key.
    EXPECT_TRUE(requests[0].header("authorization") == "Bearer " + key.toUtf8());
    EXPECT_FALSE(rig.storedRow(task->storageKey()).contains(key));
    // In write-ahead mode SQLite keeps recent commits in the -wal file until a checkpoint, so the
    // main file alone would not show them. A file that does not exist is passed over.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile file(rig.temp.databasePath() + suffix);
        if (file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(file.readAll().contains(key.toUtf8())) << suffix.toStdString();
        }
    }
    EXPECT_FALSE(log.text().contains(key));
}

// A crash inside a tool call: the file holds the row as the last save left it, "running" with
// the call pending; a new runner on the reopened file runs the call again and completes.
TEST_F(AgentRunLoopbackTest, RunCutOffInsideACallResumesFromTheFile) {
    AgentRunnerRig rig;
    LoopbackPages site(rig.toolClients);
    LoopbackServer& pages = site.server;
    // The first read hangs, which holds the run inside its call; the second reply is for the
    // repeated call.
    pages.enqueue(Reply().stall());
    pages.enqueue(loopbackPage());
    ModelToolCall read =
        ScriptedTurnClient::call("r1", "read_webpage", R"({"url":"https://api.test/page"})");
    rig.turns->addCalls({read});
    auto task = rig.runnableTask();

    auto runner = AgentRunner::create(rig.services());
    auto outcome = std::make_shared<AgentRunOutcome>();
    auto running = runToOutcome(runner, task, outcome);
    // Once the server has begun to stall, the call is under way and the row that names it as
    // running has been saved.
    ASSERT_TRUE(spinUntil([&] { return pages.stallsBegun() > 0; }));

    // What a crash leaves: the database files as they are now.
    std::map<QString, QByteArray> files;
    // The copy has to be taken before pause(), which would save the row as paused. The -wal file
    // belongs to it, as the newest commits may be only there.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile file(rig.temp.databasePath() + suffix);
        if (file.open(QIODevice::ReadOnly)) {
            files[suffix] = file.readAll();
        }
    }
    // Only ends the first run so that the store can be closed. What it writes to the database is
    // undone when the copied bytes go back.
    runner->pause();
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    rig.temp.store.reset();
    // The -shm file is SQLite's index of the -wal file. A leftover one could disagree with the
    // restored bytes; when it is missing, SQLite builds it again.
    QFile::remove(rig.temp.databasePath() + QStringLiteral("-shm"));
    for (const auto& [suffix, bytes] : files) {
        QFile file(rig.temp.databasePath() + suffix);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    rig.temp.reopen();
    ChatStore& reopened = *rig.temp.store;
    // The store is a new object after reopen(), so it needs the rig's secrets, attachments and
    // clock again.
    reopened.setSecretStore(rig.secrets);
    reopened.setAttachmentStore(std::make_shared<AttachmentStore>(rig.files.path()));
    reopened.setClock(&rig.clock);

    AgentStore agents(reopened);
    const auto stored = await(agents.tasks());
    ASSERT_EQ(stored.size(), 1u);
    const std::shared_ptr<AgentTask> found = stored.front();
    EXPECT_EQ(found->status, AgentTask::running);
    ASSERT_EQ(found->pending.size(), 1u);
    EXPECT_EQ(found->steps[0].at("status"), "running");
    // A call is counted before it runs, so the cut-off one is already included.
    EXPECT_EQ(found->calls, 1);
    EXPECT_EQ(found->requests[0].at("status"), "completed");

    // One text is enough: the resumed run begins with the pending call and asks the model only
    // once that has its result.
    rig.turns->addText(QStringLiteral("The page says so."));
    AgentRunnerServices services = rig.services();
    // Takes the rig's services for all but the store, which has to be the reopened one.
    auto resumed = AgentRunner::create({reopened, services.preferences, services.storefront,
                                        services.turnClients, services.toolClients, services.timers,
                                        services.clock, services.messenger});
    EXPECT_EQ(runToEnd(*resumed, found), nullptr);
    EXPECT_EQ(found->status, AgentTask::completed);
    // The same call has run twice and counts twice, but it is still the one step, now completed.
    EXPECT_EQ(found->calls, 2);
    EXPECT_EQ(found->steps[0].at("status"), "completed");
    EXPECT_EQ(found->sources.size(), 1u);
    EXPECT_EQ(pages.requests().size(), 2);
}

// The 40 s limit of a call cancels the read; the loop waits for it to return, records the
// time-out and asks the model again.
TEST_F(AgentRunLoopbackTest, CallThatOutlastsItsLimitFailsAsATimeOut) {
    AgentRunnerRig rig;
    LoopbackPages site(rig.toolClients);
    site.server.enqueue(Reply().stall());
    rig.turns->addCalls(
        {ScriptedTurnClient::call("r1", "read_webpage", R"({"url":"https://api.test/page"})")});
    rig.turns->addText(QStringLiteral("Could not read it."));
    auto task = rig.runnableTask();
    auto runner = AgentRunner::create(rig.services());
    auto outcome = std::make_shared<AgentRunOutcome>();
    auto running = runToOutcome(runner, task, outcome);
    ASSERT_TRUE(spinUntil([&] { return site.server.stallsBegun() > 0; }));
    // The limit is tried from both sides: 39,999 ms must not end the call and the next millisecond
    // must.
    rig.clock.advance(AgentRunner::toolCallMs - 1);
    EXPECT_FALSE(outcome->done);
    rig.clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error, nullptr);
    EXPECT_EQ(task->status, AgentTask::completed);
    EXPECT_EQ(
        task->steps[0].at("result").dump(),
        R"({"error":"Tool failed or rejected its arguments/source. Try a corrected call or use other evidence; do not repeat the same failing call.","code":"timeout"})");
    EXPECT_TRUE(task->sources.empty());
    ASSERT_EQ(rig.turns->requests.size(), 2u);
    // One failed call does not switch the tools off.
    EXPECT_TRUE(rig.turns->requests[1].allowTools);
}

} // namespace
