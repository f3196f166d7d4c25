/*
 * Runs the search client against local servers with prepared answers and checks what it sends,
 * what it makes of the answer and how failures are reported. A search goes through runSearch,
 * which turns the thrown SearchException into a value, and expectFailure then compares the message
 * and the two flags for network failure and safe retry. The last test calls the mapping of
 * transport errors directly, which covers errors that are hard to provoke over a real connection.
 */
#include "search/SearchClient.h"
#include "i18n/I18n.h"
#include "support/Async.h"
#include "support/ClosedPort.h"
#include "support/LoopbackServer.h"
#include "support/ManualClock.h"

#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::LoopbackServer;
using testsupport::Reply;

namespace {

constexpr qint64 nowMs = 1'765'833'620'123LL; // 2025-12-15T21:20:20.123Z
const QString searchKey = QStringLiteral("sk-test-Key/1");

// Builds a config whose endpoint is the test server, so the server has to outlive the searches
// made with it.
SearchProviderConfig serviceAt(const LoopbackServer& server, SearchService service,
                               SearchTimeRange range = SearchTimeRange::any) {
    SearchProviderConfig config;
    config.id = QStringLiteral("s1");
    config.name = QStringLiteral("S");
    config.service = service;
    config.endpoint = QString::fromLatin1(server.url("/search"));
    config.timeRange = range;
    return config;
}

// Exactly one of the two is set by runSearch.
struct SearchOutcome {
    std::optional<SearchResult> result;
    std::optional<SearchException> failure;
};

// Catches SearchException alone; another exception type leaves the helper and fails the test.
SearchOutcome runSearch(SearchClient& client, const QString& query = QStringLiteral("weather")) {
    try {
        return {await(client.search(query)), std::nullopt};
    } catch (const SearchException& error) {
        return {std::nullopt, error};
    }
}

// The message argument is a translation key and is looked up before comparing. Both flags default
// to false, so a call that names no flags still requires them to be false.
void expectFailure(const SearchOutcome& outcome, const char* message, bool network = false,
                   bool retrySafe = false) {
    // Guards the dereferences below. A failed ASSERT returns from this helper and not from the
    // calling test.
    ASSERT_TRUE(outcome.failure) << "expected " << message;
    EXPECT_EQ(outcome.failure->message(), T(QString::fromLatin1(message)));
    EXPECT_EQ(outcome.failure->networkFailure(), network) << message;
    EXPECT_EQ(outcome.failure->retrySafe(), retrySafe) << message;
}

using testsupport::closedPort;

} // namespace

TEST(SearchClient, SendsTheServiceBodyAndHeadersAndKeepsSources) {
    // Bodies are compared byte for byte, so the order of the JSON fields counts. The dates come
    // from nowMs: a day back is 2025-12-14 at the same time of day, and for the year range the
    // query itself gains after:2024-12-15. The answers use different field names per service but
    // must yield the same source.
    struct Case {
        SearchService service;
        SearchTimeRange range;
        const char* body;
        const char* answer;
    } cases[] = {
        {SearchService::bocha, SearchTimeRange::week,
         R"({"query":"weather","count":5,"summary":true,"freshness":"oneWeek"})",
         R"({"code":200,"data":{"webPages":{"value":[{"url":"https://a.example/","name":"A","summary":"s"}]}}})"},
        {SearchService::tavily, SearchTimeRange::any,
         R"({"query":"weather","max_results":5,"search_depth":"basic","include_answer":false,"include_raw_content":false})",
         R"({"results":[{"url":"https://a.example/","title":"A","content":"s"}]})"},
        {SearchService::exa, SearchTimeRange::day,
         R"({"query":"weather","numResults":5,"type":"fast","contents":{"text":{"maxCharacters":2000}},"startPublishedDate":"2025-12-14T21:20:20.123Z"})",
         R"({"results":[{"url":"https://a.example/","title":"A","text":"s"}]})"},
        {SearchService::deepseek, SearchTimeRange::year,
         R"({"query":"weather after:2024-12-15","count":5,"need_content":false})",
         R"({"results":[{"url":"https://a.example/","title":"A","summary":"s"}]})"},
    };
    for (const Case& c : cases) {
        LoopbackServer server;
        server.enqueue(Reply::json(200, c.answer));
        ManualClock clock(nowMs);
        // The fixed clock makes the dates in the body and the retrieval time predictable.
        SearchClient client(serviceAt(server, c.service, c.range), searchKey, {.clock = &clock});
        const SearchOutcome outcome = runSearch(client);
        ASSERT_TRUE(outcome.result) << outcome.failure->message().toStdString();
        EXPECT_EQ(outcome.result->sources,
                  (QList<SearchSource>{{"A", "https://a.example/", "s", std::nullopt}}));
        // The clock gives milliseconds and the result holds microseconds, hence the factor 1000.
        EXPECT_EQ(outcome.result->retrievedAtUs, nowMs * 1000);

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path(), "/search");
        EXPECT_EQ(requests[0].body, QByteArray(c.body));
        EXPECT_EQ(requests[0].header("content-type"), "application/json; charset=utf-8");
        // Exa gets the key in x-api-key and must not get an authorization header as well; the
        // other services get it as a bearer token.
        if (c.service == SearchService::exa) {
            EXPECT_EQ(requests[0].header("x-api-key"), searchKey.toUtf8());
            EXPECT_FALSE(requests[0].hasHeader("authorization"));
        } else {
            EXPECT_EQ(requests[0].header("authorization"), "Bearer " + searchKey.toUtf8());
        }
    }
}

TEST(SearchClient, AnswerFailures) {
    // Spaces after the JSON value are legal, so padding changes the size and not the meaning.
    // atCap is exactly 524,288 bytes and must succeed; tooLarge is the same text with one more
    // space, 524,289 bytes, and must fail.
    QByteArray tooLarge = R"({"results":[{"url":"https://a.example/","content":"c"}]})";
    const QByteArray atCap = tooLarge + QByteArray(524'288 - tooLarge.size(), ' ');
    tooLarge = atCap + ' ';
    // The error field wins over the empty result list next to it, which alone would give the
    // message about no usable content. A raw 0xFF byte makes the answer invalid even in a field
    // that is not a result. The last entry promises 500 bytes, sends 12 and closes the connection.
    struct Case {
        Reply reply;
        const char* message; // null: succeeds
    } cases[] = {
        {Reply::json(200, atCap), nullptr},
        {Reply::json(200, tooLarge), "i18n.search_response_too_large_reduce"},
        {Reply::json(200, "{\"results\":"), "i18n.invalid_search_response_check"},
        {Reply::json(200, "{\"results\":[],\"t\":\"\xFF\"}"), "i18n.invalid_search_response_check"},
        {Reply::json(200, "[1,2]"), "i18n.invalid_search_response_check"},
        {Reply::json(200, R"({"error":"quota","results":[]})"), "i18n.the_search_service_returned"},
        {Reply::json(200, R"({"results":{"url":"x"}})"), "i18n.invalid_search_response_check"},
        {Reply::json(200, R"({"results":[]})"), "i18n.no_usable_web_content_was"},
        {Reply::json(302, "{}").header("location", "https://elsewhere.example/"), nullptr},
        {Reply().sendHead().contentLength(500).body("{\"results\":[").fin(),
         "i18n.invalid_search_response_check"},
    };
    for (Case& c : cases) {
        LoopbackServer server;
        server.enqueue(c.reply);
        SearchClient client(serviceAt(server, SearchService::tavily), searchKey);
        const SearchOutcome outcome = runSearch(client);
        // Tested before the null message, because the redirect case has a null message too but is
        // expected to fail.
        if (c.reply.statusCode == 302) {
            ASSERT_TRUE(outcome.failure);
            EXPECT_EQ(outcome.failure->message(),
                      F(QStringLiteral("i18n.search_http_failed"), {QStringLiteral("302")}));
            EXPECT_EQ(server.requests().size(), 1); // the redirect is not followed
        } else if (c.message == nullptr) {
            EXPECT_TRUE(outcome.result);
        } else {
            expectFailure(outcome, c.message);
        }
    }
    // The status decides before the body is looked at: the same body with status 200 gives the
    // message about no usable content.
    LoopbackServer server;
    server.enqueue(Reply::json(500, R"({"results":[]})"));
    SearchClient client(serviceAt(server, SearchService::tavily), searchKey);
    const SearchOutcome outcome = runSearch(client);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->message(),
              F(QStringLiteral("i18n.search_http_failed"), {QStringLiteral("500")}));
}

TEST(SearchClient, NetworkFailuresCarryTheirFlags) {
    // Filled in by hand because there is no server here to take the address from.
    SearchProviderConfig config;
    config.id = QStringLiteral("s");
    config.name = QStringLiteral("S");
    config.service = SearchService::tavily;
    config.endpoint = QStringLiteral("http://127.0.0.1:%1/search").arg(closedPort());
    SearchClient refused(config, searchKey);
    expectFailure(runSearch(refused), "i18n.could_not_connect", true, true);

    LoopbackServer stalling;
    // The head and one byte arrive and then nothing more. The overall limit of 300 ms is shorter
    // than the connect limit of 2,000 ms, so the overall one ends the search. Here a retry is not
    // marked as safe, unlike after the refused connection above.
    stalling.enqueue(Reply().sendHead().body("{").stall());
    SearchClient slow(serviceAt(stalling, SearchService::tavily), searchKey,
                      {.connectTimeoutMs = 2'000, .overallTimeoutMs = 300});
    expectFailure(runSearch(slow), "i18n.web_search_timed_out_try", true, false);

    // The client has not been given the server's CA, so the search ends with the certificate
    // message and the queued answer plays no part. This does not count as a network failure.
    LoopbackServer https(LoopbackServer::Https);
    https.enqueue(Reply::json(200, R"({"results":[]})"));
    SearchClient untrusted(serviceAt(https, SearchService::tavily), searchKey);
    expectFailure(runSearch(untrusted), "i18n.the_search_service_https_certificate");

    LoopbackServer trusted(LoopbackServer::Https);
    trusted.enqueue(
        Reply::json(200, R"({"results":[{"url":"https://a.example/","content":"c"}]})"));
    // Same kind of server, but its CA is handed to the HTTP client, which shows that the failure
    // above was a matter of trust.
    http::HttpClientOptions trust;
    trust.caCertificatesPem = LoopbackServer::caCertificatePem();
    SearchClient secure(serviceAt(trusted, SearchService::tavily), searchKey, {.http = trust});
    EXPECT_TRUE(runSearch(secure).result);
}

TEST(SearchClient, CancelBeforeOrDuringTheSearch) {
    LoopbackServer server;
    server.enqueue(Reply::json(200, R"({"results":[]})"));
    SearchClient early(serviceAt(server, SearchService::tavily), searchKey);
    // The client remembers a cancel made before the search starts; the search then fails without
    // opening a connection.
    early.cancel();
    expectFailure(runSearch(early), "i18n.web_search_stopped");
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_TRUE(server.requests().isEmpty());

    LoopbackServer stalling;
    stalling.enqueue(Reply().sendHead().body("{").stall());
    SearchClient during(serviceAt(stalling, SearchService::tavily), searchKey);
    // Fires while runSearch is waiting, so the wait has to keep the event loop running.
    QTimer::singleShot(100, [&] { during.cancel(); });
    expectFailure(runSearch(during), "i18n.web_search_stopped");
}

TEST(SearchClient, ChecksFailBeforeAnythingIsSent) {
    LoopbackServer server;
    SearchProviderConfig config = serviceAt(server, SearchService::tavily);
    // Even a bare question mark with nothing after it makes the endpoint unacceptable.
    config.endpoint = QString::fromLatin1(server.url("/search?"));
    SearchClient query(config, searchKey);
    expectFailure(runSearch(query), "i18n.search_endpoints_require_https_local");
    SearchClient blankKey(serviceAt(server, SearchService::tavily), QStringLiteral(" "));
    expectFailure(runSearch(blankKey), "i18n.configure_a_search_service");
    SearchClient blankQuery(serviceAt(server, SearchService::tavily), searchKey);
    expectFailure(runSearch(blankQuery, QStringLiteral("\n ")), "i18n.the_search_query_cannot");
    // Covers the three clients above at once, since they share this server.
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(SearchClient, TransportFailureTable) {
    using K = http::HttpFailureKind;
    // For timeouts the phase picks the message: Connect reads as a failed connection, Overall as a
    // timed-out search. ConnectFailed appears with two codes, and 10061 is safe to retry while 101
    // is not, so the kind alone does not settle it. The two Closed rows differ in the cancelled
    // flag only, which turns an invalid response into a stopped search.
    struct Case {
        http::HttpException error;
        bool cancelled;
        const char* message;
        bool network;
        bool retrySafe;
    } cases[] = {
        {{K::Timeout, "t", false, http::TimeoutPhase::Overall},
         false,
         "i18n.web_search_timed_out_try",
         true,
         false},
        {{K::Timeout, "t", false, http::TimeoutPhase::Connect},
         false,
         "i18n.could_not_connect",
         true,
         false},
        {{K::ConnectionRefused, "r", false, std::nullopt, 111},
         false,
         "i18n.could_not_connect",
         true,
         true},
        {{K::HostNotFound, "n"}, false, "i18n.could_not_connect", true, true},
        {{K::ConnectFailed, "u", false, std::nullopt, 10061},
         false,
         "i18n.could_not_connect",
         true,
         true},
        {{K::ConnectFailed, "u", false, std::nullopt, 101},
         false,
         "i18n.could_not_connect",
         true,
         false},
        {{K::ConnectionReset, "reset", true, std::nullopt, 104},
         false,
         "i18n.could_not_connect",
         true,
         false},
        {{K::Tls, "tls"}, false, "i18n.the_search_service_https_certificate", false, false},
        {{K::ClosedEarly, "early", true},
         false,
         "i18n.invalid_search_response_check",
         false,
         false},
        {{K::Protocol, "p", true}, false, "i18n.invalid_search_response_check", false, false},
        {{K::Closed, "c"}, false, "i18n.invalid_search_response_check", false, false},
        {{K::Closed, "c"}, true, "i18n.web_search_stopped", false, false},
    };
    for (const Case& c : cases) {
        const SearchException mapped = SearchClient::mapTransportFailure(c.error, c.cancelled);
        EXPECT_EQ(mapped.message(), T(QString::fromLatin1(c.message)))
            << c.error.message().toStdString();
        EXPECT_EQ(mapped.networkFailure(), c.network) << c.error.message().toStdString();
        EXPECT_EQ(mapped.retrySafe(), c.retrySafe) << c.error.message().toStdString();
    }
}
