/*
 * Runs one question through a chat turn for each way a reply can fail, once per API protocol. A
 * row of the table queues a broken answer or changes the settings, the shared loop then types and
 * sends, and one set of checks covers the error card, the stored assistant text and the turn
 * state. All rows share one fixture and one store, so settings made by a row last into the rows
 * after it. Only the chat and the idle time-out are renewed for each row.
 */
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "support/ApiFixtures.h"
#include "support/ChatHomeFixture.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <functional>

using testsupport::Reply;

namespace {

using testsupport::u;

// The 401 row has the server echo this same value, which gives the check that the card never shows
// the key something to catch.
const QString serviceKey = QStringLiteral("sk-secret-key");

// Public: the case table's steps take the fixture as an argument.
class ChatTurnFailureTest : public ChatHomeFixture,
                            public ::testing::WithParamInterface<ApiProtocol> {
public:
    void SetUp() override {
        (void)addService(GetParam(), serviceKey);
        loadFirst();
    }
    ApiProtocol protocol() const { return GetParam(); }
    // The head and the events of a streamed answer, without its end.
    Reply streamHead(const QStringList& chunks) {
        Reply reply;
        reply.status(200).header("Content-Type", "text/event-stream");
        for (const QByteArray& event : eventsOf(protocol(), chunks, 1, 1)) {
            // An event that mentions usage is taken as part of the end and left out. In the
            // Anthropic stream message_start mentions it too, but it opens the answer and has to
            // stay.
            if (event.contains("usage") && !event.contains("message_start")) {
                continue;
            }
            // The blank line ends a server-sent event; without it the client would join this event
            // to the next one.
            reply.body("data: " + event + "\n\n");
        }
        return reply;
    }
    // Without a service the search is switched on but has no provider to use. The load comes last
    // so that the state reads the settings just written.
    void useWebSearch(bool withService) {
        setSetting(QString(settingsKeys::searchEnabled), u("1"));
        if (withService) {
            SearchProviderConfig search;
            search.id = u("web");
            search.name = u("Web");
            search.service = SearchService::tavily;
            search.endpoint = QString::fromLatin1(server.url("/search"));
            await(store().saveSearchProvider(search, u("sk-search")));
            setSetting(QString(settingsKeys::searchProviderId), u("web"));
        }
        await(state->load());
    }
    // Gives the reply only when the chat holds exactly the question and one answer, and an empty
    // string otherwise. It reads the current topic unchecked, so assert that there is one first.
    QString assistantText() {
        const std::vector<ChatMessage> stored = storedMessages(fields().currentTopic->id);
        return stored.size() == 2 ? stored[1].content : QString();
    }
};

struct Case {
    const char* name;
    std::function<void(ChatTurnFailureTest&)> arrange;
    ChatErrorAction action;
    QString stored; // the assistant message; empty: none
    // Rows that leave this out skip the comparison of the card's wording.
    std::optional<QString> textKey = std::nullopt;
};

} // namespace

TEST_P(ChatTurnFailureTest, EachFailureGivesItsCardStoresWhatArrivedAndResetsTheTurn) {
    using F = ChatTurnFailureTest;
    // Whether text had arrived decides the action for a lost connection: a reset with nothing
    // received gives retry, while the same reset after "Hel" gives request and keeps "Hel". The
    // two search rows come last, since nothing switches the search off again, and the one without
    // a service must run before the one that saves a service.
    const Case cases[] = {
        {"a reset before any text",
         [](F& f) { f.server.enqueue(Reply().reset()); },
         ChatErrorAction::retry,
         {}},
        {"text, then a reset", [](F& f) { f.server.enqueue(f.streamHead({u("Hel")}).reset()); },
         ChatErrorAction::request, u("Hel")},
        {"a cut connection after text",
         [](F& f) {
             f.server.enqueue(f.streamHead({u("Hal"), u("f")}).fin());
         },
         ChatErrorAction::request, u("Half")},
        {"401",
         [](F& f) {
             f.server.enqueue(Reply::json(
                 401, R"({"error":{"message":"Incorrect API key sk-secret-key provided"}})"));
         },
         ChatErrorAction::configure,
         {}},
        {"a stream without text",
         [](F& f) { f.server.enqueue(replyOf(f.protocol(), {})); },
         ChatErrorAction::model,
         {},
         u("i18n.the_service_returned_no_text")},
        {"context too long",
         [](F& f) {
             f.server.enqueue(Reply::json(
                 400,
                 R"({"error":{"message":"This model's maximum context length is 8192 tokens","code":"context_length_exceeded"}})"));
         },
         ChatErrorAction::context,
         {}},
        {"an error event after some text",
         [](F& f) {
             // The same error event goes out under both protocols, and the text before it must
             // survive as the stored answer.
             f.server.enqueue(f.streamHead({u("Par")})
                                  .body(R"(data: {"type":"error","error":{"message":"overloaded"}})"
                                        "\n\n")
                                  .fin());
         },
         ChatErrorAction::request, u("Par")},
        {"malformed events",
         [](F& f) { f.server.enqueue(f.streamHead({u("ok")}).body("data: {not json\n\n").fin()); },
         ChatErrorAction::request, u("ok")},
        {"a body that is not UTF-8",
         [](F& f) {
             // None of these three bytes forms valid UTF-8 here, so the event cannot be decoded,
             // yet the "ok" before it is kept.
             f.server.enqueue(f.streamHead({u("ok")}).body("data: \xff\xfe\x80\n\n").fin());
         },
         ChatErrorAction::request, u("ok")},
        {"a stall past the idle time-out",
         [](F& f) {
             // Shortened so the stall ends soon; the loop sets 1500 again before the next row is
             // arranged.
             f.idleTimeoutMs = 200;
             f.server.enqueue(f.streamHead({u("wait")}).stall());
         },
         ChatErrorAction::request, u("wait")},
        {"web search on, no usable service",
         [](F& f) { f.useWebSearch(false); },
         ChatErrorAction::search,
         {},
         u("i18n.configure_a_search_service")},
        {"a failing search service",
         [](F& f) {
             f.useWebSearch(true);
             // This answers the search request. No model reply is queued, because the turn is
             // expected to stop at the search.
             f.server.enqueue(Reply::json(500, R"({"error":"down"})"));
         },
         ChatErrorAction::search,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        idleTimeoutMs = 1500;
        // A fresh chat for each row keeps the stored count at two messages or fewer, which
        // assistantText() relies on.
        await(state->newTopic());
        c.arrange(*this);
        type(u("question"));
        await(state->send());
        ASSERT_TRUE(fields().currentTopic);
        ASSERT_TRUE(fields().errorText);
        EXPECT_EQ(fields().errorAction, c.action);
        // The card carries finished text and not a key, so rows with a textKey compare against its
        // translation.
        EXPECT_FALSE(fields().errorText->isKey) << "the failure's own text";
        EXPECT_FALSE(fields().errorText->text.contains(serviceKey));
        if (c.textKey) {
            EXPECT_EQ(fields().errorText->text, T(*c.textKey));
        }
        EXPECT_EQ(assistantText(), c.stored);
        EXPECT_FALSE(fields().sending);
        EXPECT_FALSE(fields().replying);
        EXPECT_FALSE(fields().searching);
        EXPECT_EQ(state->activeClient(), nullptr);
        EXPECT_EQ(state->elapsedTicker(), nullptr);
        EXPECT_EQ(fields().composerText, QString()) << "the message was stored";
    }
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, ChatTurnFailureTest,
                         ::testing::Values(ApiProtocol::openAi, ApiProtocol::anthropic));
