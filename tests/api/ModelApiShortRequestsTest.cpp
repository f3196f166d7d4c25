/*
 * Exercises the client's three short requests against a scripted local server: listing models,
 * generating a topic title and merging a memory profile. Tests queue replies, run a request to its
 * end through a small helper, then compare both the result and what the server recorded. The fetch
 * and merge helpers turn an ApiException into a value, while title lets it through to the test.
 * Queued replies are consumed in order and recorded requests accumulate on the fixture's server,
 * so several request counts depend on the steps before them.
 */
#include "api/ModelApiClient.h"

#include "chat/MemoryProfile.h"
#include "core/AttachmentStore.h"
#include "i18n/I18n.h"
#include "support/ApiFixtures.h"
#include "support/Async.h"
#include "support/EnglishTexts.h"
#include "support/LoopbackServer.h"
#include "support/Utf8.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using testsupport::LoopbackServer;
using testsupport::openAiDelta;
using testsupport::parsed;
using testsupport::Reply;

// The 401 body in ModelListFailures contains this same text, so the two must change together or
// the redaction check there loses its meaning.
const QString shortRequestKey = QStringLiteral("sk-test+key/1");

using testsupport::u;

// Frames one server-sent event: the blank line ends it, so "x" becomes "data: x" followed by two
// line breaks. It lets a test place events by hand between delays and stalls.
QByteArray sseEvent(const QByteArray& data) {
    return "data: " + data + "\n\n";
}

class ShortRequestsTest : public ::testing::Test {
protected:
    // Without a server argument the client talks to the fixture's server. Table rows pass a local
    // one, so each row starts with an empty request list.
    std::unique_ptr<ModelApiClient> client(ApiProtocol protocol = ApiProtocol::openAi,
                                           const LoopbackServer* on = nullptr) {
        ProviderConfig config;
        config.name = QStringLiteral("Test");
        config.baseUrl = QString::fromUtf8((on != nullptr ? *on : server).url("/v1"));
        config.protocol = protocol;
        auto made = std::make_unique<ModelApiClient>(config, shortRequestKey, &store);
        // Long enough that a slow machine does not trip it; the stalled-body test lowers it for
        // itself.
        made->setIdleTimeoutMs(30'000);
        return made;
    }
    // EXPECT_GT does not end the test, so value() is used to get an empty request instead of
    // reading past the end when too few arrived.
    Json sentBody(int index = 0) const {
        const auto requests = server.requests();
        EXPECT_GT(requests.size(), index);
        return parsed(requests.value(index).body);
    }

    EnglishTexts texts;
    QTemporaryDir temp;
    // Takes its path from temp, so it must be declared after it; it is then also destroyed before
    // the directory is removed.
    AttachmentStore store{temp.filePath(QStringLiteral("chat_attachments"))};
    LoopbackServer server;
};

// After fetch returns, exactly one of the two is set, which lets tests read failure whenever ids
// is empty.
struct ShortOutcome {
    std::optional<QStringList> ids;
    std::optional<ApiException> failure;
};

ShortOutcome fetch(ModelApiClient& c) {
    ShortOutcome outcome;
    try {
        outcome.ids = await(c.fetchModels());
    } catch (const ApiException& error) {
        outcome.failure = error;
        // Placed in the helper so that each model list failure caught here is also checked for
        // leaking the key.
        EXPECT_FALSE(error.message().contains(shortRequestKey));
    }
    return outcome;
}

TEST_F(ShortRequestsTest, ModelListIsParsedDeduplicatedAndSortedByUtf16Units) {
    struct Case {
        const char* name;
        QByteArray body;
        QStringList ids;
        // Null means the row expects success with ids; otherwise it names the text of the expected
        // failure and ids is ignored.
        const char* failureKey;
    };
    // In the first row the duplicate "a" collapses, and the empty id, the object without an id,
    // the bare 7 and "c", and the numeric id 3 are all skipped, leaving a and b. Bad entries are
    // thus tolerated, while a wrong outer shape or undecodable bytes fail the whole list, each
    // with its own text.
    const Case cases[] = {
        {"ids filtered and sorted",
         R"({"data":[{"id":"b"},{"id":"a"},{"id":"a"},{"id":""},{"object":"model"},7,"c",)"
         R"({"id":3}],"object":"list"})",
         {u("a"), u("b")},
         nullptr},
        // U+1F600 is stored as D83D DE00, which sorts before U+FF21 in UTF-16 though it is the
        // larger code point.
        {"emoji before a full-width letter",
         u(R"({"data":[{"id":"Ａ"},{"id":"😀"},{"id":"z"},{"id":"Z"}]})").toUtf8(),
         {u("Z"), u("z"), u("😀"), u("Ａ")},
         nullptr},
        {"empty list", R"({"data":[]})", {}, nullptr},
        {"root is a list", R"([{"id":"a"}])", {}, "i18n.this_service_does_not_provide"},
        {"no data", R"({"models":[{"id":"a"}]})", {}, "i18n.this_service_does_not_provide"},
        {"data not a list", R"({"data":{"id":"a"}})", {}, "i18n.this_service_does_not_provide"},
        {"not JSON", "<html>models</html>", {}, "i18n.invalid_model_list_enter"},
        {"malformed UTF-8", "{\"data\":[{\"id\":\"\xff\"}]}", {}, "i18n.invalid_model_list_enter"},
    };
    for (const Case& c : cases) {
        LoopbackServer local;
        local.enqueue(Reply::json(200, c.body));
        auto api = client(ApiProtocol::openAi, &local);
        const ShortOutcome outcome = fetch(*api);
        if (c.failureKey == nullptr) {
            ASSERT_TRUE(outcome.ids) << c.name << ": " << outcome.failure->message().toStdString();
            EXPECT_EQ(*outcome.ids, c.ids) << c.name;
        } else {
            ASSERT_TRUE(outcome.failure) << c.name;
            EXPECT_EQ(outcome.failure->message(), T(QString::fromLatin1(c.failureKey))) << c.name;
            EXPECT_EQ(outcome.failure->kind(), ApiErrorKind::other) << c.name;
        }
        const auto requests = local.requests();
        // Holds for the failing bodies as well: a bad list is not asked for a second time. It also
        // guards the requests[0] accesses below.
        ASSERT_EQ(requests.size(), 1) << c.name;
        EXPECT_EQ(requests[0].method, QByteArray("GET"));
        EXPECT_EQ(requests[0].path(), QByteArray("/v1/models"));
        EXPECT_EQ(requests[0].header("accept"), QByteArray("application/json"));
        EXPECT_EQ(requests[0].header("authorization"), "Bearer " + shortRequestKey.toUtf8());
    }
}

TEST_F(ShortRequestsTest, ModelListFailures) {
    // A refused key is no "auth" failure here: the service's own message is shown.
    server.enqueue(Reply::json(401, R"({"error":{"message":"Invalid key sk-test+key/1"}})"));
    // With this protocol the key travels in x-api-key, unlike the bearer header checked in the
    // previous test.
    auto refused = client(ApiProtocol::anthropic);
    const ShortOutcome unauthorised = fetch(*refused);
    ASSERT_TRUE(unauthorised.failure);
    EXPECT_EQ(unauthorised.failure->kind(), ApiErrorKind::other);
    // The service's message repeats the key, and the expected text has the redaction text in its
    // place.
    EXPECT_EQ(unauthorised.failure->message(),
              F(QStringLiteral("i18n.model_fetch_failed"),
                {QStringLiteral("401"),
                 QStringLiteral("Invalid key ") + T(QStringLiteral("i18n.redacted"))}));
    EXPECT_EQ(server.requests().value(0).header("x-api-key"), shortRequestKey.toUtf8());

    // A body that stops arriving.
    LoopbackServer stalled;
    // The head and the start of the JSON do arrive, so it is the gap within the body that runs
    // out, not the wait for an answer.
    stalled.enqueue(Reply().sendHead().body("{\"data\":[").stall());
    auto slow = client(ApiProtocol::openAi, &stalled);
    slow->setIdleTimeoutMs(300);
    const ShortOutcome idle = fetch(*slow);
    ASSERT_TRUE(idle.failure);
    EXPECT_EQ(idle.failure->kind(), ApiErrorKind::network);
    EXPECT_EQ(idle.failure->message(), T(QStringLiteral("i18n.the_service_stopped_sending_data")));

    // Nothing listens.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // Built by hand because client() can only point at a running LoopbackServer.
    ProviderConfig config;
    config.baseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
    ModelApiClient unreachable(config, shortRequestKey, &store);
    const ShortOutcome refusedConnection = fetch(unreachable);
    ASSERT_TRUE(refusedConnection.failure);
    EXPECT_EQ(refusedConnection.failure->kind(), ApiErrorKind::network);
    // Only a streamed chat request is sent again after a socket failure.
    EXPECT_FALSE(refusedConnection.failure->retrySafe());

    // A cancelled client asks nothing.
    auto cancelled = client();
    cancelled->cancel();
    const ShortOutcome stopped = fetch(*cancelled);
    ASSERT_TRUE(stopped.failure);
    EXPECT_EQ(stopped.failure->message(), T(QStringLiteral("i18n.reply_stopped")));
    // The one request is the refused one from the start of this test; the stalled and unreachable
    // cases went to other addresses, so the cancelled client added nothing.
    EXPECT_EQ(server.requests().size(), 1);
}

// Feeds made-up time-outs straight into the mapping, so no row has to wait for a real timer. The
// three phases before the body share one text and kind; a gap in the body is reported as a network
// failure, as in the stalled case above.
TEST_F(ShortRequestsTest, ModelListTimeOutsHaveTheirOwnText) {
    using http::HttpException;
    using http::HttpFailureKind;
    using http::TimeoutPhase;
    struct Case {
        TimeoutPhase phase;
        QString message;
        ApiErrorKind kind;
    };
    const Case cases[] = {
        {TimeoutPhase::Connect, T(QStringLiteral("i18n.fetching_models_timed_out")),
         ApiErrorKind::other},
        {TimeoutPhase::Open, T(QStringLiteral("i18n.fetching_models_timed_out")),
         ApiErrorKind::other},
        {TimeoutPhase::Head, T(QStringLiteral("i18n.fetching_models_timed_out")),
         ApiErrorKind::other},
        {TimeoutPhase::BodyGap, T(QStringLiteral("i18n.the_service_stopped_sending_data")),
         ApiErrorKind::network},
    };
    for (const Case& c : cases) {
        const auto mapped = ModelApiClient::mapModelListFailure(
            std::make_exception_ptr(
                HttpException(HttpFailureKind::Timeout, QStringLiteral("t"), false, c.phase)),
            false);
        try {
            std::rethrow_exception(mapped);
        } catch (const ApiException& error) {
            EXPECT_EQ(error.message(), c.message) << int(c.phase);
            EXPECT_EQ(error.kind(), c.kind) << int(c.phase);
        }
    }
    // Failures that are already ApiExceptions pass unchanged.
    const auto own = std::make_exception_ptr(ApiException(QStringLiteral("own")));
    // Comparing exception_ptrs tests for the same exception object, so a rewrapped copy with equal
    // text would fail.
    EXPECT_EQ(ModelApiClient::mapModelListFailure(own, false), own);
}

// An empty optional means the answer held no usable title; failures are thrown through to the
// caller.
std::optional<QString> title(ModelApiClient& c, const QString& userText,
                             const QString& assistantText) {
    return await(c.generateTopicTitle(QStringLiteral("m1"), userText, assistantText));
}

// The deltas join to a labelled, starred first line and a second line. The title keeps the first
// line and loses the label and the asterisks, giving "Trip to Oslo".
TEST_F(ShortRequestsTest, TitleRequestBodyAndNormalisedAnswer) {
    server.enqueue(Reply::sse({openAiDelta(u("标题：**Trip")), openAiDelta(u(" to Oslo**\n")),
                               openAiDelta(u("ignored second line")), "[DONE]"},
                              1));
    auto c = client();
    EXPECT_EQ(title(*c, u("Plan a trip"), u("Sure")), u("Trip to Oslo"));
    const Json body = sentBody();
    const Json expected = {
        {"model", "m1"},
        {"stream", true},
        {"max_tokens", 64},
        {"messages",
         {{{"role", "system"}, {"content", json::toStd(ModelApiClient::topicTitleInstruction)}},
          {{"role", "user"}, {"content", "用户：Plan a trip\n助手：Sure"}}}}};
    EXPECT_EQ(json::dump(body), json::dump(expected));
    // The body comparison above uses the constant itself and would follow any edit to it, so the
    // wording is pinned separately here.
    EXPECT_EQ(ModelApiClient::topicTitleInstruction,
              u("根据这段对话拟一个简短标题，使用对话的语言。只输出标题，不加引号、序号或解释。"));
}

TEST_F(ShortRequestsTest, TitleTextsAreCutAt700Units) {
    const QString emoji = u("😀");
    struct Case {
        QString user;
        QString assistant;
        QString expectedUser;
        QString expectedAssistant;
    };
    // In the first row 701 units lose one and exactly 700 stay whole. In the second, 699 letters
    // plus a two-unit emoji make 701; cutting at 700 would split the pair, so 699 units remain.
    const Case cases[] = {
        {QString(701, u'a'), QString(700, u'b'), QString(700, u'a'), QString(700, u'b')},
        // A cut inside a surrogate pair keeps the whole pair out.
        {QString(699, u'c') + emoji, u("ok"), QString(699, u'c'), u("ok")},
    };
    for (const Case& c : cases) {
        LoopbackServer local;
        local.enqueue(Reply::sse({openAiDelta(u("T")), "[DONE]"}, 1));
        auto api = client(ApiProtocol::openAi, &local);
        EXPECT_EQ(title(*api, c.user, c.assistant), u("T"));
        const Json body = parsed(local.requests().value(0).body);
        // Index 1 is the user message, since the system instruction comes first.
        EXPECT_EQ(json::toQString(body["messages"][1]["content"].get<std::string>()),
                  u("用户：") + c.expectedUser + u("\n助手：") + c.expectedAssistant);
    }
}

// The 119 breaks stay just under the threshold and the 12 units of "Oslo weekend" raise the total
// to 131. The next event is sent in the same write, so the test also shows that text which may
// already have been received is left out.
TEST_F(ShortRequestsTest, TitleStopsReadingOnceEnoughTextArrived) {
    // 119 line breaks, then the chunk that passes 120 units; the title is its text. The chunk
    // after it is not taken, and the client closes the connection while the server still waits.
    server.enqueue(Reply()
                       .sendHead()
                       .body(sseEvent(openAiDelta(QString(119, u'\n'))))
                       .delay(20)
                       .body(sseEvent(openAiDelta(u("Oslo weekend"))) +
                             sseEvent(openAiDelta(u(" never read"))))
                       .stall());
    auto c = client();
    EXPECT_EQ(title(*c, u("q"), u("a")), u("Oslo weekend"));
    QElapsedTimer waited;
    waited.start();
    // The server notices the closed connection on its own side and somewhat later, hence the
    // polling. The 10 s bound makes a client that never disconnects fail the check below instead
    // of hanging the test.
    while (server.peersLeftDuringStall() == 0 && waited.elapsed() < 10'000) {
        QThread::msleep(5);
    }
    EXPECT_EQ(server.peersLeftDuringStall(), 1);
}

TEST_F(ShortRequestsTest, TitleFailuresPassOn) {
    server.enqueue(Reply::sse({"[DONE]"}, 1));
    auto c = client();
    try {
        (void)title(*c, u("q"), u("a"));
        ADD_FAILURE() << "an answer without text has no title";
    } catch (const ApiException& error) {
        EXPECT_EQ(error.kind(), ApiErrorKind::model);
        EXPECT_EQ(error.message(), T(QStringLiteral("i18n.the_service_returned_no_text")));
    }
    // Our own stop before enough text arrived is a failure too.
    auto stopped = client();
    stopped->cancel();
    // The client is cancelled before it starts, so there is no text from which a title could be
    // made.
    EXPECT_THROW((void)title(*stopped, u("q"), u("a")), ApiException);
    // An answer that normalises to nothing gives no title.
    server.enqueue(Reply::sse({openAiDelta(u("**")), "[DONE]"}, 1));
    auto blank = client();
    // Two asterisks do count as text, so this is not the "no text" failure above; stripping them
    // leaves nothing, which yields an empty optional.
    EXPECT_EQ(title(*blank, u("q"), u("a")), std::nullopt);
}

// Unlike ShortOutcome, both members may be empty: that is a merge which succeeded but produced no
// profile.
struct MergeRun {
    std::optional<QString> profile;
    std::optional<ApiException> failure;
};

// The old profile is passed with blanks around it on purpose; the request body test expects it
// trimmed to "Lin".
MergeRun merge(ModelApiClient& c, int window = 32768, const QString& dialogue = u("用户：q")) {
    MergeRun run;
    try {
        run.profile =
            await(c.mergeMemoryProfile(QStringLiteral("m2"), u(" Lin "), dialogue, window));
    } catch (const ApiException& error) {
        run.failure = error;
    }
    return run;
}

// Builds the Anthropic streaming event that carries a piece of text, the counterpart of
// openAiDelta.
QByteArray anthropicDelta(const QString& text) {
    Json event = {{"type", "content_block_delta"},
                  {"delta", {{"type", "text_delta"}, {"text", json::toStd(text)}}}};
    return json::dump(event);
}

// The two deltas join to a labelled line whose label is removed, and message_stop serves as this
// protocol's end marker.
TEST_F(ShortRequestsTest, MergeRequestBodyAndAnswer) {
    server.enqueue(Reply::sse({anthropicDelta(u("资料：Lin, ")), anthropicDelta(u("likes tea")),
                               R"({"type":"message_stop"})"},
                              1));
    auto c = client(ApiProtocol::anthropic);
    const MergeRun run = merge(*c);
    ASSERT_FALSE(run.failure) << run.failure->message().toStdString();
    EXPECT_EQ(run.profile, u("Lin, likes tea"));
    // The instruction sits in the top-level system field here, not in a first message as in the
    // title request.
    const Json expected = {
        {"model", "m2"},
        {"max_tokens", 1024},
        {"stream", true},
        {"system", json::toStd(memoryMergeInstruction)},
        {"messages",
         {{{"role", "user"},
           {"content", json::toStd(memoryMergeUserContent(u("Lin"), u("用户：q")))}}}}};
    EXPECT_EQ(json::dump(sentBody()), json::dump(expected));

    // The window is the one given: a dialogue that does not fit fails before anything is sent.
    auto small = client(ApiProtocol::anthropic);
    // 6,000 Chinese characters exceed what a window of 8,192 leaves for them. The request count
    // stays at 1, from the merge above.
    const MergeRun tooLong = merge(*small, 8192, QString(6000, u'字'));
    ASSERT_TRUE(tooLong.failure);
    EXPECT_EQ(tooLong.failure->kind(), ApiErrorKind::context);
    EXPECT_EQ(server.requests().size(), 1);
}

// The chunks hold 500 blanks with 300 letters, then 400 more letters, 1,200 in all. Cutting at
// 1,000 comes before trimming; the other way round, 704 letters would survive, counting "more".
TEST_F(ShortRequestsTest, MergeKeepsAThousandCodePointsAndStillNeedsTheEndMarker) {
    // 500 blanks and 700 letters: of the first 1,000 code points 500 letters remain after trimming.
    const QList<QByteArray> chunks = {openAiDelta(QString(500, u' ') + QString(300, u'a')),
                                      openAiDelta(QString(400, u'a'))};
    server.enqueue(Reply::sse(chunks + QList<QByteArray>{openAiDelta(u("more")), "[DONE]"}, 5));
    auto capped = client();
    const MergeRun run = merge(*capped);
    ASSERT_FALSE(run.failure) << run.failure->message().toStdString();
    EXPECT_EQ(run.profile, QString(500, u'a'));

    // Code points, not units: emoji count one each.
    const QString emoji = u("😀");
    // 900 emoji are 1,800 UTF-16 units but stay below the 1,000 code points read from the stream.
    // The finished profile is then cut to 800, a second and smaller limit.
    server.enqueue(Reply::sse({openAiDelta(emoji.repeated(900)), "[DONE]"}, 1));
    auto wide = client();
    EXPECT_EQ(merge(*wide).profile, emoji.repeated(800));

    // The same answer without its end marker stores nothing.
    server.enqueue(Reply::sse(chunks, 1));
    auto unfinished = client();
    const MergeRun cut = merge(*unfinished);
    ASSERT_TRUE(cut.failure);
    EXPECT_EQ(cut.failure->kind(), ApiErrorKind::other);
    EXPECT_EQ(cut.failure->message(), T(QStringLiteral("i18n.the_model_reply_did")));
}

// Both replies are queued first and taken in order, one per merge. Having no text is no failure
// here, in contrast to the title request, where it throws.
TEST_F(ShortRequestsTest, EmptyOrEmptyProfileAnswersGiveNothing) {
    server.enqueue(Reply::sse({"[DONE]"}, 1));
    server.enqueue(Reply::sse({openAiDelta(u("（空）")), "[DONE]"}, 1));
    auto empty = client();
    const MergeRun nothing = merge(*empty);
    EXPECT_FALSE(nothing.failure);
    EXPECT_EQ(nothing.profile, std::nullopt);
    auto saysEmpty = client();
    const MergeRun none = merge(*saysEmpty);
    EXPECT_FALSE(none.failure);
    // The model's literal way of saying "empty" is treated like no answer and is not returned as a
    // profile.
    EXPECT_EQ(none.profile, std::nullopt);
}

} // namespace
