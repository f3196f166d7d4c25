/*
 * Checks how a streamed reply fails when no usable answer ever came from a service: a table
 * provokes one failure per row and compares the resulting ApiException's kind, text and retry
 * flag. Each row's step receives the fixture and hands its failure back as an exception_ptr, so a
 * single loop can rethrow and inspect them all alike. The time-out rows skip the network and go
 * straight to the mapping function. The fixture's own server must end without a recorded request,
 * which shows that the attachment and context checks run before anything is sent.
 */
#include "api/ModelApiClient.h"

#include "core/AttachmentStore.h"
#include "i18n/I18n.h"
#include "platform/http/HttpTypes.h"
#include "support/Async.h"
#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/LoopbackServer.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using testsupport::LoopbackServer;

const QString replyFailureKey = QStringLiteral("sk-test+key/1");

// Public: the case table's steps take the fixture as an argument.
class ModelApiReplyFailureTest : public ::testing::Test {
public:
    // The client is given a raw pointer to the fixture's store, so it must not outlive the
    // fixture; each row therefore creates and drops its own.
    std::unique_ptr<ModelApiClient> client(const QByteArray& baseUrl) {
        ProviderConfig config;
        config.name = QStringLiteral("Test");
        config.baseUrl = QString::fromUtf8(baseUrl);
        config.protocol = ApiProtocol::openAi;
        return std::make_unique<ModelApiClient>(config, replyFailureKey, &store);
    }

    // The failure one reply ends with, as its caller sees it.
    std::exception_ptr reply(ModelApiClient& c, QList<ApiMessage> history,
                             StreamReplyOptions options = {}) {
        try {
            await(c.streamReply(std::move(history), QStringLiteral("m"), QString(),
                                std::move(options)));
        } catch (...) {
            return std::current_exception();
        }
        // Null means the reply succeeded, which the table loop reports as a failed row.
        return nullptr;
    }

    // Points at the live fixture server, so a request that slipped past the attachment checks
    // would show up in server.requests().
    std::exception_ptr replyWith(QList<ChatAttachment> attachments) {
        auto c = client(server.url("/v1"));
        return reply(*c, {{QStringLiteral("user"), QStringLiteral("look"), {}, attachments}});
    }

    // An attachment whose file does not exist.
    static ChatAttachment missing(qint64 size) {
        // The size is merely declared and no bytes back it, so a row can claim a huge attachment
        // without writing one.
        return ChatAttachment{QStringLiteral("gone.bin"),
                              QStringLiteral("00000000-0000-4000-8000-ffffffffffff.bin"),
                              QStringLiteral("application/octet-stream"), size, 0};
    }

    EnglishTexts texts;
    AttachmentFiles files;
    // Built from files.folder(), so it has to stay declared after files.
    AttachmentStore store{files.folder()};
    LoopbackServer server;
};

// The reply's connect, open and head time-outs are fixed at 20, 25 and 40 s and the transport
// runs on real timers, so these rows hand the transport's time-out to the mapping streamReply
// applies, with the flags it passes before the service has answered.
std::exception_ptr transportTimeout(http::TimeoutPhase phase, bool bodyStarted) {
    return modelApi::mapFailure(
        std::make_exception_ptr(http::HttpException(
            http::HttpFailureKind::Timeout, QStringLiteral("timed out"), bodyStarted, phase)),
        false, true);
}

TEST_F(ModelApiReplyFailureTest, EachFailureEndsTheReplyWithItsKindTextAndRetryFlag) {
    using Fixture = ModelApiReplyFailureTest;
    struct Case {
        const char* name;
        std::function<std::exception_ptr(Fixture&)> provoke;
        ApiErrorKind kind;
        QString key;
        // The text is the key filled with the transport's own message.
        bool filled;
        // Expected true for the two rows that fail while connecting; the open and head time-outs
        // expect false.
        bool retrySafe;
    };
    const Case cases[] = {
        {"refused connection",
         [](Fixture& f) {
             // Listening and closing again yields a port number on which nothing listens any more,
             // so the connection is refused.
             QTcpServer closed;
             EXPECT_TRUE(closed.listen(QHostAddress::LocalHost));
             const quint16 port = closed.serverPort();
             closed.close();
             auto c = f.client("http://127.0.0.1:" + QByteArray::number(port) + "/v1");
             return f.reply(*c, {{QStringLiteral("user"), QStringLiteral("hi")}});
         },
         ApiErrorKind::network, QStringLiteral("i18n.network_connection_failed"), true, true},
        {"untrusted certificate",
         [](Fixture& f) {
             // A server of its own, checked here because the test's last line looks at the
             // fixture's server alone.
             LoopbackServer tls(LoopbackServer::Https);
             auto c = f.client(tls.url("/v1")); // trusts only the system's certificates
             std::exception_ptr failure =
                 f.reply(*c, {{QStringLiteral("user"), QStringLiteral("hi")}});
             EXPECT_TRUE(tls.requests().isEmpty());
             return failure;
         },
         ApiErrorKind::other, QStringLiteral("i18n.https_certificate_verification_failed"), false,
         false},
        {"connect time-out",
         [](Fixture&) { return transportTimeout(http::TimeoutPhase::Connect, false); },
         ApiErrorKind::network, QStringLiteral("i18n.network_connection_failed"), true, true},
        {"open time-out",
         [](Fixture&) { return transportTimeout(http::TimeoutPhase::Open, false); },
         ApiErrorKind::network, QStringLiteral("i18n.request_timed_out_check"), false, false},
        {"head time-out", [](Fixture&) { return transportTimeout(http::TimeoutPhase::Head, true); },
         ApiErrorKind::network, QStringLiteral("i18n.request_timed_out_check"), false, false},
        {"unreadable attachment", [](Fixture& f) { return f.replyWith({missing(10)}); },
         ApiErrorKind::other, QStringLiteral("i18n.attachment_unavailable"), false, false},
        {"text attachment not UTF-8",
         [](Fixture& f) {
             // The byte 0xFF never occurs in UTF-8, so this file exists and can be read but cannot
             // be decoded as text.
             return f.replyWith({f.files.write(QStringLiteral("bad.txt"),
                                               QStringLiteral("text/plain"), "\xff\xfe", "txt")});
         },
         ApiErrorKind::other, QStringLiteral("i18n.attachment_text_encoding"), false, false},
        {"attachments over 90 MiB",
         [](Fixture& f) {
             // The declared sizes add up to one byte over the limit. Neither file exists, yet the
             // limit is what gets reported, so the sum is judged before the missing files matter.
             return f.replyWith({missing(ModelApiClient::historyAttachmentLimit), missing(1)});
         },
         ApiErrorKind::context, QStringLiteral("i18n.attachment_history_limit"), false, false},
        {"newest turn does not fit",
         [](Fixture& f) {
             auto c = f.client(f.server.url("/v1"));
             StreamReplyOptions options;
             // The single message of 40,000 characters is also the newest turn, so there is no
             // older history to drop to make it fit.
             options.contextWindowTokens = 8192;
             return f.reply(*c, {{QStringLiteral("user"), QString(40000, QLatin1Char('x'))}},
                            std::move(options));
         },
         ApiErrorKind::context, QStringLiteral("i18n.context_limit_local"), false, false},
    };
    for (const Case& c : cases) {
        const std::exception_ptr failure = c.provoke(*this);
        // Stops the test here because rethrowing a null exception_ptr is undefined behaviour.
        ASSERT_TRUE(failure) << c.name;
        try {
            std::rethrow_exception(failure);
        } catch (const ApiException& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(error.retrySafe(), c.retrySafe) << c.name;
            // No HTTP answer was received in any row, so there is no status to carry.
            EXPECT_FALSE(error.httpStatus()) << c.name;
            if (c.filled) {
                // "{0}" filled with a non-empty message: the texts around it are the key's.
                const QStringList around =
                    F(c.key, {QStringLiteral("\x01")}).split(QLatin1Char('\x01'));
                // Two parts come back just when the text holds one placeholder; the assertion also
                // protects the around[1] accesses below.
                ASSERT_EQ(around.size(), 2) << c.name;
                EXPECT_TRUE(error.message().startsWith(around[0])) << c.name;
                EXPECT_TRUE(error.message().endsWith(around[1])) << c.name;
                // Strictly longer than both parts together, since an empty filling would still
                // pass the two checks above.
                EXPECT_GT(error.message().size(), around[0].size() + around[1].size()) << c.name;
            } else {
                EXPECT_EQ(error.message(), T(c.key)) << c.name;
            }
        } catch (...) {
            ADD_FAILURE() << c.name << ": not an ApiException";
        }
    }
    // None of them reached the model service.
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
