/*
 * Tests the model client from two sides: the request bodies it builds, compared as dumped JSON,
 * and whole calls made over a loopback server that plays queued replies in order. The fixture
 * makes clients that share one attachment store and use the fixture's server unless another base
 * URL is given. The stream helper runs one reply and gathers its text, usage, trimming reports and
 * failure for the test to compare. Tests that need several independent servers open their own. The
 * later tests cover cancelling, the regional rule and the search that runs before the model is
 * asked.
 */
#include "api/ModelApiClient.h"
#include "core/ChatMessage.h"

#include "chat/ChatContext.h"
#include "core/AttachmentStore.h"
#include "core/StorefrontPolicy.h"
#include "i18n/I18n.h"
#include "search/SearchException.h"
#include "support/ApiFixtures.h"
#include "support/Async.h"
#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/FakeServicePolicy.h"
#include "support/LoopbackServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using testsupport::LoopbackServer;
using testsupport::openAiDelta;
using testsupport::Reply;

// The plus sign and the slash change under percent-encoding, so the key has a second form,
// sk-test%2Bkey%2F1. Failure messages must hide both forms.
const QString apiKey = QStringLiteral("sk-test+key/1");

// The store is built from the folder of files, so files has to be declared before it. Clients take
// a pointer to the store and must not outlive the fixture.
class ModelApiClientTest : public ::testing::Test {
protected:
    ChatAttachment stored(const QString& name, const QString& mime, const QByteArray& bytes,
                          const char* extension) {
        return files.write(name, mime, bytes, extension);
    }
    // An attachment whose file does not exist: reading it fails.
    ChatAttachment missing(qint64 size, qint64 tokens = 0) {
        // Size and tokens are only what the record claims. That lets a test reach the size limits
        // without a large file, and turns any attempt to read the file into a visible failure.
        return ChatAttachment{QStringLiteral("gone.bin"),
                              QStringLiteral("00000000-0000-4000-8000-ffffffffffff.bin"),
                              QStringLiteral("application/octet-stream"), size, tokens};
    }

    std::unique_ptr<ModelApiClient> client(ApiProtocol protocol, QString baseUrl = {}) {
        ProviderConfig config;
        config.name = QStringLiteral("Test");
        // An empty base URL means the fixture's server; a given one serves tests that only build a
        // body for another host.
        config.baseUrl = baseUrl.isEmpty() ? QString::fromUtf8(server.url("/v1")) : baseUrl;
        config.protocol = protocol;
        auto made = std::make_unique<ModelApiClient>(config, apiKey, &store);
        made->setIdleTimeoutMs(30'000);
        return made;
    }

    EnglishTexts texts;
    AttachmentFiles files;
    AttachmentStore store{files.folder()};
    LoopbackServer server;
};

// Only the eight-byte signature is real and the rest is filler, which is enough for a body that
// carries the bytes as Base64.
const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(16, 'p');
const QByteArray pdf = "%PDF-1.4 tiny";

std::string b64(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

// The input that both protocols share, so the expected bodies differ only through the protocol,
// the usage flag and the limit.
struct Golden {
    QList<ApiMessage> history;
    SearchResult search;
    QString reference = QStringLiteral("[K1] excerpt one");
};

// Attachments are encoded by our own Base64 writer: it must agree with Qt's whatever the
// length's remainder, appended after what the text already holds.
TEST(ApiBase64, AgreesWithQtAtEveryBlockEdge) {
    QByteArray bytes;
    for (int i = 0; i < 9000; ++i) {
        // 131 is odd, so the low byte takes all 256 values before it repeats: 7, 138, 13 and so
        // on. A misplaced or repeated block would therefore show in the output.
        bytes.append(char((i * 131 + 7) & 0xFF));
    }
    // Covers the remainders 0, 1 and 2 on both sides of 3072 and at its double. For example, 3071
    // leaves 2 bytes and one padding sign, 3072 leaves none, and 3073 leaves 1 byte and two signs.
    for (const qsizetype size : {0, 1, 2, 3, 3071, 3072, 3073, 3074, 6144, 9000}) {
        std::string out = "data:";
        // The text starts with a prefix, so an encoder that overwrote the string instead of
        // appending to it would fail.
        modelApi::appendBase64(out, QByteArrayView(bytes).first(size));
        EXPECT_EQ(out, "data:" + bytes.first(size).toBase64().toStdString()) << size;
    }
}

// Builds the same conversation for both protocols and compares the whole body as text, which also
// pins the order of the keys.
TEST_F(ModelApiClientTest, GoldenBodiesOfBothProtocols) {
    Golden g;
    const ChatAttachment image =
        stored(QStringLiteral("p.png"), QStringLiteral("image/png"), png, "png");
    const ChatAttachment document =
        stored(QStringLiteral("doc.pdf"), QStringLiteral("application/pdf"), pdf, "pdf");
    const ChatAttachment notes = stored(QStringLiteral("notes.txt"), QStringLiteral("text/plain"),
                                        "line one\nzwei \xc3\xbc", "txt");
    // Covers three shapes of message: text with two binary attachments, an assistant's answer with
    // a source, and a last user message that has a text file but no text of its own.
    g.history = {
        {QStringLiteral("user"), QStringLiteral("Look"), {}, {image, document}},
        {QStringLiteral("assistant"),
         QStringLiteral("Seen"),
         {SearchSource{QString::fromUtf8("Ünï"), QStringLiteral("https://a.test/x"),
                       QStringLiteral("ex"), std::nullopt}},
         {}},
        {QStringLiteral("user"), QString(), {}, {notes}},
    };
    g.search.sources = {SearchSource{QStringLiteral("S"), QStringLiteral("https://s.test/"),
                                     QStringLiteral("body"), std::nullopt}};
    g.search.retrievedAtUs = 1'700'000'000'000'000;
    // The prompt is followed by the sentence for excerpts and then the one for web results, with
    // no separator. Both appear because the input has a reference and a search.
    const std::string system = "Be brief." + json::toStd(ModelApiClient::knowledgeSentence) +
                               json::toStd(ModelApiClient::webSearchSentence);
    // The last message has no text, so its final part starts with the blank line that would
    // otherwise follow the text. The excerpts come first, then another blank line and the search
    // evidence.
    const std::string lastText = "\n\n[K1] excerpt one\n\n" + json::toStd(g.search.context());
    // A text file travels as readable text between tags rather than as Base64, and its UTF-8 bytes
    // stay as they are.
    const Json notesPart = {{"type", "text"},
                            {"text", "Attached file: notes.txt\n<file_content>\nline one\nzwei "
                                     "\xc3\xbc\n</file_content>"}};
    // An earlier answer's sources are added to its text as JSON with title and URL only; the
    // excerpt "ex" is left out.
    const Json assistant = {{"role", "assistant"},
                            {"content", "Seen\nSources: [{\"title\":\"\xc3\x9cn\xc3\xaf\","
                                        "\"url\":\"https://a.test/x\"}]"}};
    // Makes a new input for each body, so a change to the usage flag or the limit cannot leak into
    // the next one.
    const auto input = [&](bool usage, std::optional<int> maxTokens) {
        ReplyBodyInput in;
        in.history = g.history;
        in.model = QStringLiteral("m1");
        in.systemPrompt = QStringLiteral("Be brief.");
        in.maxTokens = maxTokens;
        in.usageRequested = usage;
        in.search = g.search;
        in.referenceContext = g.reference;
        return in;
    };

    auto anthropic = client(ApiProtocol::anthropic);
    // Here the system text is a field of its own, and max_tokens is 4096 although the input has no
    // limit. The usage flag is set too, but adds no key.
    const Json anthropicExpected = {
        {"model", "m1"},
        {"max_tokens", 4096},
        {"stream", true},
        {"system", system},
        {"messages",
         {{{"role", "user"},
           {"content",
            {{{"type", "image"},
              {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", b64(png)}}}},
             {{"type", "document"},
              {"source",
               {{"type", "base64"}, {"media_type", "application/pdf"}, {"data", b64(pdf)}}}},
             {{"type", "text"}, {"text", "Look"}}}}},
          assistant,
          {{"role", "user"}, {"content", {notesPart, {{"type", "text"}, {"text", lastText}}}}}}}};
    EXPECT_EQ(json::dump(await(anthropic->body(input(true, std::nullopt)))),
              json::dump(anthropicExpected));
    // The flag is read after the body has been built, because building it is what finds out
    // whether attachments are sent.
    EXPECT_TRUE(anthropic->hasAttachments());

    auto openAi = client(ApiProtocol::openAi);
    // Here the system text is the first message and the file bytes sit in data URLs. The usage
    // flag and the limit each add their key before the messages.
    const Json openAiExpected = {
        {"model", "m1"},
        {"stream", true},
        {"stream_options", {{"include_usage", true}}},
        {"max_tokens", 100},
        {"messages",
         {{{"role", "system"}, {"content", system}},
          {{"role", "user"},
           {"content",
            {{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + b64(png)}}}},
             {{"type", "file"},
              {"file",
               {{"filename", "doc.pdf"},
                {"file_data", "data:application/pdf;base64," + b64(pdf)}}}},
             {{"type", "text"}, {"text", "Look"}}}}},
          assistant,
          {{"role", "user"}, {"content", {notesPart, {{"type", "text"}, {"text", lastText}}}}}}}};
    EXPECT_EQ(json::dump(await(openAi->body(input(true, 100)))), json::dump(openAiExpected));

    // Without usage and limit the openAi body has neither key; DeepSeek takes the flat file part.
    const Json plain = await(openAi->body(input(false, std::nullopt)));
    EXPECT_FALSE(plain.contains("stream_options"));
    EXPECT_FALSE(plain.contains("max_tokens"));
    // Only the body is built, so no request goes to this host; the base URL alone selects the
    // other form of file part.
    auto deepSeek = client(ApiProtocol::openAi, QStringLiteral("https://api.deepseek.com"));
    const Json flat = await(deepSeek->body(input(false, std::nullopt)));
    // Message 0 is the system entry, so message 1 is the first user message, and its part 1 is the
    // document that follows the image.
    EXPECT_EQ(json::dump(flat["messages"][1]["content"][1]),
              json::dump(Json{{"type", "file"},
                              {"filename", "doc.pdf"},
                              {"file_data", "data:application/pdf;base64," + b64(pdf)}}));
}

// Excerpts and search evidence belong to a question. When the assistant spoke last they are left
// out, along with the system sentences that would announce them.
TEST_F(ModelApiClientTest, ExtrasOnlyForALastUserMessage) {
    auto c = client(ApiProtocol::openAi);
    ReplyBodyInput in;
    in.history = {{QStringLiteral("user"), QStringLiteral("q")},
                  {QStringLiteral("assistant"), QStringLiteral("a")}};
    in.model = QStringLiteral("m");
    in.referenceContext = QStringLiteral("ref");
    // An empty result still counts as a search, so only the role of the last message can keep the
    // web sentence out.
    in.search = SearchResult{};
    const Json body = await(c->body(in));
    EXPECT_EQ(body["messages"].size(), 2u); // no system entry: the prompt stayed empty
    EXPECT_EQ(body["messages"][1]["content"], "a");

    // An empty prompt with excerpts becomes the sentence alone.
    in.history.removeLast();
    // Removes the search, so that the excerpts' sentence is the only one left to expect.
    in.search.reset();
    auto a = client(ApiProtocol::anthropic);
    const Json withKnowledge = await(a->body(in));
    EXPECT_EQ(withKnowledge["system"], json::toStd(ModelApiClient::knowledgeSentence));
    // Without attachments the content is a plain string, not a list of parts.
    EXPECT_EQ(withKnowledge["messages"][0]["content"], "q\n\nref");
}

// The oldest message has an attachment whose file is missing. Since reading it would throw, a body
// that gets built shows that attachments of dropped messages are not read.
TEST_F(ModelApiClientTest, TrimmingReportsTheDroppedCountAndSkipsDroppedAttachments) {
    auto c = client(ApiProtocol::anthropic);
    ReplyBodyInput in;
    // Two messages of this length do not fit the window of 8192 tokens together with the rest, so
    // both are dropped and only "new" is sent.
    const QString big(6000, QLatin1Char('w'));
    in.history = {{QStringLiteral("user"), big, {}, {missing(10, 100)}},
                  {QStringLiteral("assistant"), big},
                  {QStringLiteral("user"), QStringLiteral("new")}};
    in.model = QStringLiteral("m");
    in.contextWindowTokens = 8192;
    QList<int> reports;
    in.onContextTrimmed = [&](int dropped) { reports.append(dropped); };
    const Json body = await(c->body(in));
    EXPECT_EQ(reports, QList<int>{2});
    EXPECT_EQ(body["messages"].size(), 1u);
    // The only attachment belonged to a dropped message, so none is left in the request.
    EXPECT_FALSE(c->hasAttachments());

    in.history = {{QStringLiteral("user"), QStringLiteral("fits")}};
    (void)await(c->body(in));
    // The report comes for a body that needed no trimming as well, with 0, so a caller can clear
    // what it showed before.
    EXPECT_EQ(reports, (QList<int>{2, 0}));

    // The only message is the one to be answered and cannot be dropped. When it is too long by
    // itself, building the body fails instead of sending a shortened question.
    in.history = {{QStringLiteral("user"), QString(40000, QLatin1Char('x'))}};
    EXPECT_THROW(await(c->body(in)), ChatContextException);
}

// The two attachments add up to the limit less 100 plus the second size, so 100 meets the limit
// exactly and 101 is one byte over.
TEST_F(ModelApiClientTest, AttachmentTotalLimitBoundary) {
    auto c = client(ApiProtocol::openAi);
    const auto keyFor = [&](qint64 second) {
        ReplyBodyInput in;
        in.history = {{QStringLiteral("user"),
                       QStringLiteral("x"),
                       {},
                       {missing(ModelApiClient::historyAttachmentLimit - 100), missing(second)}}};
        in.model = QStringLiteral("m");
        try {
            (void)await(c->body(in));
        } catch (const AttachmentException& error) {
            // The key tells which check failed. Neither file exists, so getting the limit's key
            // for 101 shows that the sizes are added up before any file is read.
            return error.key();
        }
        // Reached only if the body was built, and it matches neither expected key.
        return QStringLiteral("none");
    };
    // Exactly 90 MiB passes the limit (and then fails reading the missing file).
    EXPECT_EQ(keyFor(100), QStringLiteral("i18n.attachment_unavailable"));
    EXPECT_EQ(keyFor(101), QStringLiteral("i18n.attachment_history_limit"));
}

// One reply's outcome.
struct ReplyRun {
    QString text;
    QStringList chunks;
    ReplyUsage usage;
    QList<int> trimmed;
    // Empty when the reply ended normally. Other kinds of exception are not stored here but pass
    // on to the test.
    std::optional<ApiException> failure;
};

// Runs one reply to its end with a set model and prompt. It replaces the caller's chunk and
// trimming callbacks but keeps a usage callback that is already set. The callbacks refer to the
// local result, which is sound because the call is awaited before the function returns.
ReplyRun stream(ModelApiClient& c, StreamReplyOptions options = {},
                QList<ApiMessage> history = {{QStringLiteral("user"), QStringLiteral("hi")}}) {
    ReplyRun run;
    options.onChunk = [&](const QString& chunk) {
        run.chunks.append(chunk);
        run.text += chunk;
    };
    if (!options.onUsage) {
        // Usage may arrive in pieces, so the reports are merged: a first one with 10 input tokens
        // and a later one with 3 output tokens give 10 and 3.
        options.onUsage = [&](const ReplyUsage& usage) { run.usage = run.usage.merge(usage); };
    }
    options.onContextTrimmed = [&](int dropped) { run.trimmed.append(dropped); };
    try {
        await(
            c.streamReply(history, QStringLiteral("m"), QStringLiteral("sys"), std::move(options)));
    } catch (const ApiException& error) {
        run.failure = error;
        // Applies to every failure that passes through this helper, so each test that uses it also
        // checks that the key stays out of messages.
        EXPECT_FALSE(error.message().contains(apiKey));
    }
    return run;
}

// Each event gives one chunk, the event with no choices gives only usage, and whatever follows the
// end marker is dropped.
TEST_F(ModelApiClientTest, OpenAiStreamOverLoopback) {
    server.enqueue(
        Reply::sse({openAiDelta("Hel"), openAiDelta("lo"),
                    R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":2}})", "[DONE]",
                    openAiDelta("ignored")},
                   5));
    auto c = client(ApiProtocol::openAi);
    const ReplyRun run = stream(*c);
    EXPECT_FALSE(run.failure);
    EXPECT_EQ(run.chunks, (QStringList{QStringLiteral("Hel"), QStringLiteral("lo")}));
    EXPECT_EQ(run.usage, (ReplyUsage{5, 2}));
    EXPECT_EQ(run.trimmed, QList<int>{0});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path(), QByteArray("/v1/chat/completions"));
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + apiKey.toUtf8());
    EXPECT_EQ(requests[0].header("accept"), QByteArray("text/event-stream"));
    EXPECT_TRUE(requests[0].body.contains(R"("stream_options":{"include_usage":true})"));
}

// Input tokens are the sum of the plain 9 and the 1 read from the cache, which makes 10; the 3
// output tokens come in a later event.
TEST_F(ModelApiClientTest, AnthropicStreamOverLoopback) {
    server.enqueue(Reply::sse(
        {R"({"type":"message_start","message":{"usage":{"input_tokens":9,"cache_read_input_tokens":1}}})",
         R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"Ok"}})",
         R"({"type":"message_delta","usage":{"output_tokens":3}})", R"({"type":"message_stop"})"},
        5));
    auto c = client(ApiProtocol::anthropic);
    StreamReplyOptions options;
    // The final message_stop event is what makes this reply count as complete.
    options.requireComplete = true;
    const ReplyRun run = stream(*c, options);
    EXPECT_FALSE(run.failure);
    EXPECT_EQ(run.text, QStringLiteral("Ok"));
    EXPECT_EQ(run.usage, (ReplyUsage{10, 3}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path(), QByteArray("/v1/messages"));
    EXPECT_EQ(requests[0].header("x-api-key"), apiKey.toUtf8());
    EXPECT_EQ(requests[0].header("anthropic-version"), QByteArray("2023-06-01"));
    EXPECT_FALSE(requests[0].body.contains("stream_options"));
}

// The option's name is found in any letter case, as "Stream_Options" shows. The request is then
// sent again without the option, and the body is built anew, which explains the two trimming
// reports.
TEST_F(ModelApiClientTest, UsageRetryOnlyWhenTheServiceNamesTheOption) {
    server.enqueue(
        Reply::json(400, R"({"error":{"message":"Unknown parameter: 'Stream_Options'"}})"));
    server.enqueue(Reply::sse({openAiDelta("x"), "[DONE]"}, 1));
    auto c = client(ApiProtocol::openAi);
    const ReplyRun run = stream(*c);
    EXPECT_FALSE(run.failure);
    EXPECT_EQ(run.text, QStringLiteral("x"));
    EXPECT_EQ(run.trimmed, (QList<int>{0, 0}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_FALSE(requests[1].body.contains("stream_options"));

    // This refusal names no option, so it has to be reported after a single request.
    LoopbackServer other;
    other.enqueue(Reply::json(400, R"({"error":{"message":"bad model"}})"));
    ProviderConfig config = c->config();
    config.baseUrl = QString::fromUtf8(other.url("/v1"));
    ModelApiClient second(config, apiKey, &store);
    const ReplyRun failed = stream(second);
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(failed.failure->message(), F(QStringLiteral("i18n.request_failed"),
                                           {QStringLiteral("400"), QStringLiteral("bad model")}));
    EXPECT_EQ(other.requests().size(), 1);

    // Once the service has answered, a failure of the resent request is not retried again.
    LoopbackServer cut;
    // Naming the inner field include_usage is enough to start the retry too.
    cut.enqueue(Reply::json(400, R"({"error":{"message":"include_usage unsupported"}})"));
    cut.enqueue(Reply().reset());
    config.baseUrl = QString::fromUtf8(cut.url("/v1"));
    ModelApiClient third(config, apiKey, &store);
    const ReplyRun resentFailed = stream(third);
    ASSERT_TRUE(resentFailed.failure);
    EXPECT_EQ(resentFailed.failure->kind(), ApiErrorKind::network);
    EXPECT_FALSE(resentFailed.failure->retrySafe());
}

// In each case one chunk arrives before the failure. The text must be kept, and the failure must
// not be marked as fit for a retry.
TEST_F(ModelApiClientTest, StreamFailuresKeepTheTextThatArrived) {
    const QByteArray text = openAiDelta("part");
    struct Case {
        const char* name;
        Reply reply;
        QString message;
        ApiErrorKind kind;
    };
    // A lost or silent connection is a network failure, while a reported error or unreadable data
    // is not. An empty message leaves the text unchecked, as for the reset. The short delays give
    // the text time to be read, since a reset can discard data that is still waiting.
    const Case cases[] = {
        {"error event", Reply::sse({text, R"({"error":{"message":"Boom sk-test+key/1"}})"}, 1),
         F(QStringLiteral("i18n.service_error"),
           {QStringLiteral("Boom ") + T(QStringLiteral("i18n.redacted"))}),
         ApiErrorKind::other},
        {"stall", Reply().sendHead().body("data: " + text + "\n\n").stall(),
         T(QStringLiteral("i18n.the_service_stopped_sending_data")), ApiErrorKind::network},
        {"cut with reset", Reply().sendHead().body("data: " + text + "\n\n").delay(20).reset(),
         QString(), ApiErrorKind::network},
        {"cut with fin", Reply().sendHead().body("data: " + text + "\n\n").delay(20).fin(),
         T(QStringLiteral("i18n.connection_interrupted_check_the_api")), ApiErrorKind::network},
        {"not UTF-8", Reply().sendHead().body("data: " + text + "\n\ndata: \"\xff\"\n\n"),
         T(QStringLiteral("i18n.the_service_returned_invalid_data")), ApiErrorKind::other},
        {"malformed JSON", Reply().sendHead().body("data: " + text + "\n\ndata: {\"a\":\n\n"),
         T(QStringLiteral("i18n.the_service_returned_invalid_data")), ApiErrorKind::other},
    };
    for (const Case& c : cases) {
        LoopbackServer local;
        local.enqueue(c.reply);
        ProviderConfig config;
        config.baseUrl = QString::fromUtf8(local.url("/v1"));
        ModelApiClient api(config, apiKey, &store);
        // Sets how long the stalled case takes; the other cases end by themselves.
        api.setIdleTimeoutMs(300);
        const ReplyRun run = stream(api);
        EXPECT_EQ(run.text, QStringLiteral("part")) << c.name;
        ASSERT_TRUE(run.failure) << c.name;
        EXPECT_EQ(run.failure->kind(), c.kind) << c.name;
        if (!c.message.isEmpty()) {
            EXPECT_EQ(run.failure->message(), c.message) << c.name;
        }
        EXPECT_FALSE(run.failure->retrySafe()) << c.name;
    }
}

// The three replies are queued together and used in order, one by each client below.
TEST_F(ModelApiClientTest, EndRulesOfAStream) {
    // Usage only: no text is a failure unless allowed.
    const QByteArray usage = R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":0}})";
    server.enqueue(Reply::sse({usage, "[DONE]"}, 1));
    server.enqueue(Reply::sse({usage}, 1));
    server.enqueue(Reply::sse({openAiDelta("t")}, 1));
    auto first = client(ApiProtocol::openAi);
    const ReplyRun empty = stream(*first);
    ASSERT_TRUE(empty.failure);
    EXPECT_EQ(empty.failure->kind(), ApiErrorKind::model);
    // The usage was reported before the reply failed, so the tokens spent are still known.
    EXPECT_EQ(empty.usage, (ReplyUsage{1, 0}));
    StreamReplyOptions allow;
    // The second reply has no end marker either. It passes because completeness is not demanded
    // here, which keeps the two options apart.
    allow.allowEmpty = true;
    auto second = client(ApiProtocol::openAi);
    EXPECT_FALSE(stream(*second, allow).failure);
    StreamReplyOptions complete;
    // The text is delivered as it arrives, and the missing end marker is noticed only when the
    // stream closes. The caller therefore gets both the text and a failure.
    complete.requireComplete = true;
    auto third = client(ApiProtocol::openAi);
    const ReplyRun unfinished = stream(*third, complete);
    EXPECT_EQ(unfinished.text, QStringLiteral("t"));
    ASSERT_TRUE(unfinished.failure);
    EXPECT_EQ(unfinished.failure->message(), T(QStringLiteral("i18n.the_model_reply_did")));
}

TEST_F(ModelApiClientTest, ErrorResponsesAreClassifiedAndCapped) {
    // The service echoes the key in percent-encoded form, and the message must hide this form as
    // well.
    server.enqueue(Reply::json(401, R"({"error":{"message":"Invalid key sk-test%2Bkey%2F1"}})"));
    auto c = client(ApiProtocol::anthropic);
    const ReplyRun auth = stream(*c);
    ASSERT_TRUE(auth.failure);
    EXPECT_EQ(auth.failure->kind(), ApiErrorKind::auth);
    EXPECT_TRUE(auth.failure->message().contains(T(QStringLiteral("i18n.redacted"))));

    // A JSON error object padded to a given length: read whole, and cut at the cap too, it
    // shows its message "M".
    const auto padded = [](qsizetype length) {
        const QByteArray head = R"({"error":{"message":"M"},"pad":")";
        // The 2 stands for the closing quote and brace. The head has 32 bytes, so a length of 100
        // gives 32 + 66 + 2. The length must be at least 34.
        return head + QByteArray(length - head.size() - 2, 'p') + "\"}";
    };
    const QString whole =
        F(QStringLiteral("i18n.request_failed"), {QStringLiteral("500"), QStringLiteral("M")});
    struct Case {
        const char* name;
        Reply reply;
        QString message;
    };
    // One byte over the cap, the final brace is cut off and the JSON is no longer whole, yet its
    // message must still be found.
    const Case cases[] = {
        {"exactly the cap", Reply::json(500, padded(apiErrors::errorBodyLimit)), whole},
        {"one byte over", Reply::json(500, padded(apiErrors::errorBodyLimit + 1)), whole},
        // 1 MiB announced, the cap's worth sent, then silence: reading stops at the cap instead
        // of waiting for the rest until the idle time-out.
        {"stops at the cap",
         Reply().status(500).contentLength(1 << 20).body(padded(apiErrors::errorBodyLimit)).stall(),
         whole},
    };
    for (const Case& c : cases) {
        LoopbackServer big;
        big.enqueue(c.reply);
        ProviderConfig config;
        config.baseUrl = QString::fromUtf8(big.url("/v1"));
        ModelApiClient api(config, apiKey, &store);
        api.setIdleTimeoutMs(2000);
        const ReplyRun capped = stream(api);
        ASSERT_TRUE(capped.failure) << c.name;
        EXPECT_EQ(capped.failure->kind(), ApiErrorKind::other) << c.name;
        EXPECT_EQ(capped.failure->message(), c.message) << c.name;
    }
}

// The client is cancelled from inside its own callback, but unlike in the lifetime tests it goes
// on existing and can be asked again.
TEST_F(ModelApiClientTest, CancelMidStreamClosesTheConnectionAtOnce) {
    server.enqueue(Reply().sendHead().body("data: " + openAiDelta("first") + "\n\n").stall());
    auto c = client(ApiProtocol::openAi);
    StreamReplyOptions options;
    QElapsedTimer timer;
    timer.start();
    // The callback needs only a plain pointer, because the client is owned by this test and
    // outlives the call.
    ModelApiClient* raw = c.get();
    ReplyRun run;
    // The call is made here directly because the stream helper would replace this callback with
    // its own.
    options.onChunk = [&](const QString& chunk) {
        run.text += chunk;
        raw->cancel();
    };
    try {
        await(c->streamReply({{QStringLiteral("user"), QStringLiteral("hi")}}, QStringLiteral("m"),
                             QString(), std::move(options)));
    } catch (const ApiException& error) {
        run.failure = error;
    }
    // The server stays silent, and the idle time-out of these clients is 30 seconds. An end within
    // 5 seconds can therefore only come from the cancel.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(run.text, QStringLiteral("first"));
    ASSERT_TRUE(run.failure);
    EXPECT_EQ(run.failure->message(), T(QStringLiteral("i18n.reply_stopped")));
    // A stopped client sends nothing more.
    const ReplyRun later = stream(*c);
    ASSERT_TRUE(later.failure);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ModelApiClientTest, RegionalBlockAndSearchPreconditionsSendNothing) {
    // Blocked at sight, or allowed at sight and refused by the check after a refresh: either
    // way the reply and the model list fail with the client's own error.
    for (const auto rule :
         {FakeServicePolicy::Rule::blocksAtSight, FakeServicePolicy::Rule::refusesTheCheck}) {
        // The installed pointer refers to this local, so it has to be removed before the round
        // ends.
        FakeServicePolicy policy(rule);
        servicePolicy::install(&policy);
        auto c = client(ApiProtocol::openAi);
        const ReplyRun blocked = stream(*c);
        std::optional<ApiException> listFailure;
        try {
            // The temporary client lives until the end of the full expression, and so until the
            // await has finished.
            await(client(ApiProtocol::openAi)->fetchModels());
        } catch (const ApiException& e) {
            listFailure = e;
        }
        // Removed before the checks, because a failed assertion leaves the test at once and would
        // leave the policy pointer dangling.
        servicePolicy::install(nullptr);
        for (const std::optional<ApiException>& failure : {blocked.failure, listFailure}) {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind(), ApiErrorKind::other);
            EXPECT_EQ(failure->message(), T(QStringLiteral("i18n.openai_storefront_unavailable")));
        }
    }

    // A web search needs a user message last: an assistant one, or none at all, fails with the
    // search's own text and neither flag, before anything is sent.
    const QList<ApiMessage> histories[] = {{{QStringLiteral("assistant"), QStringLiteral("a")}},
                                           {}};
    for (const QList<ApiMessage>& history : histories) {
        auto d = client(ApiProtocol::openAi);
        StreamReplyOptions options;
        // An empty request is enough, since the history is refused before the search settings
        // matter.
        options.webSearch = WebSearchRequest{};
        options.onSearchResults = [](const QList<SearchSource>&) {};
        std::optional<SearchException> failure;
        try {
            await(d->streamReply(history, QStringLiteral("m"), QString(), std::move(options)));
        } catch (const SearchException& e) {
            failure = e;
        }
        ASSERT_TRUE(failure) << history.size();
        EXPECT_EQ(failure->message(), T(QStringLiteral("i18n.the_search_query_cannot")));
        EXPECT_FALSE(failure->networkFailure());
        EXPECT_FALSE(failure->retrySafe());
    }
    // Counts for both halves of the test: neither the blocked clients nor the refused searches
    // reached the server.
    EXPECT_TRUE(server.requests().isEmpty());
}

// A change of the regional rule reaches every client still in use; one already ended ignores it.
TEST_F(ModelApiClientTest, ARegionalChangeThatBlocksTheServiceStopsTheClient) {
    // This client has sent nothing yet but must react all the same.
    auto listening = client(ApiProtocol::openAi);
    // A client whose reply has ended, not one that was stopped: only the ended reply can tell
    // whether it still listens.
    server.enqueue(Reply::sse({openAiDelta("done"), "[DONE]"}, 1));
    auto ended = client(ApiProtocol::openAi);
    ASSERT_FALSE(stream(*ended).failure);
    // The first signal comes while no rule blocks the service, so it shows that the signal alone
    // does not stop a client.
    emit StorefrontPolicy::instance().changed();
    EXPECT_FALSE(listening->stopped());

    FakeServicePolicy policy(FakeServicePolicy::Rule::blocksAtSight);
    servicePolicy::install(&policy);
    // The policy is removed right after the signal, so the client has to ask for the rule while
    // the signal is being delivered.
    emit StorefrontPolicy::instance().changed();
    servicePolicy::install(nullptr);
    EXPECT_TRUE(listening->stopped());
    EXPECT_FALSE(ended->stopped());
}

// Records each query and how many model requests the server had received when it ran.
class FakeSearch final : public ReplySearch {
public:
    // Keeps a reference, so the server must outlive the search.
    explicit FakeSearch(const LoopbackServer& server)
        : server_(server) {}

    QCoro::Task<SearchResult> search(QString query) override {
        queries.append(query);
        // Taken when the search runs, so a 0 shows that the model had not been asked yet.
        requestsBefore.append(server_.requests().size());
        SearchResult result;
        result.sources = {SearchSource{QStringLiteral("T"), QStringLiteral("https://t.test/"),
                                       QStringLiteral("e"), std::nullopt}};
        co_return result;
    }
    // The search answers without waiting, so there is nothing to stop.
    void cancel() override {}
    QStringList queries;
    QList<qsizetype> requestsBefore;

private:
    const LoopbackServer& server_;
};

TEST_F(ModelApiClientTest, WebSearchRunsFirstAndItsEvidenceIsSent) {
    server.enqueue(Reply::sse({openAiDelta("r"), "[DONE]"}, 1));
    auto c = client(ApiProtocol::openAi);
    // The client receives ownership of the search. This pointer is only for reading the records
    // afterwards, so it relies on the client keeping the search after the reply.
    FakeSearch* search = nullptr;
    QStringList madeFor;
    c->setSearchFactory([&](const SearchProviderConfig& config, const QString& key) {
        madeFor = {config.id, key};
        auto made = std::make_unique<FakeSearch>(server);
        search = made.get();
        return made;
    });
    StreamReplyOptions options;
    QList<SearchSource> reported;
    // Starts at -1, so that the 0 expected later also proves that the callback ran.
    qsizetype requestsWhenReported = -1;
    WebSearchRequest pair;
    pair.config.id = QStringLiteral("s1");
    pair.apiKey = QStringLiteral("search-key");
    options.webSearch = pair;
    options.onSearchResults = [&](const QList<SearchSource>& sources) {
        reported = sources;
        requestsWhenReported = server.requests().size();
    };
    // The query is the last message's text, not the first user message's.
    const ReplyRun run = stream(*c, options,
                                {{QStringLiteral("user"), QStringLiteral("first question")},
                                 {QStringLiteral("assistant"), QStringLiteral("an answer")},
                                 {QStringLiteral("user"), QStringLiteral("news today")}});
    EXPECT_FALSE(run.failure);
    EXPECT_EQ(madeFor, (QStringList{QStringLiteral("s1"), QStringLiteral("search-key")}));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->queries, QStringList{QStringLiteral("news today")});
    // Searched and reported before the model was asked.
    EXPECT_EQ(search->requestsBefore, QList<qsizetype>{0});
    EXPECT_EQ(requestsWhenReported, 0);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0].url, QStringLiteral("https://t.test/"));
    ASSERT_EQ(server.requests().size(), 1);
    // The link occurs only in the search result, so finding it in the body shows that the evidence
    // reached the model's request.
    EXPECT_TRUE(server.requests()[0].body.contains("https://t.test/"));
}

// Gives every list an entry, so a field that was forgotten in the conversion would show as an
// empty list.
TEST(ApiMessage, TakesTheRequestFieldsOfAStoredMessage) {
    ChatMessage stored;
    stored.role = QStringLiteral("assistant");
    stored.content = QStringLiteral("answer");
    stored.searchSources = {SearchSource{QStringLiteral("T"), QStringLiteral("https://t.test/"),
                                         QStringLiteral("e"), std::nullopt}};
    stored.attachments = {ChatAttachment{QStringLiteral("a.txt"),
                                         QStringLiteral("0f4c9a8e-3a39-4b8e-9d1e-2c6f8a7b5d10.txt"),
                                         QStringLiteral("text/plain"), 5, 2}};
    const ApiMessage message = ApiMessage::fromChatMessage(stored);
    EXPECT_EQ(message.role, stored.role);
    EXPECT_EQ(message.content, stored.content);
    ASSERT_EQ(message.searchSources.size(), 1);
    EXPECT_EQ(message.searchSources[0].url, QStringLiteral("https://t.test/"));
    ASSERT_EQ(message.attachments.size(), 1);
    EXPECT_EQ(message.attachments[0].fileName, stored.attachments[0].fileName);
}

TEST_F(ModelApiClientTest, WithoutAFactoryTheSearchLayersClientRunsTheSearch) {
    // A port that nothing listens on: the search itself fails, before any model request.
    QTcpServer closed;
    // Listening without a port number lets the system choose a free one. Once the socket is
    // closed, connections to that port are refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    auto c = client(ApiProtocol::openAi);
    StreamReplyOptions options;
    WebSearchRequest search;
    search.config.id = QStringLiteral("1");
    search.config.name = QStringLiteral("Tavily");
    search.config.service = SearchService::tavily;
    search.config.endpoint = QStringLiteral("http://127.0.0.1:%1/search").arg(port);
    search.apiKey = QStringLiteral("search-key");
    options.webSearch = search;
    options.onSearchResults = [](const QList<SearchSource>&) {};
    try {
        await(c->streamReply({{QStringLiteral("user"), QStringLiteral("news")}},
                             QStringLiteral("m"), QString(), std::move(options)));
        ADD_FAILURE() << "the search should have failed";
    } catch (const SearchException& failure) {
        // The stop text would mean that the call was cancelled; any other text shows that the
        // search failed by itself.
        EXPECT_NE(failure.message(), T(QStringLiteral("i18n.web_search_stopped")));
    }
    // A failed search ends the call, so the model is not asked without the evidence.
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
