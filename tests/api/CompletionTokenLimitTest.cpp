// Services whose models refuse "max_tokens" and name "max_completion_tokens" instead: every
// openAi request that carries a limit is sent once more with the newer name.
#include "api/ModelApiClient.h"

#include "chat/MemoryProfile.h"
#include "core/AttachmentStore.h"
#include "i18n/I18n.h"
#include "support/ApiFixtures.h"
#include "support/Async.h"
#include "support/EnglishTexts.h"
#include "support/LoopbackServer.h"
#include "support/Utf8.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::LoopbackServer;
using testsupport::openAiDelta;
using testsupport::Reply;

const QString limitKey = QStringLiteral("sk-limit+key/3");

// Names both parameters in lower case, which the retry depends on: the refusal cases below show
// that the old name alone, or both in capitals, does not start it.
const QByteArray asksForNewName =
    R"({"error":{"message":"Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.","type":"invalid_request_error","param":"max_tokens"}})";

using testsupport::u;

class CompletionTokenLimitTest : public ::testing::Test {
protected:
    // Each client gets a pointer to the fixture's store and must be destroyed before the fixture.
    // The tests keep their clients in locals, which ensures that.
    std::unique_ptr<ModelApiClient> client(ApiProtocol protocol = ApiProtocol::openAi) {
        ProviderConfig config;
        config.name = QStringLiteral("Test");
        config.baseUrl = QString::fromUtf8(server.url("/v1"));
        config.protocol = protocol;
        auto made = std::make_unique<ModelApiClient>(config, limitKey, &store);
        // Thirty seconds, so that a slow run does not end a call through the idle time-out.
        made->setIdleTimeoutMs(30'000);
        return made;
    }
    // Gives the raw bodies in the order they arrived, so one comparison checks their number, their
    // order and every byte.
    QList<QByteArray> bodies() const {
        QList<QByteArray> result;
        for (const testsupport::RecordedRequest& request : server.requests()) {
            result.append(request.body);
        }
        return result;
    }

    EnglishTexts texts;
    QTemporaryDir temp;
    AttachmentStore store{temp.filePath(QStringLiteral("chat_attachments"))};
    LoopbackServer server;
};

// The body as first sent and as sent again: the limit moves to the end under its new name.
std::pair<QByteArray, QByteArray> bodiesWithLimit(const std::string& model, int limit,
                                                  const Json& messages) {
    // The tests compare dumped text, so the order of the keys counts as much as their values. For
    // "m1" and 64 the first body starts with model, stream and "max_tokens":64, while the second
    // ends with "max_completion_tokens":64.
    const Json first = {
        {"model", model}, {"stream", true}, {"max_tokens", limit}, {"messages", messages}};
    const Json renamed = {{"model", model},
                          {"stream", true},
                          {"messages", messages},
                          {"max_completion_tokens", limit}};
    return {json::dump(first), json::dump(renamed)};
}

// The refusal must stay hidden from the caller, who gets only the title from the second reply.
TEST_F(CompletionTokenLimitTest, TitleIsAskedAgainWithTheNewName) {
    server.enqueue(Reply::json(400, asksForNewName));
    server.enqueue(Reply::sse({openAiDelta(u("Trip to Oslo")), "[DONE]"}, 1));
    auto c = client();
    EXPECT_EQ(await(c->generateTopicTitle(QStringLiteral("m1"), u("Plan a trip"), u("Sure"))),
              u("Trip to Oslo"));
    const Json messages = {
        {{"role", "system"}, {"content", json::toStd(ModelApiClient::topicTitleInstruction)}},
        {{"role", "user"}, {"content", "用户：Plan a trip\n助手：Sure"}}};
    // The call passes no limit, so 64 is the client's own for titles, and this line pins it.
    const auto [first, renamed] = bodiesWithLimit("m1", 64, messages);
    EXPECT_EQ(bodies(), (QList<QByteArray>{first, renamed}));
}

// The refusal arrives with status 422 here, so the retry is not tied to 400 alone.
TEST_F(CompletionTokenLimitTest, MemoryMergeIsAskedAgainWithTheNewName) {
    server.enqueue(Reply::json(422, asksForNewName));
    server.enqueue(Reply::sse({openAiDelta(u("Lin likes tea")), "[DONE]"}, 1));
    auto c = client();
    EXPECT_EQ(await(c->mergeMemoryProfile(QStringLiteral("m2"), u("Lin"), u("用户：q"), 32768)),
              u("Lin likes tea"));
    // The expected prompt comes from the same constant and helper as the application's, so a
    // change of wording does not break this test.
    const Json messages = {
        {{"role", "system"}, {"content", json::toStd(memoryMergeInstruction)}},
        {{"role", "user"},
         {"content", json::toStd(memoryMergeUserContent(u("Lin"), u("用户：q")))}}};
    // The 32768 given to the call is not what is sent as the limit: the body carries 1024.
    const auto [first, renamed] = bodiesWithLimit("m2", 1024, messages);
    EXPECT_EQ(bodies(), (QList<QByteArray>{first, renamed}));
}

// Each change carries over to the next request, so the third body has neither the usage option nor
// the old name. Two different refusals in a row therefore cost three requests, while the caller
// sees one reply.
TEST_F(CompletionTokenLimitTest, StreamedReplyRetriesEachRefusedOptionOnce) {
    // The usage option is refused first, then the limit's name; each is fixed once.
    server.enqueue(Reply::json(400, R"({"error":{"message":"Unknown field stream_options"}})"));
    server.enqueue(Reply::json(400, asksForNewName));
    server.enqueue(Reply::sse({openAiDelta(u("Hi")), "[DONE]"}, 1));
    auto c = client();
    QString reply;
    int trimmedReports = 0;
    StreamReplyOptions options;
    // The limit must be set, or there would be no name to replace; 300 then appears in all three
    // bodies, under the new name in the last.
    options.maxTokens = 300;
    options.onUsage = [](const ReplyUsage&) {};
    options.onChunk = [&reply](const QString& chunk) { reply += chunk; };
    options.onContextTrimmed = [&trimmedReports](int) { ++trimmedReports; };
    await(c->streamReply({{QStringLiteral("user"), QStringLiteral("Hello")}}, QStringLiteral("m3"),
                         QString(), std::move(options)));
    EXPECT_EQ(reply, u("Hi"));
    EXPECT_EQ(trimmedReports, 3); // the body is built again for each request
    EXPECT_EQ(
        bodies(),
        (QList<QByteArray>{
            R"({"model":"m3","stream":true,"stream_options":{"include_usage":true},"max_tokens":300,"messages":[{"role":"user","content":"Hello"}]})",
            R"({"model":"m3","stream":true,"max_tokens":300,"messages":[{"role":"user","content":"Hello"}]})",
            R"({"model":"m3","stream":true,"messages":[{"role":"user","content":"Hello"}],"max_completion_tokens":300})"}));
}

// Each case breaks one condition of the retry: the openAi protocol, a status that counts as a
// refusal, both names in lower case, or a limit that was really sent. The refusal must then reach
// the caller after one request.
TEST_F(CompletionTokenLimitTest, OtherRefusalsFailAtOnce) {
    struct Case {
        const char* name;
        ApiProtocol protocol;
        int status;
        QByteArray body;
        // Empty means that the caller asks for no limit.
        std::optional<int> maxTokens;
    };
    const Case cases[] = {
        {"anthropic is never renamed", ApiProtocol::anthropic, 400, asksForNewName, 300},
        {"only the old name", ApiProtocol::openAi, 400, R"({"error":"max_tokens is too large"})",
         300},
        {"names in another letter case", ApiProtocol::openAi, 400,
         R"({"error":"MAX_TOKENS: use MAX_COMPLETION_TOKENS"})", 300},
        {"another status", ApiProtocol::openAi, 500, asksForNewName, 300},
        {"no limit was sent", ApiProtocol::openAi, 400, asksForNewName, std::nullopt},
    };
    for (const Case& c : cases) {
        // A server for each case makes the final count belong to that case alone, and the second
        // reply, left unused, cannot reach the next one.
        LoopbackServer local;
        local.enqueue(Reply::json(c.status, c.body));
        // Queued so that a wrong retry would succeed and run into the failure below, rather than
        // wait for a reply that never comes.
        local.enqueue(Reply::sse({openAiDelta(u("never")), "[DONE]"}, 1));
        ProviderConfig config;
        config.baseUrl = QString::fromUtf8(local.url("/v1"));
        config.protocol = c.protocol;
        ModelApiClient api(config, limitKey, &store);
        StreamReplyOptions options;
        options.maxTokens = c.maxTokens;
        try {
            await(api.streamReply({{QStringLiteral("user"), QStringLiteral("Hello")}},
                                  QStringLiteral("m3"), QString(), std::move(options)));
            ADD_FAILURE() << c.name << ": the refusal was not reported";
        } catch (const ApiException& error) {
            // The expected text is built with the client's own error helper, which also receives
            // the key. The test thus pins the status and the message taken from the body, not the
            // wording around them.
            EXPECT_EQ(error.message(),
                      F(QStringLiteral("i18n.request_failed"),
                        {QString::number(c.status),
                         apiErrors::errorMessage(QString::fromUtf8(c.body), limitKey)}))
                << c.name;
        }
        EXPECT_EQ(local.requests().size(), 1) << c.name;
    }
}

} // namespace
