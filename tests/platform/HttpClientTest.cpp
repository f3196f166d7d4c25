/*
 * Runs HttpClient against scripted servers on the loopback interface and checks both ends of each
 * exchange. A typical test queues a Reply on a LoopbackServer, builds a request and awaits
 * exchange(), which drains the response into an HttpOutcome; the outcome is then compared with
 * what the server recorded. Replies that stall, reset or trickle bring about the time-outs and
 * connection failures. Tests of connection control add a FakeResolver and an address policy, so
 * names, pinned addresses and ports can be set freely. Elapsed times are checked with wide
 * margins, as the sockets and timers are real.
 */
#include "platform/http/HttpClient.h"
#include "core/Clock.h"
#include "platform/http/AddressPolicy.h"
#include "support/Async.h"
#include "support/ClosedPort.h"
#include "support/FakeResolver.h"
#include "support/LoopbackServer.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

using namespace http;
using testsupport::LoopbackServer;
using testsupport::Reply;

namespace {

// The fields are not alternatives: a response that breaks halfway leaves its head, body and chunk
// count here beside the failure.
struct HttpOutcome {
    // Stays empty when the request fails before a response head has come, so tests check failure
    // before they read it.
    std::optional<HttpResponseHead> head;
    QByteArray body;
    int chunks = 0;
    bool capExceeded = false;
    std::optional<HttpException> failure;
    qint64 elapsedMs = 0;
};

// The request is taken by value, so the coroutine owns it across suspensions; the client is a
// reference and must live until the task is done. An HttpException ends up in the outcome, while
// other exceptions reach the caller.
QCoro::Task<HttpOutcome> exchange(HttpClient& client, HttpRequest request) {
    HttpOutcome outcome;
    QElapsedTimer clock;
    clock.start();
    auto stream = client.send(std::move(request));
    try {
        outcome.head = co_await stream.head();
        // next() gives an empty optional at the end of the body, so a chunk that is present must
        // hold data.
        while (auto chunk = co_await stream.next()) {
            EXPECT_FALSE(chunk->isEmpty());
            outcome.body += *chunk;
            ++outcome.chunks;
        }
        // Read once the body has ended; after a failure this line is skipped and the flag stays
        // false.
        outcome.capExceeded = stream.capExceeded();
    } catch (const HttpException& failure) {
        outcome.failure = failure;
    }
    outcome.elapsedMs = clock.elapsed();
    co_return outcome;
}

HttpRequest get(QByteArray url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

// Trusts the certificate authority of the test server, without which the HTTPS tests would fail in
// the handshake.
HttpClientOptions trusting() {
    HttpClientOptions options;
    options.caCertificatesPem = LoopbackServer::caCertificatePem();
    return options;
}

// A port on 127.0.0.1 where nothing listens.
using testsupport::closedPort;

// A listener whose accept queue is full, so that a new connection attempt hangs in SYN_SENT.
class FullListener {
public:
    FullListener() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which lets the kernel pick a free one;
        // getsockname() below reads it back into the same struct, which then serves as the target
        // of the fillers.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listenFd_, 0);
        socklen_t length = sizeof address;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        for (int& fd : fillers_) {
            // The sockets do not block, because a connect that finds the queue full would
            // otherwise hang the constructor.
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        ::usleep(50'000);
    }
    // The fillers stay open as long as the listener, since nothing accepts them and they are what
    // keeps the queue full.
    ~FullListener() {
        for (int fd : fillers_) {
            ::close(fd);
        }
        ::close(listenFd_);
    }
    quint16 port() const { return port_; }

private:
    int listenFd_ = -1;
    // Linux still queues a connection with a backlog of 0, so more than one filler is needed to be
    // sure that the queue is full.
    int fillers_[3] = {-1, -1, -1};
    quint16 port_ = 0;
};

// Pins the first address and records what it was asked, so a test can see both policy steps. It
// can still refuse: an empty list in vet(), and the socket itself once allowSocket is false.
class AllowAll final : public AddressPolicy {
public:
    AddressDecision vet(const QString&, const QList<QHostAddress>& addresses) override {
        seen = addresses;
        // front() must not be called on an empty list.
        if (addresses.isEmpty()) {
            return AddressDecision::refuse("none");
        }
        AddressDecision decision = AddressDecision::allow(addresses.front());
        // An unset port leaves the one from the URL in force; a set one moves the connection
        // there.
        decision.port = port;
        return decision;
    }
    bool allowConnect(const QHostAddress& address) override {
        connectAsked.append(address);
        return allowSocket;
    }
    // Holds the list of the latest vet() call, whereas connectAsked grows with each call, so its
    // size tells how often the socket step ran.
    QList<QHostAddress> seen;
    QList<QHostAddress> connectAsked;
    bool allowSocket = true;
    std::optional<quint16> port;
};

} // namespace

TEST(HttpClient, SendsTheRequestAsGivenAndReadsTheAnswer) {
    LoopbackServer server;
    server.enqueue(Reply::json(201, R"({"ok":true})").header("X-Trace", "abc"));
    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/v1/chat?x=1");
    // The names differ in case and the length is wrong on purpose. The test expects the wrong
    // length to be replaced and the header with the empty value to arrive.
    request.headers = {{"Authorization", "Bearer k"},
                       {"content-type", "application/json"},
                       {"Content-Length", "999"},
                       {"X-Empty", ""}};
    // Seven bytes long, which is the content-length the server must see in place of 999.
    request.body = R"({"q":1})";
    const HttpOutcome outcome = await(exchange(client, std::move(request)));
    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    EXPECT_EQ(outcome.head->status, 201);
    // The server sent this name as X-Trace, so the lookup must ignore case.
    EXPECT_EQ(outcome.head->header("x-trace"), "abc");
    EXPECT_EQ(outcome.head->header("content-type"), "application/json");
    EXPECT_EQ(outcome.body, R"({"ok":true})");

    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1);
    const auto& seen = received.front();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/chat?x=1");
    EXPECT_EQ(seen.header("authorization"), "Bearer k");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.header("content-length"), "7"); // the transport frames the body itself
    EXPECT_TRUE(seen.hasHeader("x-empty"));
    // Headers the caller did not give must not be added to the request.
    EXPECT_FALSE(seen.hasHeader("expect"));
    EXPECT_FALSE(seen.hasHeader("accept"));
    EXPECT_EQ(seen.body, R"({"q":1})");
}

TEST(HttpClient, KeepsTheConnectionForTheNextRequestOfTheSameClient) {
    LoopbackServer server;
    server.route("/a", Reply::text(200, "one"));
    HttpClient client;
    // exchange() reads each body to its end, which leaves the connection free for the next round:
    // three requests, one connection.
    for (int i = 0; i < 3; ++i) {
        const HttpOutcome outcome = await(exchange(client, get(server.url("/a"))));
        ASSERT_FALSE(outcome.failure) << outcome.failure->what();
        EXPECT_EQ(outcome.body, "one");
    }
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(HttpClient, ReturnsARedirectWithoutFollowingIt) {
    LoopbackServer server;
    server.enqueue(Reply::redirect(302, server.url("/elsewhere")));
    // If the client followed the redirect, this route would answer with 200 and the request count
    // would be 2.
    server.route("/elsewhere", Reply::text(200, "followed"));
    HttpClient client;
    const HttpOutcome outcome = await(exchange(client, get(server.url("/start"))));
    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    EXPECT_EQ(outcome.head->status, 302);
    EXPECT_EQ(outcome.head->header("location"), server.url("/elsewhere"));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(HttpClient, IgnoresProxySettingsFromTheEnvironment) {
    LoopbackServer server;
    LoopbackServer proxy;
    server.enqueue(Reply::text(200, "direct"));
    // Set before the client exists, so the variables would be noticed whether they are read at
    // construction or at sending.
    qputenv("http_proxy", proxy.url());
    qputenv("HTTP_PROXY", proxy.url());
    qputenv("ALL_PROXY", proxy.url());
    HttpClient client;
    const HttpOutcome outcome = await(exchange(client, get(server.url("/"))));
    // Cleared before the first ASSERT, which would leave the test early and pass the proxy
    // settings on to later tests.
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    qunsetenv("ALL_PROXY");
    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    EXPECT_EQ(outcome.body, "direct");
    EXPECT_EQ(proxy.connectionCount(), 0);
}

TEST(HttpClient, SendsMultipartPartsWithNamesFileNamesAndTypes) {
    LoopbackServer server;
    server.enqueue(Reply::json(200, "{}"));
    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/audio/transcriptions");
    request.headers = {{"Content-Type", "text/plain"}}; // replaced by the form's own type
    // The audio part holds a zero byte, a line break and two dashes like those of a delimiter, so
    // it needs its length of 10 spelled out. The last part has a quote and a line break in its
    // name, which must arrive as %22 and %0D%0A.
    request.parts = {{"model", {}, {}, "whisper-1"},
                     {"file", "speech.wav", "audio/wav", QByteArray("RIFF\0\r\n--x", 10)},
                     {"we\"ird\r\n", "a\"b.txt", "text/plain", "t"}};
    const HttpOutcome outcome = await(exchange(client, std::move(request)));
    ASSERT_FALSE(outcome.failure) << outcome.failure->what();
    const auto seen = server.requests().front();
    const QByteArray type = seen.header("content-type");
    ASSERT_TRUE(type.startsWith("multipart/form-data; boundary=")) << type.constData();
    // The client picks the boundary, so it is taken from the header in order to build the expected
    // body.
    const QByteArray boundary = type.mid(type.indexOf('=') + 1);
    // Compared byte for byte: the first part has neither file name nor type and so gets no
    // filename and no Content-Type line.
    const QByteArray expected =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n" + "--" +
        boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"speech.wav\"\r\n"
        "Content-Type: audio/wav\r\n\r\n" +
        QByteArray("RIFF\0\r\n--x", 10) + "\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"we%22ird%0D%0A\"; filename=\"a%22b.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nt\r\n--" +
        boundary + "--\r\n";
    EXPECT_EQ(seen.body, expected);
    // The length covers the delimiters and part headers, not just the contents.
    EXPECT_EQ(seen.header("content-length").toInt(), expected.size());
}

TEST(HttpClient, DeliversTrickledEventsAsTheyArrive) {
    LoopbackServer server;
    server.enqueue(Reply::sse({"one", "two", "three"}, 80));
    HttpClient client;
    // The coroutine reaches its captures through the closure, so task must outlive it; await()
    // finishes it within this scope.
    auto task = [&]() -> QCoro::Task<QList<qint64>> {
        QList<qint64> arrivals;
        QElapsedTimer clock;
        clock.start();
        auto stream = client.send(get(server.url("/stream")));
        const auto head = co_await stream.head();
        EXPECT_EQ(head.header("content-type"), "text/event-stream");
        QByteArray all;
        while (auto chunk = co_await stream.next()) {
            all += *chunk;
            arrivals.append(clock.elapsed());
        }
        EXPECT_EQ(all, "data: one\n\ndata: two\n\ndata: three\n\n");
        co_return arrivals;
    };
    const auto arrivals = await(task());
    // Each event has to come as a chunk of its own; fatal because the next line reads the third
    // entry.
    ASSERT_EQ(arrivals.size(), 3);
    // The events are 80 ms apart, so first and last should be about 160 ms apart; 120 leaves room
    // for a late first one.
    EXPECT_GE(arrivals[2] - arrivals[0], 120); // not buffered until the end
}

TEST(HttpClient, RefusesBadHeaderValuesBeforeAnyConnection) {
    LoopbackServer server;
    HttpClient client;
    // Line breaks and a zero byte in values, then a space, a colon and nothing at all in names.
    // The zero byte needs an explicit length, or the literal would end at it.
    const QList<HttpHeader> bad = {{"X-Key", "a\r\nInjected: 1"},
                                   {"X-Key", "a\nb"},
                                   {"X-Key", QByteArray("a\0b", 3)},
                                   {"X Key", "v"},
                                   {"X-Key:", "v"},
                                   {"", "v"}};
    for (const auto& header : bad) {
        HttpRequest request = get(server.url("/"));
        // A good header goes first, so one bad entry is enough to refuse the request.
        request.headers = {{"Accept", "*/*"}, header};
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_TRUE(outcome.failure) << header.name.constData();
        EXPECT_EQ(outcome.failure->kind(), HttpFailureKind::InvalidRequest);
        EXPECT_FALSE(outcome.failure->bodyStarted());
    }
    HttpRequest multipart = get(server.url("/"));
    // The type of a part is written into the body as a header line, so a line break there must be
    // refused as well.
    multipart.parts = {{"file", "a.wav", "audio/wav\r\nX: 1", "x"}};
    const HttpOutcome badPart = await(exchange(client, std::move(multipart)));
    ASSERT_TRUE(badPart.failure);
    EXPECT_EQ(badPart.failure->kind(), HttpFailureKind::InvalidRequest);
    // Two schemes that are not HTTP, a text that is no URL, and a URL without a host.
    for (const QByteArray& url : {QByteArray("ftp://127.0.0.1/"), QByteArray("file:///etc/passwd"),
                                  QByteArray("not a url"), QByteArray("http://")}) {
        const HttpOutcome outcome = await(exchange(client, get(url)));
        ASSERT_TRUE(outcome.failure) << url.constData();
        EXPECT_EQ(outcome.failure->kind(), HttpFailureKind::InvalidRequest);
    }
    // The server ran the whole time, so a count of zero shows that the refusals came before
    // connecting.
    EXPECT_EQ(server.connectionCount(), 0);
}

// ---- time-outs ----

struct TimeoutCase {
    const char* name;
    TimeoutPhase phase;
    bool bodyStartedExpected;
};

TEST(HttpClient, EachPhaseTimeOutFiresAsItsPhase) {
    // Each block but the overall one shortens a single limit to this value and sets up a server,
    // listener or resolver that gets stuck in that phase. The reported phase then tells which
    // limit fired.
    const int shortMs = 250;
    {
        SCOPED_TRACE("connect");
        // The listener's queue is full, so the TCP connection itself never completes.
        FullListener listener;
        HttpClient client;
        HttpRequest request = get("http://127.0.0.1:" + QByteArray::number(listener.port()) + "/");
        request.timeouts.connectMs = shortMs;
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->kind(), HttpFailureKind::Timeout) << outcome.failure->what();
        EXPECT_EQ(outcome.failure->phase(), TimeoutPhase::Connect);
        EXPECT_FALSE(outcome.failure->bodyStarted());
        EXPECT_LT(outcome.elapsedMs, 2000);
    }
    {
        SCOPED_TRACE("open: the TLS handshake never completes");
        LoopbackServer server(LoopbackServer::Https);
        // The server takes the TCP connection and then goes silent, so the connect phase is over
        // and the handshake is what runs out of time.
        server.enqueue(Reply().onAccept().stall());
        HttpClient client(trusting());
        HttpRequest request = get(server.url("/"));
        request.timeouts.openMs = shortMs;
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->phase(), TimeoutPhase::Open) << outcome.failure->what();
        EXPECT_FALSE(outcome.failure->bodyStarted());
    }
    {
        SCOPED_TRACE("send: the server stops reading the body");
        LoopbackServer server;
        server.enqueue(Reply().afterRequestHead().stall());
        HttpClient client;
        HttpRequest request = get(server.url("/upload"));
        request.method = "POST";
        // 64 MiB is far more than the socket buffers take, so sending comes to a halt when the
        // server stops reading.
        request.body = QByteArray(64 << 20, 'x');
        // The same limit serves two phases: it is reported as Send while the body is still going
        // out, as here, and as Head once the body has left, as in the next block.
        request.timeouts.headMs = shortMs;
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->phase(), TimeoutPhase::Send) << outcome.failure->what();
        EXPECT_TRUE(outcome.failure->bodyStarted());
    }
    {
        SCOPED_TRACE("head");
        LoopbackServer server;
        server.enqueue(Reply::text(200, "late").delayHead(3000));
        HttpClient client;
        HttpRequest request = get(server.url("/"));
        request.method = "POST";
        request.body = "{}";
        request.timeouts.headMs = shortMs;
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->phase(), TimeoutPhase::Head) << outcome.failure->what();
        EXPECT_TRUE(outcome.failure->bodyStarted());
        // Timers may fire slightly early, hence the 20 ms of slack. The upper bound shows that the
        // client did not wait for the answer due after 3000 ms.
        EXPECT_GE(outcome.elapsedMs, shortMs - 20);
        EXPECT_LT(outcome.elapsedMs, 2000);
    }
    {
        SCOPED_TRACE("body gap, after a first chunk");
        LoopbackServer server;
        server.enqueue(Reply().sendHead().body("first").delay(3000).body("late"));
        HttpClient client;
        HttpRequest request = get(server.url("/"));
        request.timeouts.bodyGapMs = shortMs;
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->phase(), TimeoutPhase::BodyGap) << outcome.failure->what();
        // Data delivered before the gap stays with the caller, although the request ends in a
        // failure.
        EXPECT_EQ(outcome.body, "first");
    }
    {
        SCOPED_TRACE("overall, while chunks keep coming");
        LoopbackServer server;
        // 40 events at 50 ms would take about two seconds. The gaps are short, so only the overall
        // limit of 400 ms can end the stream, and by then several chunks have come.
        QList<QByteArray> events(40, "tick");
        server.enqueue(Reply::sse(events, 50));
        HttpClient client;
        HttpRequest request = get(server.url("/"));
        request.timeouts.overallMs = 400;
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->phase(), TimeoutPhase::Overall) << outcome.failure->what();
        EXPECT_GT(outcome.chunks, 2);
    }
    {
        SCOPED_TRACE("resolve");
        LoopbackServer server;
        auto resolver = std::make_shared<testsupport::FakeResolver>();
        resolver->add("api.test", {QHostAddress("127.0.0.1")});
        resolver->setDelayMs(3000);
        HttpClient client;
        HttpRequest request = get(server.urlWithHost("api.test", "/"));
        // The slow fake is reached through connection control; a request without it does not use
        // this resolver.
        request.connection = ConnectionControl{resolver, std::make_shared<AllowAll>()};
        request.timeouts.resolveMs = shortMs;
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->phase(), TimeoutPhase::Resolve) << outcome.failure->what();
        EXPECT_EQ(server.connectionCount(), 0);
    }
}

TEST(HttpClient, ATimeOutIsPerRequestAndDefaultsComeFromTheClient) {
    LoopbackServer server;
    // Both answers take 400 ms, which lies between the client's limit of 100 and the request's own
    // 5000, so the outcome shows which limit was used.
    server.enqueue(Reply::text(200, "slow").delayHead(400));
    server.enqueue(Reply::text(200, "slow").delayHead(400));
    HttpClientOptions options;
    options.timeouts.headMs = 100;
    HttpClient client(options);
    const HttpOutcome defaulted = await(exchange(client, get(server.url("/"))));
    ASSERT_TRUE(defaulted.failure);
    EXPECT_EQ(defaulted.failure->phase(), TimeoutPhase::Head);
    HttpRequest request = get(server.url("/"));
    request.timeouts.headMs = 5000;
    const HttpOutcome overridden = await(exchange(client, std::move(request)));
    ASSERT_FALSE(overridden.failure) << overridden.failure->what();
    EXPECT_EQ(overridden.body, "slow");
}

// ---- caps ----

TEST(HttpClient, ACapStopsReadingEarlyAndSaysSo) {
    LoopbackServer server;
    // 2000 pieces make 2,000,000 bytes, above the cap of 1,048,576 but below the announced 8 MiB,
    // so the end of the body never comes.
    const QByteArray piece(1000, 'a');
    // Two megabytes, then a stall: only a reader that stops at the cap finishes.
    server.enqueue(Reply().contentLength(8 << 20).repeat(piece, 2000).stall());
    // Queued replies are used in order, so the requests below must keep the order big, exact,
    // over.
    server.enqueue(Reply::text(200, QByteArray(4096, 'b')));
    server.enqueue(Reply::text(200, QByteArray(4097, 'c')));
    HttpClient client;

    HttpRequest big = get(server.url("/big"));
    big.maxBodyBytes = 1 << 20;
    // A client that read past the cap would wait in the stall for 5000 ms and then fail; the bound
    // of 4000 ms further down rules that out.
    big.timeouts.bodyGapMs = 5000;
    const HttpOutcome capped = await(exchange(client, std::move(big)));
    ASSERT_FALSE(capped.failure) << capped.failure->what();
    EXPECT_TRUE(capped.capExceeded);
    // The cap is no multiple of 1000, so the body must be cut inside a piece to reach this exact
    // size.
    EXPECT_EQ(capped.body.size(), 1 << 20);
    EXPECT_LT(capped.elapsedMs, 4000);

    HttpRequest exact = get(server.url("/exact"));
    exact.maxBodyBytes = 4096;
    const HttpOutcome fits = await(exchange(client, std::move(exact)));
    ASSERT_FALSE(fits.failure) << fits.failure->what();
    // A body of exactly the cap's size counts as complete; the 4097 bytes of the next request are
    // the smallest that exceed it.
    EXPECT_FALSE(fits.capExceeded);
    EXPECT_EQ(fits.body.size(), 4096);

    HttpRequest over = get(server.url("/over"));
    over.maxBodyBytes = 4096;
    const HttpOutcome oneMore = await(exchange(client, std::move(over)));
    ASSERT_FALSE(oneMore.failure) << oneMore.failure->what();
    EXPECT_TRUE(oneMore.capExceeded);
    EXPECT_EQ(oneMore.body, QByteArray(4096, 'c'));
}

TEST(HttpClient, AConsumerThatStopsEarlyReleasesTheConnection) {
    LoopbackServer server;
    server.enqueue(Reply().sendHead().body("data: a\n\n").stall());
    HttpClient client;
    auto task = [&]() -> QCoro::Task<QByteArray> {
        auto stream = client.send(get(server.url("/")));
        co_await stream.head();
        auto chunk = co_await stream.next();
        // The server stalls with the response unfinished, so the stream can end here by cancel()
        // alone. It must report finished at once, before a return to the event loop.
        stream.cancel();
        EXPECT_TRUE(stream.isFinished());
        co_return chunk.value_or(QByteArray());
    };
    EXPECT_EQ(await(task()), "data: a\n\n");
    EXPECT_EQ(client.activeRequests(), 0);
}

// ---- force-close ----

TEST(HttpClient, ForceCloseFailsAStreamMidWayAndEveryLaterRequest) {
    LoopbackServer server;
    QList<QByteArray> events(50, "tick");
    server.enqueue(Reply::sse(events, 40));
    HttpClient client;
    // The timer is armed first and fires while await() runs the event loop, in the middle of a
    // stream that would last about two seconds.
    QTimer::singleShot(150, [&] { client.close(); });
    const HttpOutcome outcome = await(exchange(client, get(server.url("/"))));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind(), HttpFailureKind::Closed);
    EXPECT_TRUE(outcome.failure->bodyStarted());
    EXPECT_GT(outcome.chunks, 0);
    EXPECT_LT(outcome.elapsedMs, 1500);
    EXPECT_TRUE(client.isClosed());

    // The server is still listening, so this failure comes from the closed client and not from the
    // network.
    const HttpOutcome later = await(exchange(client, get(server.url("/"))));
    ASSERT_TRUE(later.failure);
    EXPECT_EQ(later.failure->kind(), HttpFailureKind::Closed);
    EXPECT_FALSE(later.failure->bodyStarted());
}

TEST(HttpClient, ForceCloseFromInsideADataCallbackIsDeferredToTheEventLoop) {
    LoopbackServer server;
    QList<QByteArray> events(50, "tick");
    server.enqueue(Reply::sse(events, 20));
    server.enqueue(Reply::sse(events, 20));
    HttpClient client;
    // A second stream that nobody reads while the close happens. It must fail as well, and keep
    // its failure until it is asked for.
    auto other = client.send(get(server.url("/other")));
    bool closeReturned = false;
    auto task = [&]() -> QCoro::Task<std::optional<HttpException>> {
        auto stream = client.send(get(server.url("/")));
        co_await stream.head();
        co_await stream.next();
        client.close(); // inside the consumer of a chunk
        closeReturned = true;
        try {
            // Chunks that had arrived but were not yet taken must not be handed out after close();
            // the next call has to throw.
            while (co_await stream.next()) {
                ADD_FAILURE() << "data after close";
            }
        } catch (const HttpException& failure) {
            EXPECT_TRUE(closeReturned);
            co_return failure;
        }
        co_return std::nullopt;
    };
    const auto failure = await(task());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), HttpFailureKind::Closed);
    // Asks the other stream after the close is long over, so its failure comes from stored state
    // and not from a wake-up.
    auto otherOutcome = [&]() -> QCoro::Task<std::optional<HttpException>> {
        try {
            co_await other.head();
            while (co_await other.next()) {
            }
        } catch (const HttpException& failure) {
            co_return failure;
        }
        co_return std::nullopt;
    };
    const auto otherFailure = await(otherOutcome());
    ASSERT_TRUE(otherFailure);
    EXPECT_EQ(otherFailure->kind(), HttpFailureKind::Closed);
    EXPECT_EQ(client.activeRequests(), 0);
}

TEST(HttpClient, DestroyingTheClientFailsItsWaitingStreams) {
    LoopbackServer server;
    server.enqueue(Reply().sendHead().stall());
    // Held by pointer so that it can be destroyed while the stream, which lives longer, is still
    // waiting on it.
    auto client = std::make_unique<HttpClient>();
    auto stream = client->send(get(server.url("/")));
    QTimer::singleShot(100, [&] { client.reset(); });
    auto task = [&]() -> QCoro::Task<HttpFailureKind> {
        try {
            co_await stream.head();
            co_await stream.next();
        } catch (const HttpException& failure) {
            co_return failure.kind();
        }
        // Reached if the stream ends without a failure; the value differs from the expected
        // Closed, so the test then fails.
        co_return HttpFailureKind::Other;
    };
    EXPECT_EQ(await(task()), HttpFailureKind::Closed);
}

// ---- connection failures ----

TEST(HttpClient, RefusedResetAndEarlyCloseAreToldApart) {
    {
        HttpClient client;
        const HttpOutcome outcome = await(
            exchange(client, get("http://127.0.0.1:" + QByteArray::number(closedPort()) + "/")));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->kind(), HttpFailureKind::ConnectionRefused)
            << outcome.failure->what();
        // The system's error number is kept beside the kind.
        EXPECT_EQ(outcome.failure->osError(), ECONNREFUSED);
        EXPECT_FALSE(outcome.failure->bodyStarted());
        EXPECT_TRUE(outcome.failure->isSocketFailure());
    }
    // bodyBefore is what the caller must have received before the break; it is empty where the
    // head was not complete.
    struct Case {
        const char* name;
        Reply reply;
        HttpFailureKind kind;
        const char* bodyBefore;
    };
    // A reset and an orderly close must give different kinds, and a close counts as early if the
    // announced length or the final chunk is still due. The 50 ms after the body give the client
    // time to take the ten bytes before the connection breaks.
    const std::vector<Case> cases = {
        {"reset mid-body", Reply().contentLength(100).body("0123456789").delay(50).reset(),
         HttpFailureKind::ConnectionReset, "0123456789"},
        {"fin mid-body", Reply().contentLength(100).body("0123456789").delay(50).fin(),
         HttpFailureKind::ClosedEarly, "0123456789"},
        {"fin mid-chunked-body", Reply().sendHead().body("0123456789").delay(50).fin(),
         HttpFailureKind::ClosedEarly, "0123456789"},
        {"reset before the head", Reply().reset(), HttpFailureKind::ConnectionReset, ""},
        {"fin before the head", Reply().fin(), HttpFailureKind::ClosedEarly, ""},
        {"fin inside the head", Reply().raw("HTTP/1.1 200 OK\r\nContent-Le").fin(),
         HttpFailureKind::ClosedEarly, ""},
        {"not http", Reply().raw("SSH-2.0-OpenSSH\r\n\r\n").fin(), HttpFailureKind::Protocol, ""},
    };
    // The expected kinds are the same with and without TLS: a connection that breaks after the
    // handshake must not be reported as a Tls failure.
    for (const auto scheme : {LoopbackServer::Http, LoopbackServer::Https}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (scheme == LoopbackServer::Https ? " (tls)" : ""));
            LoopbackServer server(scheme);
            server.enqueue(c.reply);
            HttpClient client(trusting());
            const HttpOutcome outcome = await(exchange(client, get(server.url("/"))));
            ASSERT_TRUE(outcome.failure);
            EXPECT_EQ(outcome.failure->kind(), c.kind)
                << failureKindName(outcome.failure->kind()).toStdString() << ": "
                << outcome.failure->what();
            // These requests have no body, yet the flag is true: it turns true once the request
            // has gone out, even when there is nothing to follow the head.
            EXPECT_TRUE(outcome.failure->bodyStarted());
            EXPECT_EQ(outcome.body, c.bodyBefore);
        }
    }
}

TEST(HttpClient, TellsWhetherTheBodyHadStartedToGoOut) {
    {
        SCOPED_TRACE("reset during the TLS handshake: nothing was sent");
        LoopbackServer server(LoopbackServer::Https);
        // The reset comes before the handshake is done, so the server has recorded no request and
        // the flag must be false.
        server.enqueue(Reply().onAccept().delay(20).reset());
        HttpClient client(trusting());
        HttpRequest request = get(server.url("/"));
        request.method = "POST";
        request.body = "payload";
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_TRUE(outcome.failure);
        EXPECT_FALSE(outcome.failure->bodyStarted()) << outcome.failure->what();
        EXPECT_TRUE(server.requests().isEmpty());
    }
    {
        SCOPED_TRACE("reset while the body goes out");
        LoopbackServer server;
        server.enqueue(Reply().afterRequestHead().delay(50).reset());
        HttpClient client;
        HttpRequest request = get(server.url("/"));
        request.method = "POST";
        // 32 MiB do not fit into the socket buffers, so the reset arrives while the client is
        // still sending.
        request.body = QByteArray(32 << 20, 'x');
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->kind(), HttpFailureKind::ConnectionReset)
            << outcome.failure->what();
        EXPECT_TRUE(outcome.failure->bodyStarted());
    }
    {
        SCOPED_TRACE("reset right after the whole body arrived");
        LoopbackServer server;
        // This reply acts after the whole request has been read. The recorded body shows that a
        // failed request may still have reached the server, which is what the flag warns of.
        server.enqueue(Reply().reset());
        HttpClient client;
        HttpRequest request = get(server.url("/"));
        request.method = "POST";
        request.body = "payload";
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_TRUE(outcome.failure);
        EXPECT_TRUE(outcome.failure->bodyStarted());
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().front().body, "payload");
    }
}

TEST(HttpClient, VerifiesTlsAgainstTheSystemStoreOrTheGivenCertificates) {
    LoopbackServer server(LoopbackServer::Https);
    server.route("/", Reply::text(200, "secure"));
    {
        // Without given certificates the system store decides, and it does not know the test
        // authority.
        HttpClient client;
        const HttpOutcome outcome = await(exchange(client, get(server.url("/"))));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->kind(), HttpFailureKind::Tls) << outcome.failure->what();
        EXPECT_FALSE(outcome.failure->bodyStarted());
    }
    {
        HttpClient client(trusting());
        const HttpOutcome outcome = await(exchange(client, get(server.url("/"))));
        ASSERT_FALSE(outcome.failure) << outcome.failure->what();
        EXPECT_EQ(outcome.body, "secure");
        // The certificate has to hold for localhost as well as for the host in url().
        const HttpOutcome byName =
            await(exchange(client, get(server.urlWithHost("localhost", "/"))));
        ASSERT_FALSE(byName.failure) << byName.failure->what();
    }
    // The two trusted exchanges; the failed handshake left no request behind.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST(HttpClient, HostNotFound) {
    HttpClient client;
    // Uses the reserved .invalid domain, so no real host can answer.
    const HttpOutcome outcome = await(exchange(client, get("http://no-such-host.invalid/")));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind(), HttpFailureKind::HostNotFound) << outcome.failure->what();
    EXPECT_FALSE(outcome.failure->bodyStarted());
}

// ---- connection control ----

TEST(HttpClient, AnAddressPolicyRefusingLoopbackStopsTheRequestBeforeAnyByte) {
    LoopbackServer server;
    server.route("/", Reply::text(200, "reached"));
    auto resolver = std::make_shared<testsupport::FakeResolver>();
    resolver->add("api.test", {QHostAddress("127.0.0.1")});
    HttpClient client;
    // An address in the URL and a name that resolves to it: the policy must be asked in both
    // cases, even where there is nothing to look up.
    for (const QByteArray& url : {server.url("/"), server.urlWithHost("api.test", "/")}) {
        HttpRequest request = get(url);
        request.connection = ConnectionControl{resolver, std::make_shared<PublicAddressPolicy>()};
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_TRUE(outcome.failure) << url.constData();
        EXPECT_EQ(outcome.failure->kind(), HttpFailureKind::Blocked) << outcome.failure->what();
        // The text is fixed and gives away neither the host nor the address.
        EXPECT_EQ(outcome.failure->message(), "Blocked address");
        EXPECT_FALSE(outcome.failure->bodyStarted());
    }
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(HttpClient, ANameWithOnePrivateAndOnePublicAddressIsRefused) {
    LoopbackServer server;
    auto resolver = std::make_shared<testsupport::FakeResolver>();
    // The public address comes first, so a client that judged just the one it is about to use
    // would let this pass.
    resolver->add("mixed.test", {QHostAddress("93.184.216.34"), QHostAddress("10.0.0.7")});
    HttpClient client;
    HttpRequest request = get(server.urlWithHost("mixed.test", "/"));
    request.connection = ConnectionControl{resolver, std::make_shared<PublicAddressPolicy>()};
    const HttpOutcome outcome = await(exchange(client, std::move(request)));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind(), HttpFailureKind::Blocked);
    // The name is looked up once, so what was judged cannot differ from a second answer.
    EXPECT_EQ(resolver->asked(), QStringList{"mixed.test"});
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(HttpClient, ConnectsOnlyToThePinnedAddressAndAsksAgainAtTheSocket) {
    LoopbackServer server(LoopbackServer::Https);
    server.route("/page", Reply::text(200, "vetted"));
    auto resolver = std::make_shared<testsupport::FakeResolver>();
    // Two addresses, both allowed by the policy: vet() must see the pair, while the socket step is
    // asked about the first one alone.
    resolver->add("api.test", {QHostAddress("127.0.0.1"), QHostAddress("127.0.0.2")});
    HttpClient client(trusting());
    {
        auto policy = std::make_shared<AllowAll>();
        HttpRequest request = get(server.urlWithHost("api.test", "/page"));
        request.connection = ConnectionControl{resolver, policy};
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_FALSE(outcome.failure) << outcome.failure->what();
        EXPECT_EQ(outcome.body, "vetted");
        EXPECT_EQ(policy->seen.size(), 2);
        ASSERT_EQ(policy->connectAsked.size(), 1);
        EXPECT_EQ(policy->connectAsked.front(), QHostAddress("127.0.0.1"));
        // Pinning changes where the socket goes, not the request: the Host header keeps the name
        // and port of the URL.
        EXPECT_EQ(server.requests().back().header("host"),
                  "api.test:" + QByteArray::number(server.port()));
    }
    {
        auto policy = std::make_shared<AllowAll>();
        // vet() still allows the address, so the refusal must come from the second step, just
        // before connecting.
        policy->allowSocket = false;
        HttpRequest request = get(server.urlWithHost("api.test", "/page"));
        request.connection = ConnectionControl{resolver, policy};
        // The block above has already connected, so the count is compared with its value here. A
        // connection kept from that block must not carry this request past the policy either.
        const int before = server.connectionCount();
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->kind(), HttpFailureKind::Blocked) << outcome.failure->what();
        EXPECT_FALSE(outcome.failure->bodyStarted());
        EXPECT_EQ(server.connectionCount(), before);
    }
    {
        // The pin stays with its request: the same client resolves the name normally after.
        const HttpOutcome outcome =
            await(exchange(client, get(server.urlWithHost("api.test", "/"))));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->kind(), HttpFailureKind::HostNotFound)
            << outcome.failure->what();
    }
}

TEST(HttpClient, APinnedPortChangesOnlyWhereTheSocketConnects) {
    LoopbackServer server(LoopbackServer::Https);
    server.route("/page", Reply::text(200, "pinned"));
    auto resolver = std::make_shared<testsupport::FakeResolver>();
    resolver->add("api.test", {QHostAddress("127.0.0.1")});
    HttpClient client(trusting());
    // A name and an address literal: the URL keeps the default port, so the Host header carries
    // none and TLS checks the certificate for the URL's host.
    const QList<QPair<QByteArray, QByteArray>> cases = {{"https://api.test/page", "api.test"},
                                                        {"https://127.0.0.1/page", "127.0.0.1"}};
    for (const auto& [url, host] : cases) {
        // A fresh policy for each URL, so connectAsked holds the calls of that one request.
        auto policy = std::make_shared<AllowAll>();
        // The URLs mean port 443, where the test server does not listen; the request can succeed
        // only if the pinned port is used.
        policy->port = server.port();
        HttpRequest request = get(url);
        request.connection = ConnectionControl{resolver, policy};
        const HttpOutcome outcome = await(exchange(client, std::move(request)));
        ASSERT_FALSE(outcome.failure) << url.constData() << ": " << outcome.failure->what();
        EXPECT_EQ(outcome.body, "pinned");
        EXPECT_EQ(policy->connectAsked, QList<QHostAddress>{QHostAddress("127.0.0.1")});
        EXPECT_EQ(server.requests().back().header("host"), host);
    }
    EXPECT_EQ(server.requests().size(), 2);
}

TEST(HttpClient, ASlowConsumerPausesTheTransferAndLosesNothing) {
    LoopbackServer server;
    QByteArray piece(4096, '\0');
    // 251 is prime and does not divide the piece's size, so data that is shifted or lost in blocks
    // of a smaller power of two no longer matches the pattern.
    for (int i = 0; i < piece.size(); ++i) {
        piece[i] = char(i % 251);
    }
    const int pieces = 4096; // 16 MiB, beyond what the client queues for a consumer
    server.enqueue(Reply().contentLength(qint64(pieces) * piece.size()).repeat(piece, pieces));
    HttpClient client;
    auto task = [&]() -> QCoro::Task<bool> {
        HttpRequest request = get(server.url("/big"));
        request.timeouts.bodyGapMs = 200; // the pause is the consumer's, not a stalled server
        auto stream = client.send(std::move(request));
        co_await stream.head();
        // The consumer is away for 600 ms, three times the gap limit. The client has to stop
        // reading once its queue is full, and the limit must not fire for that pause.
        co_await sleepFor(systemTimers(), 600);
        qint64 offset = 0;
        bool intact = true;
        int chunkCount = 0;
        while (auto chunk = co_await stream.next()) {
            for (qsizetype i = 0; i < chunk->size(); ++i) {
                // offset + i is the position in the whole body. Position 5000 is byte 904 of the
                // second piece, and 904 % 251 gives 151.
                if (chunk->at(i) != char(((offset + i) % 4096) % 251)) {
                    intact = false;
                }
            }
            offset += chunk->size();
            // Short pauses after every 16 chunks make the transfer stop and go on repeatedly, not
            // just once.
            if (++chunkCount % 16 == 0) {
                co_await sleepFor(systemTimers(), 1);
            }
        }
        // The pattern repeats with each piece, so a lost whole piece would look intact; the total
        // length of 16,777,216 bytes catches that.
        co_return intact&& offset == qint64(pieces) * 4096;
    };
    EXPECT_TRUE(await(task()));
}
