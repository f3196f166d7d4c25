// Every client may be destroyed at any moment of any of its calls: the call then ends with its
// stop error and nothing touches the destroyed client. Run under the address sanitizer, these
// tests also show that no resumed call reads freed memory.
#include "api/ModelApiClient.h"
#include "core/AttachmentStore.h"
#include "core/Promise.h"
#include "i18n/I18n.h"
#include "platform/http/AddressPolicy.h"
#include "platform/http/HttpClient.h"
#include "search/SearchClient.h"
#include "support/ApiFixtures.h"
#include "support/Async.h"
#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/LoopbackServer.h"
#include "support/SpinUntil.h"

#include <gtest/gtest.h>

namespace {

using testsupport::LoopbackServer;
using testsupport::openAiDelta;
using testsupport::Reply;

const QString lifetimeKey = QStringLiteral("sk-life-key");

// How a call that the test cut short ended.
struct Ending {
    QString failure; // the failure's message; empty when the call succeeded
    // Points at string literals only, so no lifetime is tied to it. It stays "none" when the call
    // returns normally, which then fails any test that names an expected kind.
    const char* kind = "none";
};

// Turns the outcome of a call into data, so that awaiting the returned task does not throw and the
// expectations after it still run. The inner task is moved into this coroutine, but ending is only
// referenced and must outlive the returned task.
template <typename T> QCoro::Task<> observe(QCoro::Task<T> call, Ending& ending) {
    try {
        co_await std::move(call);
    } catch (const ApiException& e) {
        ending = {e.message(), "ApiException"};
    } catch (const SearchException& e) {
        ending = {e.message(), "SearchException"};
    } catch (const http::HttpException& e) {
        // The closed kind is told apart because the HTTP client's test expects exactly that one;
        // every other HTTP failure becomes "Http" and fails there.
        ending = {e.message(), e.kind() == http::HttpFailureKind::Closed ? "Closed" : "Http"};
    } catch (...) {
        ending = {QStringLiteral("?"), "other"};
    }
}

// Lets every address through by picking the first one, so the list passed to vet must not be
// empty.
class AllowAll final : public http::AddressPolicy {
public:
    http::AddressDecision vet(const QString&, const QList<QHostAddress>& addresses) override {
        return http::AddressDecision::allow(addresses.front());
    }
    bool allowConnect(const QHostAddress&) override { return true; }
};

// Holds a lookup open until the test sets the promise. Each call of resolve replaces the promise,
// so only the latest lookup can be answered through it.
class GatedResolver final : public http::HostResolver {
public:
    QCoro::Task<QList<QHostAddress>> resolve(QString, int) override {
        answer = std::make_unique<Promise<QList<QHostAddress>>>();
        Future<QList<QHostAddress>> addresses = answer->future();
        co_return co_await addresses;
    }
    // Null until a lookup has begun, which lets the test prove that the resolver was really asked.
    std::unique_ptr<Promise<QList<QHostAddress>>> answer;
};

QList<ApiMessage> oneQuestion() {
    return {{QStringLiteral("user"), QStringLiteral("hi")}};
}

class ClientLifetime : public ::testing::Test {
protected:
    std::unique_ptr<ModelApiClient> modelClient() {
        ProviderConfig config;
        config.name = QStringLiteral("Test");
        config.baseUrl = QString::fromUtf8(server.url("/v1"));
        config.protocol = ApiProtocol::openAi;
        return std::make_unique<ModelApiClient>(config, lifetimeKey, &store);
    }
    // Points at the same loopback server as the model clients, so a search counts in the same list
    // of requests.
    SearchProviderConfig searchService() const {
        SearchProviderConfig config;
        config.id = QStringLiteral("s1");
        config.name = QStringLiteral("S");
        config.service = SearchService::tavily;
        config.endpoint = QString::fromLatin1(server.url("/search"));
        return config;
    }

    EnglishTexts texts;
    AttachmentFiles files;
    AttachmentStore store{files.folder()};
    LoopbackServer server;
};

// The head and one event, then nothing until the client leaves.
Reply stalledStream() {
    // The blank line after the data completes the event, so its text can reach the reader before
    // the stall. The connection then stays open, and only the client's end can finish the call.
    return Reply().sendHead().body("data: " + openAiDelta("first") + "\n\n").stall();
}

// Runs one call per case, destroys the client while the call is suspended, and only then awaits
// the call. All model calls must end with the reply's stop text, and the search stage with the
// search's own.
TEST_F(ClientLifetime, AModelClientDestroyedWhileItsCallWaitsEndsTheCallWithItsStopError) {
    const QString replyStopped = T(QStringLiteral("i18n.reply_stopped"));
    const QString searchStopped = T(QStringLiteral("i18n.web_search_stopped"));
    using Start =
        std::function<QCoro::Task<>(ModelApiClient&, const SearchProviderConfig&, Ending&)>;
    struct Case {
        const char* name;
        Reply reply;
        // Starts the call and returns its observing task. The lambdas capture nothing and are not
        // coroutines themselves, so no suspended frame depends on a lambda object.
        Start start;
        const char* kind;
        QString failure;
    } cases[] = {
        {"mid-stream", stalledStream(),
         [](ModelApiClient& c, const SearchProviderConfig&, Ending& e) {
             return observe(c.streamReply(oneQuestion(), QStringLiteral("m"), QString(), {}), e);
         },
         "ApiException", replyStopped},
        {"mid-search", Reply().stall(),
         [](ModelApiClient& c, const SearchProviderConfig& search, Ending& e) {
             StreamReplyOptions options;
             // With a search requested, the first request to arrive is the search's, so the
             // stalled reply holds the call there and no model request follows.
             options.webSearch = WebSearchRequest{search, QStringLiteral("search-key")};
             options.onSearchResults = [](const QList<SearchSource>&) {
                 ADD_FAILURE() << "no results after the client has gone";
             };
             return observe(
                 c.streamReply(oneQuestion(), QStringLiteral("m"), QString(), std::move(options)),
                 e);
         },
         "SearchException", searchStopped},
        {"mid-tool-turn", Reply().status(200).header("content-type", "application/json").stall(),
         [](ModelApiClient& c, const SearchProviderConfig&, Ending& e) {
             Json messages = testsupport::parsed(R"([{"role":"user","content":"hi"}])");
             Json tools = testsupport::parsed(
                 R"([{"name":"look","description":"d","parameters":{"type":"object"}}])");
             return observe(c.toolTurn(std::move(messages), QStringLiteral("m"), 100, QString(),
                                       std::move(tools)),
                            e);
         },
         "ApiException", replyStopped},
        {"mid-title", stalledStream(),
         [](ModelApiClient& c, const SearchProviderConfig&, Ending& e) {
             return observe(c.generateTopicTitle(QStringLiteral("m"), QStringLiteral("question"),
                                                 QStringLiteral("answer")),
                            e);
         },
         "ApiException", replyStopped},
        {"mid-model-list", Reply().status(200).header("content-type", "application/json").stall(),
         [](ModelApiClient& c, const SearchProviderConfig&, Ending& e) {
             return observe(c.fetchModels(), e);
         },
         "ApiException", replyStopped},
        {"mid-merge", stalledStream(),
         [](ModelApiClient& c, const SearchProviderConfig&, Ending& e) {
             return observe(c.mergeMemoryProfile(QStringLiteral("m"), QStringLiteral("profile"),
                                                 QStringLiteral("dialogue"), 32768),
                            e);
         },
         "ApiException", replyStopped},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by all cases and its list keeps growing, so arrival is measured
        // against the count before the call. With one request from each earlier case, the third
        // case starts at 2 and waits for 3.
        const qsizetype before = server.requests().size();
        server.enqueue(c.reply);
        auto client = modelClient();
        Ending ending;
        // A QCoro task runs at once up to its first suspension, so the call is under way although
        // nothing awaits it yet.
        QCoro::Task<> call = c.start(*client, searchService(), ending);
        // Without this wait the client could go before its request was sent. Arrival is all it
        // proves: in the streaming cases the first event may or may not have been read by then.
        ASSERT_TRUE(spinUntil([&] { return server.requests().size() > before; }));
        // Must come before the await, so that the suspended call is resumed with its client
        // already destroyed.
        client.reset();
        await(std::move(call));
        // Compares the characters; a plain comparison of the two pointers would compare addresses.
        EXPECT_STREQ(ending.kind, c.kind);
        EXPECT_EQ(ending.failure, c.failure);
    }
}

// Here the client goes while its own code is still calling the callback, so nothing after the
// callback returns may use the client.
TEST_F(ClientLifetime, AModelClientDestroyedByItsOwnCallbackEndsTheReplyWithItsStopError) {
    server.enqueue(stalledStream());
    auto client = modelClient();
    QString text;
    StreamReplyOptions options;
    options.onChunk = [&](const QString& chunk) {
        text += chunk;
        // Comes after the text is stored. The objects the callback refers to are locals of the
        // test and outlive the client.
        client.reset();
    };
    options.onUsage = [](const ReplyUsage&) {};
    Ending ending;
    await(observe(
        client->streamReply(oneQuestion(), QStringLiteral("m"), QString(), std::move(options)),
        ending));
    EXPECT_EQ(text, QStringLiteral("first"));
    EXPECT_STREQ(ending.kind, "ApiException");
    EXPECT_EQ(ending.failure, T(QStringLiteral("i18n.reply_stopped")));
}

// Destroys the search client directly, without a model client around it, and expects the same text
// as the mid-search case above.
TEST_F(ClientLifetime, ASearchClientDestroyedMidSearchEndsTheSearchWithItsStopError) {
    server.enqueue(Reply().stall());
    auto client = std::make_unique<SearchClient>(searchService(), QStringLiteral("search-key"));
    Ending ending;
    QCoro::Task<> call = observe(client->search(QStringLiteral("weather")), ending);
    ASSERT_TRUE(spinUntil([&] { return !server.requests().isEmpty(); }));
    client.reset();
    await(std::move(call));
    EXPECT_STREQ(ending.kind, "SearchException");
    EXPECT_EQ(ending.failure, T(QStringLiteral("i18n.web_search_stopped")));
}

// Reads the head and every chunk; the owner's hook runs after the first chunk.
QCoro::Task<> readBody(http::HttpStream stream, std::function<void()> afterFirstChunk) {
    // The stream is a parameter held by this coroutine, so it outlives a client that is destroyed
    // during the reading. A request without a reply is stopped at this wait.
    co_await stream.head();
    bool first = true;
    while (co_await stream.next()) {
        // The flag is cleared before the hook runs, so the hook runs at most once, and an empty
        // hook is skipped.
        if (std::exchange(first, false) && afterFirstChunk) {
            afterFirstChunk();
        }
    }
}

TEST_F(ClientLifetime, AnHttpClientDestroyedAtAnyMomentFailsItsStreamsAsClosed) {
    enum class Moment { resolving, awaitingHead, awaitingBody, insideTheReader };
    // The lookup answers only when the test lets it, after the client has gone.
    auto resolver = std::make_shared<GatedResolver>();
    // Resolving comes first, so its lookup stays pending while the other three moments run.
    for (const Moment moment :
         {Moment::resolving, Moment::awaitingHead, Moment::awaitingBody, Moment::insideTheReader}) {
        SCOPED_TRACE(int(moment));
        const qsizetype before = server.requests().size();
        // A request stopped while resolving never reaches the server.
        if (moment != Moment::resolving) {
            // Both body moments get the same reply; they differ in who destroys the client, the
            // test or the reader's hook.
            server.enqueue(moment == Moment::awaitingHead
                               ? Reply().stall()
                               : Reply().sendHead().body("part").stall());
        }
        auto client = std::make_unique<http::HttpClient>();
        http::HttpRequest request;
        request.url = server.url("/body");
        if (moment == Moment::resolving) {
            request.url = server.urlWithHost("lifetime.test", "/body");
            // Only this moment sets the gated resolver, so later requests cannot replace the
            // promise that is answered after the loop.
            request.connection = http::ConnectionControl{resolver, std::make_shared<AllowAll>()};
        }
        bool firstChunk = false;
        std::function<void()> hook = [&] {
            firstChunk = true;
            if (moment == Moment::insideTheReader) {
                client.reset();
            }
        };
        Ending ending;
        QCoro::Task<> call = observe(readBody(client->send(std::move(request)), hook), ending);
        // Resolving has no wait of its own; the check of the promise after the loop shows that the
        // lookup did begin.
        if (moment == Moment::awaitingHead) {
            ASSERT_TRUE(spinUntil([&] { return server.requests().size() > before; }));
        } else if (moment != Moment::resolving) {
            ASSERT_TRUE(spinUntil([&] { return firstChunk; }));
        }
        // Does nothing for the moment inside the reader, where the hook has already emptied the
        // pointer.
        client.reset();
        await(std::move(call));
        EXPECT_STREQ(ending.kind, "Closed");
    }
    ASSERT_TRUE(resolver->answer);
    // Resumes the lookup long after its client was destroyed. The count of 3 that follows is one
    // request for each moment except resolving.
    resolver->answer->set({QHostAddress(QHostAddress::LocalHost)});
    EXPECT_EQ(server.requests().size(), 3); // the resolved request never went out
}

} // namespace
