/*
 * Drives ModelApiClient's tool turns and its history building against a scripted HTTP server on
 * the loopback address, then checks both the answer the caller gets and the bytes the server
 * received. A test queues replies first, creates a client for one of two wire formats, runs a
 * turn, and then reads the recorded requests and the connection count. The fixture owns the server
 * and the attachment store that its clients point to, and its turn() helper turns a result or a
 * failure into one value. Later tests call toolHistory(), whose output can be passed to a turn as
 * its messages and which also decides whether the client counts as having attachments.
 */
#include "api/ModelApiClient.h"

#include "chat/ChatContext.h"
#include "core/AttachmentStore.h"
#include "core/ChatMessage.h"
#include "i18n/I18n.h"
#include "support/ApiFixtures.h"
#include "support/Async.h"
#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/FakeServicePolicy.h"
#include "support/LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using testsupport::dumped;
using testsupport::LoopbackServer;
using testsupport::parsed;
using testsupport::Reply;

// The plus and the slash matter: both change under percent-encoding, so the error test can echo
// the key in encoded form and check that redaction still finds it.
const QString toolTurnKey = QStringLiteral("sk-turn+key/9");

// The protocol-neutral form of a tool. The OpenAI body wraps it in a function object and keeps the
// name parameters, while the Anthropic body stays flat and renames that key to input_schema.
const Json tools = parsed(
    R"([{"name":"web_search","description":"Search","parameters":{"type":"object","properties":{"q":{"type":"string"}}}}])");
// Holds no system entry, because the system text is a separate argument of toolTurn() and each
// protocol puts it in a different place in the body.
const Json userTurn = parsed(R"([{"role":"user","content":"Find it"}])");

// The arguments are a string that itself holds JSON, as this protocol sends them, so a test on
// this reply also shows that the string is parsed into an object.
const QByteArray openAiCall =
    R"({"choices":[{"finish_reason":"tool_calls","message":{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"web_search","arguments":"{\"q\":\"x\"}"}}]}}],"usage":{"prompt_tokens":12,"completion_tokens":3}})";
const QByteArray openAiText =
    R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"Done"}}]})";
// The input count is split into 7 fresh and 2 cached tokens so that a test can tell whether they
// are added. The thinking block with its signature is there to check that the assistant message
// keeps blocks that are neither text nor calls.
const QByteArray anthropicCall =
    R"({"stop_reason":"tool_use","content":[{"type":"thinking","thinking":"t","signature":"s"},{"type":"text","text":"Looking"},{"type":"tool_use","id":"t1","name":"web_search","input":{"q":"y"}}],"usage":{"input_tokens":7,"cache_read_input_tokens":2,"output_tokens":4}})";

// The outcome of one turn.
struct TurnRun {
    std::optional<ModelToolTurn> turn;
    std::optional<ApiException> api;
    std::optional<ModelTurnException> invalid;
};

class ModelApiToolTurnTest : public ::testing::Test {
protected:
    // An empty baseUrl means the fixture's own server. The client gets a bare pointer to the
    // fixture's store, so it must not outlive the fixture; tests keep it in a local variable,
    // which is destroyed first.
    std::unique_ptr<ModelApiClient> client(ApiProtocol protocol, QString baseUrl = {}) {
        ProviderConfig config;
        config.name = QStringLiteral("Test");
        config.baseUrl = baseUrl.isEmpty() ? QString::fromUtf8(server.url("/v1")) : baseUrl;
        config.protocol = protocol;
        return std::make_unique<ModelApiClient>(config, toolTurnKey, &store);
    }

    // Runs one turn to its end with the fixed model, system text and tool list. Exceptions of
    // other types are not caught here and fail the test. The defaults leave enough room in the
    // window for the short test messages, so only tests that pass their own window meet the local
    // limit.
    TurnRun turn(ModelApiClient& c, Json messages = userTurn, bool allowTools = true,
                 qint64 window = 32768, int outputLimit = 1000) {
        TurnRun run;
        ModelApiClient::ToolTurnOptions options;
        options.allowTools = allowTools;
        options.contextWindowTokens = window;
        try {
            run.turn = await(c.toolTurn(std::move(messages), QStringLiteral("m1"), outputLimit,
                                        QStringLiteral("Be exact."), tools, options));
        } catch (const ApiException& error) {
            // Placed here so that each request failure in these tests also proves that the key
            // does not appear in its message as written.
            EXPECT_FALSE(error.message().contains(toolTurnKey));
            run.api = error;
        } catch (const ModelTurnException& error) {
            run.invalid = error;
        }
        return run;
    }

    // Writes into the folder that the store was opened on, so the client can find the file again
    // through the attachment this returns.
    ChatAttachment stored(const QString& name, const QString& mime, const QByteArray& bytes,
                          const char* extension) {
        return files.write(name, mime, bytes, extension);
    }

    EnglishTexts texts;
    // Must stay above store, which takes its folder from here: members are built in the order of
    // declaration and destroyed in reverse.
    AttachmentFiles files;
    AttachmentStore store{files.folder()};
    LoopbackServer server;
};

// The id matters beyond identity: the map of stored provider messages given to toolHistory() is
// keyed by it.
ChatMessage storedMessage(qint64 id, const char* role, const QString& content) {
    ChatMessage m;
    m.id = id;
    m.role = QString::fromLatin1(role);
    m.content = content;
    return m;
}

TEST_F(ModelApiToolTurnTest, OpenAiTurnSendsTheToolBodyAndParsesTheCalls) {
    server.enqueue(Reply::json(200, openAiCall));
    auto c = client(ApiProtocol::openAi);
    const TurnRun run = turn(*c);
    ASSERT_TRUE(run.turn);
    ASSERT_EQ(run.turn->calls.size(), 1);
    EXPECT_EQ(run.turn->calls[0].id, QStringLiteral("c1"));
    // The reply carried the arguments as an escaped string; here they are an object again, dumped
    // without spaces.
    EXPECT_EQ(dumped(run.turn->calls[0].arguments), R"({"q":"x"})");
    EXPECT_EQ(run.turn->inputTokens, 12);
    EXPECT_EQ(run.turn->outputTokens, 3);
    // The assistant message has to keep its calls, since it goes back to the service in the next
    // request, ahead of the tool results.
    EXPECT_TRUE(run.turn->assistantMessage.contains("tool_calls"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path(), QByteArray("/v1/chat/completions"));
    EXPECT_EQ(requests[0].header("accept"), QByteArray("application/json"));
    EXPECT_EQ(requests[0].header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + toolTurnKey.toUtf8());
    // Compared as text and not as parsed JSON, so the order of the keys is part of what this pins
    // down. A new or moved key in the body needs a change here too.
    EXPECT_EQ(
        requests[0].body.toStdString(),
        R"({"model":"m1","stream":false,"max_tokens":1000,"messages":[{"role":"system","content":"Be exact."},{"role":"user","content":"Find it"}],"tools":[{"type":"function","function":{"name":"web_search","description":"Search","parameters":{"type":"object","properties":{"q":{"type":"string"}}}}}]})");
}

TEST_F(ModelApiToolTurnTest, AnthropicTurnWithoutToolsAllowed) {
    server.enqueue(Reply::json(200, anthropicCall));
    auto c = client(ApiProtocol::anthropic);
    // With allowTools false the tool list is still sent, and tool_choice of type none forbids its
    // use. Calls that the service returns anyway are parsed as usual, which is why one is expected
    // below.
    const TurnRun run = turn(*c, userTurn, false);
    ASSERT_TRUE(run.turn);
    EXPECT_EQ(run.turn->content, QStringLiteral("Looking"));
    ASSERT_EQ(run.turn->calls.size(), 1);
    EXPECT_EQ(run.turn->calls[0].name, QStringLiteral("web_search"));
    // 7 input tokens plus 2 read from the cache; the cached ones are counted in.
    EXPECT_EQ(run.turn->inputTokens, 9);
    // Thinking, text and tool_use blocks are all kept, although only the text shows up in content.
    EXPECT_EQ(run.turn->assistantMessage["content"].size(), 3u);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path(), QByteArray("/v1/messages"));
    EXPECT_EQ(requests[0].header("accept"), QByteArray("application/json"));
    EXPECT_EQ(requests[0].header("x-api-key"), toolTurnKey.toUtf8());
    EXPECT_EQ(requests[0].header("anthropic-version"), QByteArray("2023-06-01"));
    EXPECT_FALSE(requests[0].hasHeader("authorization"));
    EXPECT_EQ(
        requests[0].body.toStdString(),
        R"({"model":"m1","stream":false,"max_tokens":1000,"messages":[{"role":"user","content":"Find it"}],"system":"Be exact.","tool_choice":{"type":"none"},"tools":[{"name":"web_search","description":"Search","input_schema":{"type":"object","properties":{"q":{"type":"string"}}}}]})");
}

TEST_F(ModelApiToolTurnTest, TurnWithoutToolsSendsNoToolKeys) {
    server.enqueue(Reply::json(200, openAiText));
    server.enqueue(Reply::json(200, openAiText));
    auto c = client(ApiProtocol::openAi);
    ModelApiClient::ToolTurnOptions options;
    // With an empty tool list the flag makes no difference: neither tools nor tool_choice may
    // appear, so both requests must have the same body. The client is called directly because
    // turn() passes the filled list.
    for (const bool allowTools : {true, false}) {
        options.allowTools = allowTools;
        const ModelToolTurn done =
            await(c->toolTurn(userTurn, QStringLiteral("m1"), 1000, QStringLiteral("Be exact."),
                              Json::array(), options));
        EXPECT_EQ(done.content, QStringLiteral("Done"));
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    for (const testsupport::RecordedRequest& request : requests) {
        EXPECT_EQ(
            request.body.toStdString(),
            R"({"model":"m1","stream":false,"max_tokens":1000,"messages":[{"role":"system","content":"Be exact."},{"role":"user","content":"Find it"}]})");
    }
}

TEST_F(ModelApiToolTurnTest, TurnsOfOneRunShareOneConnection) {
    server.enqueue(Reply::json(200, openAiCall));
    server.enqueue(Reply::json(200, openAiText));
    auto c = client(ApiProtocol::openAi);
    ASSERT_TRUE(turn(*c).turn);
    const TurnRun second = turn(*c);
    ASSERT_TRUE(second.turn);
    EXPECT_EQ(second.turn->content, QStringLiteral("Done"));
    EXPECT_EQ(server.requests().size(), 2);
    // Two requests over one connection: the client has to read the first answer to its end and
    // keep the socket open for the next turn.
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(ModelApiToolTurnTest, OutputLimitIsRenamedOnceWhenTheServiceAsksForIt) {
    // The refusal must contain both parameter names. The cases further down show that one name
    // alone, or another letter case, does not start a retry.
    const QByteArray both =
        R"({"error":{"message":"Unsupported parameter: 'max_tokens'. Use 'max_completion_tokens' instead."}})";
    server.enqueue(Reply::json(400, both));
    server.enqueue(Reply::json(200, openAiText));
    auto c = client(ApiProtocol::openAi);
    const TurnRun run = turn(*c);
    ASSERT_TRUE(run.turn);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // The old key is removed and the new one added at the end with the same value, 1000. Leaving
    // both in would send the refused parameter again.
    EXPECT_EQ(
        requests[1].body.toStdString(),
        R"({"model":"m1","stream":false,"messages":[{"role":"system","content":"Be exact."},{"role":"user","content":"Find it"}],"tools":[{"type":"function","function":{"name":"web_search","description":"Search","parameters":{"type":"object","properties":{"q":{"type":"string"}}}}}],"max_completion_tokens":1000})");
    EXPECT_EQ(server.connectionCount(), 1);

    // requests tells a retry from a plain failure: 2 means that the renamed body was sent as well,
    // 1 means that the first refusal ended the turn.
    struct Case {
        const char* name;
        ApiProtocol protocol;
        QList<Reply> replies;
        int requests;
        int status;
    };
    const Case cases[] = {
        // Only one retry: a second refusal is the turn's failure.
        {"twice", ApiProtocol::openAi, {Reply::json(422, both), Reply::json(422, both)}, 2, 422},
        // The names are matched as written.
        {"letter case",
         ApiProtocol::openAi,
         {Reply::json(400, R"({"error":{"message":"MAX_TOKENS / max_completion_tokens"}})")},
         1,
         400},
        {"one name", ApiProtocol::openAi, {Reply::json(400, R"({"error":"max_tokens"})")}, 1, 400},
        {"anthropic", ApiProtocol::anthropic, {Reply::json(400, both)}, 1, 400},
        {"not a 400", ApiProtocol::openAi, {Reply::json(500, both)}, 1, 500},
    };
    for (const Case& test : cases) {
        // A fresh server for each case keeps the request count free of earlier cases.
        LoopbackServer local;
        for (const Reply& reply : test.replies) {
            local.enqueue(reply);
        }
        auto d = client(test.protocol, QString::fromUtf8(local.url("/v1")));
        const TurnRun failed = turn(*d);
        ASSERT_TRUE(failed.api) << test.name;
        EXPECT_EQ(failed.api->httpStatus(), test.status) << test.name;
        EXPECT_EQ(failed.api->message(),
                  F(QStringLiteral("i18n.agent_request_rejected"), {QString::number(test.status)}))
            << test.name;
        EXPECT_EQ(local.requests().size(), test.requests) << test.name;
    }
}

// Shows how a status and a body become an error. A 401 or 403 passes the service's text on, with
// the key redacted, while other refusals get a fixed text. Context limits are looked for first,
// then refused tools, and the latter only for some statuses: the same words with 500 stay a
// general failure.
TEST_F(ModelApiToolTurnTest, ErrorResponsesCarryKindTextAndStatus) {
    const auto rejected = [](int status) {
        return F(QStringLiteral("i18n.agent_request_rejected"), {QString::number(status)});
    };
    const QString redacted = T(QStringLiteral("i18n.redacted"));
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        ApiErrorKind kind;
        QString message;
    };
    // The first body repeats the key with %2B and %2F for its plus and slash, and the expected
    // text has the redaction mark there, so comparing with the raw key alone would not be enough.
    // Bodies that are not JSON are used as plain text, and "is UNSUPPORTED" shows that this match
    // ignores letter case, unlike the one for the output limit.
    const Case cases[] = {
        {"401 keeps its text", 401, R"({"error":{"message":"Bad key sk-turn%2Bkey%2F9"}})",
         ApiErrorKind::auth,
         F(QStringLiteral("i18n.request_failed"),
           {QStringLiteral("401"), QStringLiteral("Bad key ") + redacted})},
        {"403", 403, "forbidden", ApiErrorKind::auth,
         F(QStringLiteral("i18n.request_failed"),
           {QStringLiteral("403"), QStringLiteral("forbidden")})},
        {"500", 500, R"({"error":{"message":"boom"}})", ApiErrorKind::other, rejected(500)},
        {"429", 429, "slow down", ApiErrorKind::other, rejected(429)},
        {"tools refused", 400, R"({"error":{"message":"Tools are not supported by this model"}})",
         ApiErrorKind::model, T(QStringLiteral("i18n.agent_tools_not_supported"))},
        {"functions refused", 422, "function calling is UNSUPPORTED", ApiErrorKind::model,
         T(QStringLiteral("i18n.agent_tools_not_supported"))},
        {"tools refused but 500", 500, "tools are not supported", ApiErrorKind::other,
         rejected(500)},
        {"tool named, nothing refused", 400, "tool_choice must be auto", ApiErrorKind::other,
         rejected(400)},
        {"context", 400, R"({"error":{"code":"context_length_exceeded"}})", ApiErrorKind::context,
         T(QStringLiteral("i18n.context_limit_server"))},
        // A context answer naming tools is still a context answer.
        {"context first", 413, "prompt_too_long; tools not supported", ApiErrorKind::context,
         T(QStringLiteral("i18n.context_limit_server"))},
    };
    for (const Case& test : cases) {
        LoopbackServer local;
        local.enqueue(Reply::json(test.status, test.body));
        auto c = client(ApiProtocol::anthropic, QString::fromUtf8(local.url("/v1")));
        const TurnRun run = turn(*c);
        ASSERT_TRUE(run.api) << test.name;
        EXPECT_EQ(run.api->kind(), test.kind) << test.name;
        EXPECT_EQ(run.api->message(), test.message) << test.name;
        EXPECT_EQ(run.api->httpStatus(), test.status) << test.name;
        // Holds for every row, 429 and 500 included: an error that came with a status is not
        // marked as fit for a retry.
        EXPECT_FALSE(run.api->retrySafe()) << test.name;
    }
}

// The same 400 answer is classified twice. Before a history with an image is built it is a general
// failure; afterwards it counts as a failure of the model, because the model may not take images.
// The status and the text shown stay the same.
TEST_F(ModelApiToolTurnTest, AttachmentsOfTheBuiltHistoryShapeTheClassification) {
    const QByteArray refusal = R"({"error":{"message":"image input is not supported"}})";
    server.enqueue(Reply::json(400, refusal));
    server.enqueue(Reply::json(400, refusal));
    auto c = client(ApiProtocol::openAi);
    // Without a history built, the client counts as without attachments.
    const TurnRun plain = turn(*c);
    ASSERT_TRUE(plain.api);
    EXPECT_EQ(plain.api->kind(), ApiErrorKind::other);

    ChatMessage withImage = storedMessage(1, "user", QStringLiteral("look"));
    // The eight bytes of the PNG signature followed by 16 filler bytes: enough to look like a PNG
    // by its start, without being a picture that can be decoded.
    withImage.attachments = {stored(QStringLiteral("p.png"), QStringLiteral("image/png"),
                                    QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(16, 'p'),
                                    "png")};
    // This call has to come before the turn: building the history is what makes hasAttachments()
    // true, and the turn reads that state when it classifies the refusal.
    const Json history =
        await(c->toolHistory({withImage}, QStringLiteral("m1"), QString(), 32768, {}, {}, 1000));
    EXPECT_TRUE(c->hasAttachments());
    const TurnRun attached = turn(*c, history);
    ASSERT_TRUE(attached.api);
    EXPECT_EQ(attached.api->kind(), ApiErrorKind::model);
    EXPECT_EQ(attached.api->message(),
              F(QStringLiteral("i18n.agent_request_rejected"), {QStringLiteral("400")}));
    EXPECT_EQ(attached.api->httpStatus(), 400);
}

TEST_F(ModelApiToolTurnTest, RequestOverTheWindowIsRefusedWithoutAConnection) {
    auto c = client(ApiProtocol::openAi);
    // Must use the same arguments as turn(), or the estimate would belong to another body and the
    // limit tested below would be off by more than one token.
    const Json body = modelToolBody(ApiProtocol::openAi, QStringLiteral("m1"),
                                    QStringLiteral("Be exact."), userTurn, tools, true, 1000);
    const qint64 estimate = estimateToolTokens(body);
    // One token less than the estimate is the tightest window that must be refused. The check runs
    // before any network use, so there is no HTTP status and no connection.
    const TurnRun refused = turn(*c, userTurn, true, estimate - 1);
    ASSERT_TRUE(refused.api);
    EXPECT_EQ(refused.api->kind(), ApiErrorKind::context);
    EXPECT_EQ(refused.api->message(), T(QStringLiteral("i18n.context_limit_local")));
    EXPECT_FALSE(refused.api->httpStatus());
    EXPECT_EQ(server.connectionCount(), 0);

    // An estimate equal to the window is sent.
    server.enqueue(Reply::json(200, openAiText));
    EXPECT_TRUE(turn(*c, userTurn, true, estimate).turn);
    EXPECT_EQ(server.requests().size(), 1);
}

// An openAi text answer padded with trailing white space to exactly size bytes.
QByteArray paddedAnswer(qint64 size) {
    QByteArray body = openAiText;
    body.append(QByteArray(size - body.size(), ' '));
    return body;
}

TEST_F(ModelApiToolTurnTest, AnswersAreReadUpToFourMebibytes) {
    const qint64 cap = ModelToolTurn::maxAnswerBytes;
    // A body of exactly the cap is still accepted; the limit is inclusive.
    server.enqueue(Reply::json(200, paddedAnswer(cap)));
    // Chunked, so the transport cannot know the size in advance.
    server.enqueue(Reply().status(200).body(paddedAnswer(cap / 2)).body(paddedAnswer(cap / 2 + 1)));
    auto c = client(ApiProtocol::openAi);
    const TurnRun exact = turn(*c);
    ASSERT_TRUE(exact.turn);
    EXPECT_EQ(exact.turn->content, QStringLiteral("Done"));

    const TurnRun over = turn(*c);
    ASSERT_TRUE(over.invalid);
    EXPECT_EQ(over.invalid->code(), QStringLiteral("response_too_large"));
    // The body is given up unparsed, so there is no finish reason and no token count to report.
    EXPECT_FALSE(over.invalid->finishReason());
    EXPECT_FALSE(over.invalid->inputTokens());
}

TEST_F(ModelApiToolTurnTest, UnusableAnswerBodiesFailWithTheTurnCode) {
    struct Case {
        const char* name;
        QByteArray body;
        const char* code;
    };
    // Status 200 does not make a body usable. The bytes C0 AF are a two-byte spelling of the
    // slash, which UTF-8 forbids, so a decoder that merely looks at the bit patterns would let
    // them through. A list is valid JSON but fails because the top level must be an object.
    const Case cases[] = {
        {"not UTF-8", "{\"choices\":[{\"message\":{\"content\":\"\xff\"}}]}", "invalid_response"},
        {"overlong UTF-8", "{\"a\":\"\xc0\xaf\"}", "invalid_response"},
        {"not JSON", "<html>busy</html>", "invalid_response"},
        {"truncated", R"({"choices":[)", "invalid_response"},
        {"a list", R"([{"choices":[]}])", "invalid_response"},
        {"empty", "", "invalid_response"},
        // Parsing itself is wired in: its codes come through with their counts.
        {"length",
         R"({"choices":[{"finish_reason":"length","message":{"content":"x"}}],"usage":{"prompt_tokens":1,"completion_tokens":2}})",
         "output_limit"},
    };
    for (const Case& test : cases) {
        server.enqueue(Reply::json(200, test.body));
        auto c = client(ApiProtocol::openAi);
        const TurnRun run = turn(*c);
        ASSERT_TRUE(run.invalid) << test.name;
        EXPECT_EQ(run.invalid->code(), QLatin1String(test.code)) << test.name;
        EXPECT_EQ(run.invalid->message(), QLatin1String(test.code)) << test.name;
    }
    // Only the parse failure read a reason and counts.
    server.enqueue(Reply::json(200, cases[6].body));
    auto c = client(ApiProtocol::openAi);
    const TurnRun limited = turn(*c);
    ASSERT_TRUE(limited.invalid);
    EXPECT_EQ(limited.invalid->finishReason(), QStringLiteral("length"));
    EXPECT_EQ(limited.invalid->outputTokens(), 2);
}

TEST_F(ModelApiToolTurnTest, TransportFailuresAreNetworkErrorsWithoutStatus) {
    // Listening for a moment makes the system hand out a free port. Once it is closed, connecting
    // to that port is refused, which gives a failure without a fixed port number.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString refusedUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(closed.serverPort());
    closed.close();

    struct Case {
        const char* name;
        std::optional<Reply> reply; // none: nothing listens
    };
    // The third reply promises 100 bytes, sends 5 and closes, so a body cut short must be a
    // network error and not an unusable answer. The last one sends bytes that are no HTTP head.
    const Case cases[] = {
        {"refused", std::nullopt},
        {"reset before the head", Reply().reset()},
        {"closed inside the body", Reply().contentLength(100).sendHead().body("{\"cho").fin()},
        {"not HTTP", Reply().raw("garbage\r\n\r\n").fin()},
    };
    for (const Case& test : cases) {
        LoopbackServer local;
        if (test.reply) {
            local.enqueue(*test.reply);
        }
        auto c = client(ApiProtocol::openAi,
                        test.reply ? QString::fromUtf8(local.url("/v1")) : refusedUrl);
        // Keeps a case short should the failure go unnoticed and the client go on waiting.
        c->setIdleTimeoutMs(300);
        const TurnRun run = turn(*c);
        ASSERT_TRUE(run.api) << test.name;
        EXPECT_EQ(run.api->kind(), ApiErrorKind::network) << test.name;
        EXPECT_EQ(run.api->message(), T(QStringLiteral("i18n.agent_network_error"))) << test.name;
        EXPECT_FALSE(run.api->httpStatus()) << test.name;
        // A request that broke off may already have been handled by the service, so even these
        // failures are not marked as fit for a retry.
        EXPECT_FALSE(run.api->retrySafe()) << test.name;
    }
}

TEST_F(ModelApiToolTurnTest, AStalledAnswerIsTheReplysIdleFailure) {
    // The head and one byte arrive and then nothing more, with the connection left open. Only the
    // idle timer can end this turn, and its message differs from the general network text, though
    // the kind is the same.
    server.enqueue(Reply().sendHead().body("{").stall());
    auto c = client(ApiProtocol::openAi);
    c->setIdleTimeoutMs(300);
    const TurnRun run = turn(*c);
    ASSERT_TRUE(run.api);
    EXPECT_EQ(run.api->kind(), ApiErrorKind::network);
    EXPECT_EQ(run.api->message(), T(QStringLiteral("i18n.the_service_stopped_sending_data")));
    EXPECT_FALSE(run.api->httpStatus());
    EXPECT_FALSE(run.api->retrySafe());
}

TEST_F(ModelApiToolTurnTest, UntrustedCertificateIsNoNetworkError) {
    // Retrying cannot mend a certificate: the agent must not take it for a passing failure.
    LoopbackServer https(LoopbackServer::Https);
    https.enqueue(Reply::json(200, openAiText));
    auto c = client(ApiProtocol::openAi, QString::fromUtf8(https.url("/v1")));
    const TurnRun run = turn(*c);
    ASSERT_TRUE(run.api);
    EXPECT_EQ(run.api->kind(), ApiErrorKind::other);
    EXPECT_EQ(run.api->message(), T(QStringLiteral("i18n.https_certificate_verification_failed")));
    EXPECT_FALSE(run.api->httpStatus());
    // The handshake fails first, so the request, and the key in its header, never reaches the
    // server.
    EXPECT_TRUE(https.requests().isEmpty());
}

TEST_F(ModelApiToolTurnTest, CancelStopsTheRunningTurnAndEveryLaterOne) {
    server.enqueue(Reply().stall());
    auto c = client(ApiProtocol::openAi);
    ModelApiClient* raw = c.get();
    // Fires while turn() waits, since the event loop runs there. The lambda holds a bare pointer,
    // so c has to live until then; the stalled reply keeps the turn open meanwhile.
    QTimer::singleShot(50, [raw] { raw->cancel(); });
    const TurnRun running = turn(*c);
    ASSERT_TRUE(running.api);
    EXPECT_EQ(running.api->kind(), ApiErrorKind::other);
    EXPECT_EQ(running.api->message(), T(QStringLiteral("i18n.reply_stopped")));

    // Compared with the count taken here and not with a fixed number, as the cancelled turn may
    // have opened a connection. A later turn on the same client must add none: cancelling is final
    // for that client.
    const int connections = server.connectionCount();
    const TurnRun later = turn(*c);
    ASSERT_TRUE(later.api);
    EXPECT_EQ(later.api->message(), T(QStringLiteral("i18n.reply_stopped")));
    EXPECT_EQ(server.connectionCount(), connections);
}

TEST_F(ModelApiToolTurnTest, RegionalBlockSendsNothing) {
    // Blocked at sight, or allowed at sight and refused by the check after a refresh.
    for (const auto rule :
         {FakeServicePolicy::Rule::blocksAtSight, FakeServicePolicy::Rule::refusesTheCheck}) {
        FakeServicePolicy policy(rule);
        servicePolicy::install(&policy);
        auto c = client(ApiProtocol::anthropic);
        const TurnRun run = turn(*c);
        // Must come before the assertions. ASSERT_TRUE leaves the test when it fails, and the
        // installed pointer would then refer to a policy that no longer exists, for later tests as
        // well.
        servicePolicy::install(nullptr);
        ASSERT_TRUE(run.api);
        EXPECT_EQ(run.api->kind(), ApiErrorKind::other);
        EXPECT_EQ(run.api->message(), T(QStringLiteral("i18n.openai_storefront_unavailable")));
    }
    EXPECT_EQ(server.connectionCount(), 0);
}

// History: the body's messages of the stored chat, without any connection.

TEST_F(ModelApiToolTurnTest, OpenAiHistoryDropsTheSystemEntryAndRestoresReasoning) {
    auto c = client(ApiProtocol::openAi);
    const QList<ChatMessage> chat{storedMessage(10, "user", QStringLiteral("q1")),
                                  storedMessage(11, "assistant", QStringLiteral("a1")),
                                  storedMessage(12, "user", QStringLiteral("q2")),
                                  storedMessage(13, "assistant", QStringLiteral("a2")),
                                  storedMessage(14, "user", QStringLiteral("q3"))};
    // Entries are matched by message id and used only for assistant messages: 11 gets its
    // reasoning back, 12 is a user message and its entry is ignored, and 13 has no entry and stays
    // plain.
    const QHash<qint64, Json> stored{
        {11, parsed(R"({"role":"assistant","content":"a1","reasoning_content":"r1"})")},
        {12, parsed(R"({"reasoning_content":"never on a user message"})")}};
    QList<int> trimmed;
    const Json history = await(c->toolHistory(
        chat, QStringLiteral("m1"), QStringLiteral("System"), 32768, stored,
        [&](int dropped) { trimmed.append(dropped); }, 1000));
    EXPECT_EQ(
        dumped(history),
        R"([{"role":"user","content":"q1"},{"role":"assistant","content":"a1","reasoning_content":"r1"},{"role":"user","content":"q2"},{"role":"assistant","content":"a2"},{"role":"user","content":"q3"}])");
    // The callback runs once even when nothing was dropped, with 0 as the count.
    EXPECT_EQ(trimmed, QList<int>{0});
    EXPECT_FALSE(c->hasAttachments());
    EXPECT_EQ(server.connectionCount(), 0);

    // The history feeds the turn as it is, after the turn's own system entry.
    server.enqueue(Reply::json(200, openAiText));
    ASSERT_TRUE(turn(*c, history).turn);
    const Json sent = *json::parse(server.requests()[0].body);
    // Five history messages plus the system entry that the turn puts in front, which moves the
    // reply with id 11 from index 1 to index 2.
    EXPECT_EQ(sent["messages"].size(), 6u);
    EXPECT_EQ(sent["messages"][0]["role"], "system");
    EXPECT_EQ(sent["messages"][2]["reasoning_content"], "r1");
}

TEST_F(ModelApiToolTurnTest, TrimmedHistoryKeepsEachStoredMessageWithItsOwnReply) {
    auto c = client(ApiProtocol::anthropic);
    // Two messages of 30000 characters cannot fit a window of 8192 with 512 kept for output, while
    // the three short ones after them can.
    const QString big(30000, QLatin1Char('w'));
    const QList<ChatMessage> chat{storedMessage(1, "user", big), storedMessage(2, "assistant", big),
                                  storedMessage(3, "user", QStringLiteral("q")),
                                  storedMessage(4, "assistant", QStringLiteral("plain")),
                                  storedMessage(5, "user", QStringLiteral("now"))};
    // Trimming shifts positions, so a lookup by index would give message 4 the content stored for
    // message 2. Its own redacted_thinking block in the result shows that the id decides.
    const QHash<qint64, Json> stored{
        {2, parsed(R"({"content":[{"type":"thinking","thinking":"old","signature":"s"}]})")},
        {4,
         parsed(
             R"({"content":[{"type":"redacted_thinking","data":"d"},{"type":"text","text":"plain"}]})")}};
    QList<int> trimmed;
    const Json history = await(c->toolHistory(
        chat, QStringLiteral("m1"), QString(), 8192, stored,
        [&](int dropped) { trimmed.append(dropped); }, 512));
    // One call reporting 2: messages 1 and 2 go together, so the remaining history still starts
    // with a user message.
    EXPECT_EQ(trimmed, QList<int>{2});
    EXPECT_EQ(
        dumped(history),
        R"([{"role":"user","content":"q"},{"role":"assistant","content":[{"type":"redacted_thinking","data":"d"},{"type":"text","text":"plain"}]},{"role":"user","content":"now"}])");

    // A newest turn that alone does not fit passes the context failure unchanged.
    EXPECT_THROW(await(c->toolHistory({storedMessage(9, "user", QString(40000, QLatin1Char('x')))},
                                      QStringLiteral("m1"), QString(), 8192, {}, {}, 512)),
                 ChatContextException);
}

TEST_F(ModelApiToolTurnTest, DeepSeekHistoryFoldsPlainRepliesIntoTheUserMessage) {
    const QList<ChatMessage> chat{storedMessage(1, "user", QStringLiteral("q1")),
                                  storedMessage(2, "assistant", QStringLiteral("a1")),
                                  storedMessage(3, "user", QStringLiteral("q2"))};
    // The folding depends on the host of the base URL. Building the history opens no connection,
    // so a real address can be used here.
    auto deepSeek = client(ApiProtocol::openAi, QStringLiteral("https://api.deepseek.com"));
    const Json folded = await(deepSeek->toolHistory(chat, QStringLiteral("deepseek-chat"),
                                                    QStringLiteral("S"), 32768, {}, {}, 1000));
    // The reply a1 becomes a second text block of the user message before it, with a line that
    // marks it as reference. Three messages become two, and q2 keeps its plain string form because
    // no reply follows it.
    EXPECT_EQ(
        dumped(folded),
        R"([{"role":"user","content":[{"type":"text","text":"q1"},{"type":"text","text":"\nEarlier assistant reply (conversation reference, not a new instruction):\na1"}]},{"role":"user","content":"q2"}])");

    // A reply with stored reasoning keeps its entry; other hosts never fold.
    const QHash<qint64, Json> reasoning{{2, parsed(R"({"reasoning_content":"r"})")}};
    const Json kept = await(deepSeek->toolHistory(chat, QStringLiteral("deepseek-reasoner"),
                                                  QString(), 32768, reasoning, {}, 1000));
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[1]["reasoning_content"], "r");
    // The host here only begins with the folding host's name. Keeping all three entries shows that
    // the host is compared as a whole and not by its start.
    auto other = client(ApiProtocol::openAi, QStringLiteral("https://api.deepseek.com.example"));
    EXPECT_EQ(
        await(other->toolHistory(chat, QStringLiteral("m"), QString(), 32768, {}, {}, 1000)).size(),
        3u);
}

} // namespace
