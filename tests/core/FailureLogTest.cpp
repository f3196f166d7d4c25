/*
 * Checks that log lines about swallowed failures name the operation and the kind of error but leak
 * neither message texts nor the API key. The first test calls logSwallowed directly. The second
 * lets the reply, model list, search and voice clients fail against local servers that send the
 * key back, then looks for several encodings of it in whatever was logged. Call and failure are
 * combined freely: baseUrl prepares the failure and returns the address that a client call then
 * uses.
 */
#include "core/FailureLog.h"

#include "api/ModelApiClient.h"
#include "core/AttachmentStore.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/Logging.h"
#include "search/SearchClient.h"
#include "support/Async.h"
#include "support/ClosedPort.h"
#include "support/EnglishTexts.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/TestStorefront.h"
#include "voice/VoiceClient.h"
#include "voice/VoiceWav.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace {

using testsupport::LogCapture;
using testsupport::LoopbackServer;
using testsupport::Reply;

// Compares the whole line, so the exceptions' own texts cannot slip in. A thrown value that is no
// exception class counts as "unknown" and a null pointer as "none".
TEST(FailureLog, NamesTheOperationAndTheKindOnly) {
    struct Case {
        std::exception_ptr failure;
        const char* kind;
    };
    const Case cases[] = {
        {std::make_exception_ptr(StateError(QStringLiteral("the user's words"))), "StateError"},
        {std::make_exception_ptr(std::runtime_error("file content")), "std::runtime_error"},
        {std::make_exception_ptr(42), "unknown"},
        {nullptr, "none"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that exactly one message is expected.
        LogCapture log;
        logSwallowed(logChat(), "draft save", c.failure);
        const auto messages = log.messages();
        ASSERT_EQ(messages.size(), 1) << c.kind;
        EXPECT_EQ(messages[0].type, QtWarningMsg);
        EXPECT_EQ(messages[0].category, QByteArray("tavrine.chat"));
        EXPECT_EQ(messages[0].text, QStringLiteral("draft save failed: ") + c.kind);
    }
}

// A key with characters that every encoding writes differently.
const QString key = QString::fromUtf8("sk-Lk+9/zQ=\"\xC3\xA4\\x7");

// The key as typed, URI-encoded in upper and lower hex, JSON-escaped (also as ASCII) and in
// Base64 (standard and URL alphabet).
QList<QByteArray> keyEncodings() {
    const QByteArray typed = key.toUtf8();
    const QByteArray upper = QUrl::toPercentEncoding(key);
    QString lower = QString::fromLatin1(upper);
    static const QRegularExpression escape(QStringLiteral("%[0-9A-F]{2}"));
    // Lowers only the escapes, as in %2B to %2b, because the key's own letters must keep their
    // case. Three characters replace three, so the offsets of the later matches stay right while
    // the text changes.
    for (auto match = escape.globalMatch(lower); match.hasNext();) {
        const auto found = match.next();
        lower.replace(found.capturedStart(), 3, found.captured().toLower());
    }
    const auto json = [&](bool ascii) {
        const std::string dumped = Json(typed.toStdString()).dump(-1, ' ', ascii);
        return QByteArray::fromStdString(dumped.substr(1, dumped.size() - 2));
    };
    return {typed,
            upper,
            lower.toLatin1(),
            json(false),
            json(true),
            typed.toBase64(),
            typed.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)};
}

// What a careless service answers: the key back in every encoding.
QByteArray echoedKey() {
    // Covers the encodings in one body, so a single failing request tests them together.
    return "invalid key " + keyEncodings().join(" | ");
}

Reply jsonEcho(int status) {
    // Dumping escapes the echoed text once more; a client that parses the body gets the encodings
    // back as they were.
    Json body = {{"error", {{"message", echoedKey().toStdString()}, {"type", "auth"}}}};
    return Reply::json(status, QByteArray::fromStdString(body.dump()));
}

using testsupport::closedPort;

// One way a request fails, on the server's side or on the way there.
struct Way {
    QString name;
    // Must be set when where is Served, since baseUrl reads it unchecked in that case; the other
    // two ways leave it empty.
    std::optional<Reply> reply; // answered by the plain server
    // Served is the default, so entries with only a name and a reply go to the plain server.
    enum Where { Served, Refused, UntrustedTls } where = Served;
};

// Nine status codes in two forms make 18 ways; the event stream, two resets, the early close, the
// stall, the refusal and the certificate bring them to 25.
QList<Way> failingWays() {
    QList<Way> ways;
    for (const int status : {400, 401, 403, 404, 413, 429, 500, 502, 503}) {
        ways.append({QStringLiteral("status %1 as JSON").arg(status), jsonEcho(status)});
        ways.append(
            {QStringLiteral("status %1 as text").arg(status), Reply::text(status, echoedKey())});
    }
    // The failure arrives inside the stream here and not through an error status.
    ways.append(
        {QStringLiteral("event stream with an error event"),
         Reply::sse({QByteArray::fromStdString(
                        Json({{"error", {{"message", echoedKey().toStdString()}}}}).dump())},
                    0)});
    ways.append({QStringLiteral("reset before the head"), Reply().reset()});
    ways.append({QStringLiteral("reset after the head"),
                 Reply().header("content-type", "text/event-stream").sendHead().reset()});
    // Announces 4096 bytes but sends 9 before closing, so the body ends in the middle of its JSON.
    ways.append({QStringLiteral("closed early"), Reply()
                                                     .header("content-type", "application/json")
                                                     .contentLength(4096)
                                                     .body("{\"data\":[")
                                                     .fin()});
    // Nothing follows the head and the connection stays open, so only the client's own timeout
    // ends the call.
    ways.append({QStringLiteral("stalled"),
                 Reply().header("content-type", "text/event-stream").sendHead().stall()});
    ways.append({QStringLiteral("connection refused"), std::nullopt, Way::Refused});
    ways.append({QStringLiteral("untrusted certificate"), std::nullopt, Way::UntrustedTls});
    return ways;
}

// Each client call fails in each way; the failure is swallowed as the application swallows one,
// through logSwallowed, and nothing logged meanwhile (by the clients, the HTTP layer or Qt)
// holds the key in any encoding.
class FailedRequestLogTest : public ::testing::Test {
public:
    // Queues the reply as a side effect, so call it once for each request and use the address
    // straight away.
    QString baseUrl(const Way& way, const char* path) {
        switch (way.where) {
        case Way::Served:
            plain.enqueue(*way.reply);
            return QString::fromLatin1(plain.url(path));
        case Way::Refused:
            return QStringLiteral("http://127.0.0.1:%1%2").arg(closedPort()).arg(path);
        case Way::UntrustedTls:
            // A client that accepted the certificate would receive this answer with the key in it.
            tls.enqueue(jsonEcho(401));
            return QString::fromLatin1(tls.url(path));
        }
        return {};
    }

    static ProviderConfig serviceAt(const QString& url) {
        ProviderConfig config;
        config.name = QStringLiteral("Test");
        config.baseUrl = url;
        config.protocol = ApiProtocol::openAi;
        return config;
    }

    void replyCall(const QString& url) {
        ModelApiClient client(serviceAt(url), key, &store);
        // Short, so that the stalled way ends after 300 ms instead of holding up the test for the
        // client's usual time.
        client.setIdleTimeoutMs(300);
        await(client.streamReply({ApiMessage{QStringLiteral("user"), QStringLiteral("hi")}},
                                 QStringLiteral("m"), QString(), StreamReplyOptions()));
    }
    void modelListCall(const QString& url) {
        ModelApiClient client(serviceAt(url), key, &store);
        client.setIdleTimeoutMs(300);
        await(client.fetchModels());
    }
    void searchCall(const QString& url, SearchService service) {
        SearchProviderConfig config;
        config.id = QStringLiteral("s1");
        config.name = QStringLiteral("S");
        config.service = service;
        config.endpoint = url;
        SearchClientOptions options;
        // The search client is limited by a total time; the other clients here are limited by
        // their waiting times.
        options.overallTimeoutMs = 300;
        SearchClient client(config, key, options);
        await(client.search(QStringLiteral("weather")));
    }

    void voiceCall(const QString& url, bool transcription) {
        VoiceProviderConfig config;
        config.id = QStringLiteral("v1");
        config.name = QStringLiteral("V");
        // The event stream's dialect, so that no way of failing reads as audio.
        config.protocol = transcription ? VoiceProtocol::openAi : VoiceProtocol::doubao;
        config.baseUrl = url;
        config.asrModel = QStringLiteral("asr");
        config.ttsModel = QStringLiteral("tts");
        config.voice = QStringLiteral("v");
        VoiceClientOptions options{.storefront = storefront.policy};
        options.headTimeoutMs = 300;
        options.chunkTimeoutMs = 300;
        VoiceClient client(config, key, options);
        if (transcription) {
            // The recording is filler: 3200 bytes are 1600 samples of 16 bits, enough to form a
            // request.
            await(client.transcribe(pcm16VoiceWav(QByteArray(3200, '\1'))));
        } else {
            await(client.synthesize(QStringLiteral("hello")));
        }
    }

    EnglishTexts texts;
    TestStorefront storefront;
    QTemporaryDir temp;
    // Must follow temp, whose path its initialiser uses.
    AttachmentStore store{temp.filePath(QStringLiteral("chat_attachments"))};
    LoopbackServer plain;
    LoopbackServer tls{LoopbackServer::Https};
};

TEST_F(FailedRequestLogTest, NeitherTheKeyNorAnyEncodingOfItIsLogged) {
    struct Call {
        const char* operation;
        const QLoggingCategory& category;
        // Takes the fixture as an argument because the table's lambdas capture nothing; the test
        // passes itself when it runs them.
        std::function<void(FailedRequestLogTest&, const Way&)> run;
    };
    const Call calls[] = {
        {"reply", logApi(), [](auto& t, const Way& w) { t.replyCall(t.baseUrl(w, "/v1")); }},
        {"model list", logApi(),
         [](auto& t, const Way& w) { t.modelListCall(t.baseUrl(w, "/v1")); }},
        {"bocha search", logSearch(),
         [](auto& t, const Way& w) {
             t.searchCall(t.baseUrl(w, "/search"), SearchService::bocha);
         }},
        {"tavily search", logSearch(),
         [](auto& t, const Way& w) {
             t.searchCall(t.baseUrl(w, "/search"), SearchService::tavily);
         }},
        {"speech", logVoice(),
         [](auto& t, const Way& w) { t.voiceCall(t.baseUrl(w, "/v1"), false); }},
        {"transcription", logVoice(),
         [](auto& t, const Way& w) { t.voiceCall(t.baseUrl(w, "/v1"), true); }},
    };
    const QList<QByteArray> encodings = keyEncodings();
    // Six calls in 25 ways make 150 runs. The trace names the pair, since the expectations are the
    // same in all of them.
    for (const Call& call : calls) {
        for (const Way& way : failingWays()) {
            SCOPED_TRACE(std::string(call.operation) + ", " + way.name.toStdString());
            // Starts before the request, so messages logged by the client and the network layer on
            // the way are searched too, not just the final line.
            LogCapture log;
            bool failed = false;
            try {
                call.run(*this, way);
            } catch (...) {
                failed = true;
                // current_exception is valid inside the handler, so the failure has to be logged
                // here.
                logSwallowed(call.category, call.operation, std::current_exception());
            }
            // A call that succeeded would log no failure, and finding no key would then prove
            // nothing.
            EXPECT_TRUE(failed);
            const QByteArray logged = log.text().toUtf8();
            // Shows that the capture really received the line; an empty log would pass the search
            // below.
            EXPECT_TRUE(logged.contains(call.operation)) << logged.toStdString();
            for (const QByteArray& encoded : encodings) {
                EXPECT_FALSE(logged.contains(encoded))
                    << encoded.toStdString() << " in " << logged.toStdString();
            }
        }
    }
}

} // namespace
