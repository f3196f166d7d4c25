/*
 * Drives a web page reader and its URL guard from outside, checking which addresses, redirects,
 * answers and cancels they accept, and with which message they refuse the rest. Guard tests call
 * publicAgentUri directly; the others run a whole read and fold its ending into one
 * WebReadOutcome. The fixture joins a loopback HTTPS server, a fake resolver and an address
 * policy, shared between the readers a test creates. Server and resolver keep counting across
 * reads within a test, so expected totals are cumulative or taken against a baseline. Cancel tests
 * rely on the event loop running while a read is awaited, since timers deliver the cancel.
 */
#include "agent/AgentWebReader.h"

#include "core/Clock.h"
#include "core/Errors.h"
#include "support/Async.h"
#include "support/FakeResolver.h"
#include "support/LoopbackAddressPolicy.h"
#include "support/LoopbackServer.h"
#include "support/SpinUntil.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <variant>

using agentWeb::AgentWebReader;
using agentWeb::AgentWebReaderOptions;
using agentWeb::publicAgentUri;
using testsupport::LoopbackServer;
using testsupport::Reply;

namespace {

// What a read ended with: its result, the format error's text or the transport's failure.
struct WebReadOutcome {
    // At most one of the three fields is set, so a test can compare the field it expects and print
    // whichever one came instead.
    std::optional<Json> result;
    std::optional<QString> formatError;
    std::optional<http::HttpException> transportError;
};

// Turns the two expected exception types into values, so a test can compare them and go on with
// its next case. Any other exception passes through and fails the test.
WebReadOutcome readPage(AgentWebReader& reader, const QString& url) {
    WebReadOutcome outcome;
    try {
        outcome.result = await(reader.read(url));
    } catch (const FormatException& error) {
        outcome.formatError = error.message();
    } catch (const http::HttpException& error) {
        outcome.transportError = error;
    }
    return outcome;
}

// Gives the text for failure messages. It needs an outcome from readPage with one field set,
// because the last branch dereferences transportError without checking it.
QString describe(const WebReadOutcome& outcome) {
    if (outcome.result) {
        return QString::fromStdString(outcome.result->dump());
    }
    if (outcome.formatError) {
        return QStringLiteral("format error: ") + *outcome.formatError;
    }
    return QStringLiteral("transport error: ") + outcome.transportError->message();
}

// Returns the guard's message, or an empty string when the guard lets the URL through, so a
// wrongly accepted URL shows up as a mismatch with the expected message.
QString refusalOf(const QString& url) {
    try {
        publicAgentUri(url);
    } catch (const FormatException& error) {
        return error.message();
    }
    return {};
}

// A resolver whose every name is the loopback server; at the lookup numbered cancelAt it cancels
// the reader on the next turn and answers late, so the cancel lands inside that lookup.
class CancellingResolver final : public http::HostResolver {
public:
    // Counts from 1, because lookups is raised before the comparison; the default 0 therefore
    // never cancels.
    int cancelAt = 0;
    // Not owned. It is filled in after construction, since the reader needs the resolver in its
    // options first, and the reader must still exist when the timer fires.
    AgentWebReader* reader = nullptr;
    int lookups = 0;

    QCoro::Task<QList<QHostAddress>> resolve(QString, int) override {
        if (++lookups == cancelAt) {
            // The zero timer fires only when control is back in the event loop, which is after
            // this coroutine has suspended in the sleep below. Cancelling directly here would hit
            // the reader before the lookup was pending.
            QTimer::singleShot(0, [target = reader] { target->cancel(); });
            co_await sleepFor(systemTimers(), 200);
        }
        // The late answer is still a usable address, so a read that missed the cancel would go on
        // to connect instead of failing for another reason.
        co_return QList<QHostAddress>{QHostAddress("127.0.0.1")};
    }
};

// The loopback HTTPS server as "https://api.test/...", reached through the test policy.
class AgentWebReaderLoopback : public ::testing::Test {
protected:
    // Resolver and policy are handed over as shared pointers, so a test can still ask them what
    // they saw once the reader is gone. The server's own certificate authority is added because
    // the TLS handshake has to succeed against it.
    AgentWebReaderOptions options() {
        AgentWebReaderOptions o;
        o.resolver = resolver;
        o.addresses = policy;
        o.client.caCertificatesPem = LoopbackServer::caCertificatePem();
        return o;
    }
    // Uses a new reader for each call, so no cancel or other reader state carries over between two
    // reads of one test.
    WebReadOutcome read(const QString& url = QStringLiteral("https://api.test/page")) {
        AgentWebReader reader(options());
        return readPage(reader, url);
    }

    // Must stay declared before policy: members are initialised in declaration order, and policy's
    // initialiser asks the server for its port.
    LoopbackServer server{LoopbackServer::Https};
    std::shared_ptr<testsupport::FakeResolver> resolver = [] {
        auto r = std::make_shared<testsupport::FakeResolver>();
        r->add(QStringLiteral("api.test"), {QHostAddress("127.0.0.1")});
        return r;
    }();
    std::shared_ptr<testsupport::LoopbackAddressPolicy> policy =
        std::make_shared<testsupport::LoopbackAddressPolicy>(server.port());
};

} // namespace

TEST(AgentWebReader, TheUrlGuardRefusesWithItsMessage) {
    const QString other = QStringLiteral("Public HTTPS URLs only");
    const QString privateAddress = QStringLiteral("Private address");
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("http://x.com/"), other},
        {QStringLiteral("https://x.com:8443/"), other},
        {QStringLiteral("https://u@x.com/"), other},
        {QStringLiteral("https://u:p@x.com/"), other},
        {QStringLiteral("https://@x.com/"), other},
        {QStringLiteral("https://example.com./"), other},
        {QStringLiteral("https://localhost/"), other},
        {QStringLiteral("https://LOCALHOST/"), other},
        {QStringLiteral("https://x.com/") + QString(4097 - 14, u'a'), other},
        {QStringLiteral("https://"), other},
        {QStringLiteral("ftp://x.com/"), other},
        {QStringLiteral("https:///path"), other},
        {QStringLiteral("x.com/page"), other},
        {QStringLiteral("https://[::1]/"), privateAddress},
        {QStringLiteral("https://127.0.0.1/"), privateAddress},
        {QStringLiteral("https://192.0.2.5/"), privateAddress},
        {QStringLiteral("https://192.0.1.1/"), privateAddress},
        {QStringLiteral("https://[fd00::1]/"), privateAddress},
        {QStringLiteral("https://[::ffff:8.8.8.8]/"), privateAddress},
        {QStringLiteral("https://2130706433/"), privateAddress},
        {QStringLiteral("https://0x7f.1/"), privateAddress},
        {QStringLiteral("https://0177.0.0.1/"), privateAddress},
        {QStringLiteral("https://127.1/"), privateAddress},
        {QStringLiteral("https://10.0.0.1:443/"), privateAddress},
    };
    for (const auto& [url, message] : cases) {
        // Only the first 60 characters are printed, which keeps the 4097-character case from
        // flooding the log.
        EXPECT_EQ(refusalOf(url), message) << url.left(60).toStdString();
    }
    // A text that is no URL fails with the parser's own message.
    const QString unparsable = refusalOf(QStringLiteral("https://a b/"));
    // An empty string would mean the guard accepted the text. The exact wording belongs to the URL
    // parser, so the test only requires that it is not the guard's own sentence.
    EXPECT_FALSE(unparsable.isEmpty());
    EXPECT_NE(unparsable, other);
}

TEST(AgentWebReader, TheUrlGuardPassesPublicHttpsUrls) {
    // The accepted counterparts of the refusals: an explicit port 443 is allowed and kept, an
    // international host comes out in its ASCII form, a path is percent-encoded as UTF-8, and 14 +
    // 4082 = 4096 characters is still within the length limit.
    const std::vector<std::pair<QString, QByteArray>> cases{
        {QStringLiteral("https://8.8.8.8/"), "https://8.8.8.8/"},
        {QStringLiteral("https://[2606:4700::1]/"), "https://[2606:4700::1]/"},
        {QStringLiteral("https://x.com:443/a?b=c"), "https://x.com:443/a?b=c"},
        {QStringLiteral("https://bücher.example/straße"),
         "https://xn--bcher-kva.example/stra%C3%9Fe"},
        {QStringLiteral("https://x.com/") + QString(4096 - 14, u'a'),
         "https://x.com/" + QByteArray(4096 - 14, 'a')},
    };
    for (const auto& [url, encoded] : cases) {
        try {
            EXPECT_EQ(publicAgentUri(url).toEncoded(QUrl::FullyEncoded), encoded);
        } catch (const FormatException& error) {
            // Catching here reports the refused URL and continues; an exception leaving the loop
            // would hide the cases after it.
            ADD_FAILURE() << url.left(60).toStdString() << ": " << error.what();
        }
    }
}

TEST(AgentWebReader, NamesThatResolveToNothingPublicAreBlockedBeforeAnyConnection) {
    LoopbackServer server(LoopbackServer::Https);
    auto resolver = std::make_shared<testsupport::FakeResolver>();
    // One private address is enough to block a name, even with a public one listed before it.
    // Otherwise the outcome would depend on which address the connection happened to pick.
    resolver->add(QStringLiteral("mixed.test"),
                  {QHostAddress("8.8.8.8"), QHostAddress("10.0.0.1")});
    resolver->add(QStringLiteral("private.test"), {QHostAddress("127.0.0.1")});
    // A known name with no addresses and a name the resolver was never told about must end alike,
    // with the same message as a private one.
    resolver->add(QStringLiteral("empty.test"), {});
    for (const char* host : {"mixed.test", "private.test", "empty.test", "unknown.test"}) {
        // The addresses option keeps its default here, unlike in the fixture, so the reader's
        // ordinary rule judges 127.0.0.1.
        AgentWebReaderOptions options;
        options.resolver = resolver;
        AgentWebReader reader(std::move(options));
        const WebReadOutcome outcome =
            readPage(reader, QStringLiteral("https://%1/").arg(QLatin1String(host)));
        EXPECT_EQ(outcome.formatError, QStringLiteral("Blocked address"))
            << host << ": " << describe(outcome).toStdString();
    }
    // Proves that each name was really looked up, once and in order, so the refusals come from the
    // answers and not from the names.
    EXPECT_EQ(resolver->asked(),
              QStringList({"mixed.test", "private.test", "empty.test", "unknown.test"}));
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(AgentWebReader, ASlowLookupIsATimeOut) {
    auto resolver = std::make_shared<testsupport::FakeResolver>();
    resolver->add(QStringLiteral("slow.test"), {QHostAddress("8.8.8.8")});
    // The answer would take 5,000 ms while the lookup may take 100 ms, so the limit ends the read
    // long before an address arrives. The address itself is public, which rules out a block as the
    // cause.
    resolver->setDelayMs(5'000);
    AgentWebReaderOptions options;
    options.resolver = resolver;
    options.timeouts.resolveMs = 100;
    AgentWebReader reader(std::move(options));
    const WebReadOutcome outcome = readPage(reader, QStringLiteral("https://slow.test/"));
    ASSERT_TRUE(outcome.transportError) << describe(outcome).toStdString();
    EXPECT_EQ(outcome.transportError->kind(), http::HttpFailureKind::Timeout);
    // The phase separates a slow lookup from a slow connection or body, which would also be
    // reported as Timeout.
    EXPECT_EQ(outcome.transportError->phase(), http::TimeoutPhase::Resolve);
}

TEST_F(AgentWebReaderLoopback, ReadsAPageAndSendsOnlyItsUserAgent) {
    server.route("/page", Reply::text(200,
                                      "<html><head><title>T</title></head><body><p>Hello "
                                      "&amp; welcome</p><p>Second</p></body></html>",
                                      "text/html; charset=utf-8"));
    // Points the usual proxy variables at a loopback port other than the test server's, so the
    // read can succeed only if the reader ignores the environment's proxies.
    qputenv("https_proxy", "http://127.0.0.1:9");
    qputenv("HTTPS_PROXY", "http://127.0.0.1:9");
    qputenv("ALL_PROXY", "http://127.0.0.1:9");
    const WebReadOutcome outcome = read();
    // Cleared before the first ASSERT, because a failing ASSERT returns at once and would leave
    // the variables set for the tests that follow.
    qunsetenv("https_proxy");
    qunsetenv("HTTPS_PROXY");
    qunsetenv("ALL_PROXY");
    ASSERT_TRUE(outcome.result) << describe(outcome).toStdString();
    // Comparing the whole dump pins the key order as well as the values. The title is absent
    // because it sits in the head, and the two paragraphs are separated by one line feed.
    EXPECT_EQ(
        outcome.result->dump(),
        R"({"url":"https://api.test/page","text":"Hello & welcome\nSecond","truncated":false})");
    ASSERT_EQ(server.requests().size(), 1);
    const testsupport::RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/page");
    EXPECT_EQ(request.header("host"), "api.test");
    EXPECT_EQ(request.header("user-agent"), "Tavrine/1.0");
    // Headers that an HTTP client may add by itself; the page's server should get none of them.
    for (const char* absent : {"accept-encoding", "accept", "cookie"}) {
        EXPECT_FALSE(request.hasHeader(absent)) << absent;
    }
    // The policy's record holds a single address, so the read made one connection, to the address
    // the resolver gave.
    EXPECT_EQ(policy->connected, QList<QHostAddress>{QHostAddress("127.0.0.1")});
}

TEST_F(AgentWebReaderLoopback, FollowsThreeRedirectsAndRefusesAFourth) {
    // Each Location is resolved against the URL that sent it: /dir/start goes to /one, "/two"
    // replaces that path, and "three?x=1" is relative to /two, giving /three?x=1. The result
    // reports this last URL, not the one asked for.
    server.enqueue(Reply::redirect(301, "https://api.test/one"));
    server.enqueue(Reply::redirect(302, "/two"));
    server.enqueue(Reply::redirect(307, "three?x=1"));
    server.enqueue(Reply::text(200, "arrived"));
    const WebReadOutcome followed = read(QStringLiteral("https://api.test/dir/start"));
    ASSERT_TRUE(followed.result) << describe(followed).toStdString();
    EXPECT_EQ(followed.result->value("url", ""), "https://api.test/three?x=1");
    EXPECT_EQ(followed.result->value("text", ""), "arrived");
    QList<QByteArray> targets;
    for (const auto& request : server.requests()) {
        targets.append(request.target);
    }
    EXPECT_EQ(targets, QList<QByteArray>({"/dir/start", "/one", "/two", "/three?x=1"}));

    // Queues 303 three times and then 308. The first answers /page and the next three answer
    // /again, so the queue has to be used before the route below, which would be reached only if a
    // fourth redirect were followed.
    for (int i = 0; i < 4; ++i) {
        server.enqueue(Reply::redirect(i == 3 ? 308 : 303, "/again"));
    }
    server.route("/again", Reply::text(200, "never read"));
    const WebReadOutcome tooMany = read();
    EXPECT_EQ(tooMany.formatError, QStringLiteral("Too many redirects"))
        << describe(tooMany).toStdString();
    // Four requests from the first read plus four from the second: the start page and three
    // followed redirects each time.
    EXPECT_EQ(server.requests().size(), 8);
}

TEST_F(AgentWebReaderLoopback, ARedirectTargetPassesTheUrlGuardBeforeAnyRequest) {
    // The first three targets fail the same checks as a URL typed in by the caller. The last reply
    // has a redirect status but no Location header, which is an error of its own.
    const std::vector<std::pair<Reply, QString>> cases{
        {Reply::redirect(302, "https://10.0.0.1/"), QStringLiteral("Private address")},
        {Reply::redirect(301, "http://x.com/"), QStringLiteral("Public HTTPS URLs only")},
        {Reply::redirect(307, "https://api.test:8443/"), QStringLiteral("Public HTTPS URLs only")},
        {Reply::text(302, "moved"), QStringLiteral("Missing location")},
    };
    for (const auto& [reply, message] : cases) {
        const qsizetype before = server.requests().size();
        server.enqueue(reply);
        const WebReadOutcome outcome = read();
        EXPECT_EQ(outcome.formatError, message) << describe(outcome).toStdString();
        // One request per case, the one that fetched the redirect, shows that the refused target
        // was never contacted.
        EXPECT_EQ(server.requests().size(), before + 1);
    }
    // One lookup per case, for api.test on the first hop. The third case shows that the refused
    // port is noticed before its host is looked up again.
    EXPECT_EQ(resolver->asked().size(), int(cases.size()));
}

TEST_F(AgentWebReaderLoopback, RefusesAnswersItCannotRead) {
    // 1,048,576 bytes is the largest body accepted; the next test reads exactly that many, and
    // this one adds a single byte.
    const QByteArray limit(1'048'576, 'a');
    // The third reply carries no Content-Type and is refused for that. The GBK bytes fail although
    // the header names their charset: 0xD6 opens a two-byte UTF-8 sequence, and 0xD0 cannot
    // continue it. The last reply sends 257 * 4096 = 1,052,672 bytes in pieces, 4096 over the
    // limit.
    const std::vector<std::pair<Reply, QString>> cases{
        {Reply::text(404, "<p>missing</p>", "text/html"), QStringLiteral("Unreadable page")},
        {Reply::text(200, "%PDF-1.7", "application/pdf"), QStringLiteral("Unreadable page")},
        {Reply().status(200).contentLength(4).body("text"), QStringLiteral("Unreadable page")},
        {Reply::text(200, "\xD6\xD0\xCE\xC4", "Text/HTML; charset=GBK"),
         QStringLiteral("Malformed UTF-8")},
        {Reply::text(200, " \n\t\r\n "), QStringLiteral("Empty page")},
        {Reply::text(200, "<script>only()</script>\n", "text/html"), QStringLiteral("Empty page")},
        {Reply::text(200, limit + 'a'), QStringLiteral("Page too large")},
        {Reply()
             .status(200)
             .header("Content-Type", "text/plain")
             .sendHead()
             .repeat(QByteArray(4096, 'b'), 257),
         QStringLiteral("Page too large")},
    };
    for (const auto& [reply, message] : cases) {
        // Exactly one queued reply per read keeps the cases in step; a read that took none or two
        // would shift every message after it.
        server.enqueue(reply);
        const WebReadOutcome outcome = read();
        EXPECT_EQ(outcome.formatError, message) << describe(outcome).toStdString();
    }
}

TEST_F(AgentWebReaderLoopback, ReadsTextAsSentAndClipsItByCodePoints) {
    const QString emoji = QStringLiteral("\U0001F600");
    // The header claims GBK but the bytes are UTF-8, and they must be read as UTF-8.
    server.enqueue(Reply::text(200, "<p>\xE4\xB8\xAD\xE6\x96\x87</p>", "Text/HTML; charset=GBK"));
    // Markdown is not reduced like HTML: the byte-order mark, the leading blanks and the final
    // line feed all have to survive.
    server.enqueue(Reply::text(200, "\xEF\xBB\xBF  # Title\n", "text/markdown"));
    // Each emoji is one code point but two UTF-16 units and four bytes. Clipping at 10,000 units
    // would leave 5,000 of them, and cutting by bytes only 2,500, so the expected 10,000 proves
    // which unit is counted.
    server.enqueue(Reply::text(200, emoji.repeated(12'000).toUtf8()));
    server.enqueue(Reply::text(200, QByteArray(1'048'576, 'a'), "text/plain"));

    // The four reads below take the queued replies in order, so they must not be rearranged.
    const WebReadOutcome utf8 = read();
    ASSERT_TRUE(utf8.result) << describe(utf8).toStdString();
    EXPECT_EQ(utf8.result->value("text", ""), "\xE4\xB8\xAD\xE6\x96\x87");

    const WebReadOutcome markdown = read();
    ASSERT_TRUE(markdown.result) << describe(markdown).toStdString();
    EXPECT_EQ(markdown.result->value("text", ""), "\xEF\xBB\xBF  # Title\n");

    const WebReadOutcome longText = read();
    ASSERT_TRUE(longText.result) << describe(longText).toStdString();
    EXPECT_EQ(json::toQString(longText.result->value("text", "")), emoji.repeated(10'000));
    EXPECT_EQ(longText.result->value("truncated", false), true);

    const WebReadOutcome atLimit = read();
    ASSERT_TRUE(atLimit.result) << describe(atLimit).toStdString();
    EXPECT_EQ(atLimit.result->value("text", ""), std::string(10'000, 'a'));
    EXPECT_EQ(atLimit.result->value("truncated", false), true);
}

TEST_F(AgentWebReaderLoopback, TransportFailuresPassOnAsTheyAre) {
    AgentWebReaderOptions shortGap = options();
    // Shortens only the wait between two pieces of the body, so the stalled case ends after about
    // 200 ms.
    shortGap.timeouts.bodyGapMs = 200;
    struct Case {
        const char* name;
        Reply reply;
        AgentWebReaderOptions options;
        http::HttpFailureKind kind;
    };
    AgentWebReaderOptions untrusting = options();
    // Everything else stays as in the working options, so the missing certificate authority is the
    // only reason for the handshake to fail.
    untrusting.client.caCertificatesPem.clear();
    // The first two replies promise 100 bytes and send the 4 of "part", so the body is unfinished
    // when the peer stalls or resets, and the partial text must not come back as a result. The
    // certificate case stays last: its handshake fails before a request is sent, so its reply is
    // left in the queue.
    const std::vector<Case> cases{
        {"a stall between two chunks",
         Reply().header("Content-Type", "text/plain").contentLength(100).body("part").stall(),
         shortGap, http::HttpFailureKind::Timeout},
        {"a reset inside the body",
         Reply().header("Content-Type", "text/plain").contentLength(100).body("part").reset(),
         options(), http::HttpFailureKind::ConnectionReset},
        {"an untrusted certificate", Reply::text(200, "secret"), untrusting,
         http::HttpFailureKind::Tls},
    };
    for (const auto& c : cases) {
        server.enqueue(c.reply);
        AgentWebReader reader(c.options);
        const WebReadOutcome outcome = readPage(reader, QStringLiteral("https://api.test/page"));
        ASSERT_TRUE(outcome.transportError) << c.name << ": " << describe(outcome).toStdString();
        EXPECT_EQ(outcome.transportError->kind(), c.kind)
            << c.name << ": " << outcome.transportError->what();
    }
}

TEST_F(AgentWebReaderLoopback, ACancelAtAnyMomentEndsTheReadWithNothingPartial) {
    // Each case cancels the reader once its moment has come.
    struct Case {
        const char* name;
        Reply reply;
        std::function<bool()> moment;
    };
    const auto stalled = [this] { return server.stallsBegun() > 0; };
    const std::vector<Case> cases{
        {"waiting for the head", Reply().stall(), stalled},
        {"between two chunks",
         Reply().header("Content-Type", "text/plain").contentLength(100).body("part").stall(),
         stalled},
    };
    for (const auto& c : cases) {
        // The server's counters go on growing from case to case, so each case compares against the
        // values it started with.
        const int stallsBefore = server.stallsBegun();
        const int leftBefore = server.peersLeftDuringStall();
        server.enqueue(c.reply);
        AgentWebReader reader(options());
        QTimer watch;
        // Polls until the server has begun this case's stall, when the read is certainly waiting.
        // It stops itself after the cancel, so the reader is cancelled once.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (server.stallsBegun() > stallsBefore) {
                reader.cancel();
                watch.stop();
            }
        });
        watch.start(2);
        const WebReadOutcome outcome = readPage(reader, QStringLiteral("https://api.test/page"));
        EXPECT_EQ(outcome.formatError, QStringLiteral("Cancelled"))
            << c.name << ": " << describe(outcome).toStdString();
        // Shows that the cancel also closes the connection and does not merely stop waiting for
        // it. The server notices the close a little later, hence the spin.
        EXPECT_TRUE(spinUntil([&] { return server.peersLeftDuringStall() == leftBefore + 1; }))
            << c.name;
    }
}

TEST_F(AgentWebReaderLoopback, ACancelDuringALookupOrBeforeTheNextRedirectRequestEndsTheRead) {
    server.route("/page", Reply::redirect(302, "/next"));
    server.route("/next", Reply::text(200, "never read"));
    for (const int cancelAt : {1, 2}) {
        // A new resolver for each round restarts its lookup count, which cancelAt is measured
        // against.
        auto lookups = std::make_shared<CancellingResolver>();
        AgentWebReaderOptions o = options();
        o.resolver = lookups;
        AgentWebReader reader(std::move(o));
        // Resolver and reader refer to each other, so this link can be set only once the reader
        // exists, and it must be set before the read begins.
        lookups->reader = &reader;
        lookups->cancelAt = cancelAt;
        const WebReadOutcome outcome = readPage(reader, QStringLiteral("https://api.test/page"));
        EXPECT_EQ(outcome.formatError, QStringLiteral("Cancelled"))
            << cancelAt << ": " << describe(outcome).toStdString();
        // With cancelAt 1 the read ends in its first lookup and sends nothing. With 2 it fetches
        // /page, is redirected, and ends in the lookup for /next, leaving one request. The count
        // is cumulative, which works because the first round adds none.
        EXPECT_EQ(server.requests().size(), cancelAt - 1);
    }
}

TEST_F(AgentWebReaderLoopback, CancelBeforeOrAfterAReadChangesNothingElse) {
    server.route("/page", Reply::text(200, "page"));
    {
        AgentWebReader reader(options());
        // A cancel that comes before the read is remembered: the read then ends at once, without a
        // connection. The second call checks that repeating it does no harm.
        reader.cancel();
        reader.cancel();
        const WebReadOutcome outcome = readPage(reader, QStringLiteral("https://api.test/page"));
        EXPECT_EQ(outcome.formatError, QStringLiteral("Cancelled"))
            << describe(outcome).toStdString();
        EXPECT_EQ(server.connectionCount(), 0);
    }
    {
        AgentWebReader reader(options());
        const WebReadOutcome outcome = readPage(reader, QStringLiteral("https://api.test/page"));
        // The result was already delivered, so a late cancel, even repeated, must leave it
        // unchanged.
        reader.cancel();
        reader.cancel();
        ASSERT_TRUE(outcome.result) << describe(outcome).toStdString();
        EXPECT_EQ(outcome.result->value("text", ""), "page");
    }
    // The one request belongs to the second block, as the first never got as far as connecting.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(AgentWebReaderLoopback, AReaderDestroyedDuringAReadEndsItWithTheStopError) {
    server.enqueue(Reply().stall());
    auto reader = std::make_unique<AgentWebReader>(options());
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (server.stallsBegun() > 0) {
            // Destroys the reader while its read is still suspended, so the read has to finish
            // without touching the object again.
            reader.reset();
            watch.stop();
        }
    });
    watch.start(2);
    std::optional<http::HttpException> failure;
    try {
        // The pointer is used only to start the read. By the time the await ends, reader is
        // already null, and the failure must come from the pending task itself. A "Cancelled"
        // format error is not caught here and would fail the test.
        await(reader->read(QStringLiteral("https://api.test/page")));
    } catch (const http::HttpException& error) {
        failure = error;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), http::HttpFailureKind::Closed) << failure->what();
    // Confirms that the timer did destroy the reader, so the failure above was not caused by
    // something else.
    EXPECT_FALSE(reader);
    EXPECT_TRUE(spinUntil([&] { return server.peersLeftDuringStall() == 1; }));
}

TEST_F(AgentWebReaderLoopback, APageBeingReducedToTextLeavesTheWindowFreeAndCanBeCancelled) {
    // Twenty thousand nested elements keep the parser busy for a good part of a second; a timer
    // of the event loop still runs meanwhile, and its cancel ends the read.
    QByteArray page = QByteArrayLiteral("<html><body>");
    // 20,000 tags of five characters make about 100,000 bytes, far below the size limit, so the
    // page is costly only to parse.
    for (int depth = 0; depth < 20'000; ++depth) {
        page += "<div>";
    }
    page += "deep";
    server.route("/page", Reply().header("Content-Type", "text/html").body(page));
    AgentWebReader reader(options());
    int ticks = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Counts ticks only once the request has arrived, which puts the cancel about 50 ms later.
        // If parsing held up the event loop, the tenth tick would come too late and the read would
        // end with a result. The equality makes the cancel happen once although the timer keeps
        // running.
        if (!server.requests().isEmpty() && ++ticks == 10) {
            reader.cancel();
        }
    });
    watch.start(5);
    const WebReadOutcome outcome = readPage(reader, QStringLiteral("https://api.test/page"));
    EXPECT_EQ(outcome.formatError, QStringLiteral("Cancelled")) << describe(outcome).toStdString();
}
