// The live model list against the loopback server: the request a service sees, the recorded
// lists of both dialects that publish one, the dialects and kinds that ask nothing, and every
// answer and cut that ends in one of the catalog's texts.
#include "voice/VoiceCatalogClient.h"

#include "core/BaseUrl.h"
#include "i18n/I18n.h"
#include "support/Async.h"
#include "support/ClosedPort.h"
#include "support/EnglishTexts.h"
#include "support/LoopbackServer.h"
#include "support/SpinUntil.h"
#include "support/TestStorefront.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace voiceCatalogClientTest {

using testsupport::LoopbackServer;
using testsupport::Reply;

// fetch() uses this key by default, and the check of the authorization header builds its expected
// value from it.
const QString catalogKey = QStringLiteral("sk-catalog-fixture-key");

// An abridged recording of each dialect's list.
const QByteArray openAiModels = R"({"object":"list","data":[
  {"id":"gpt-4o-mini-tts","object":"model","created":1742403959,"owned_by":"system"},
  {"id":"whisper-1","object":"model","created":1677532384,"owned_by":"openai-internal"},
  {"id":"gpt-4o","object":"model","created":1715367049,"owned_by":"system"},
  {"id":"tts-1-hd","object":"model","created":1699046015,"owned_by":"system"},
  {"id":"gpt-4o-transcribe","object":"model","created":1742068463,"owned_by":"system"},
  {"id":"tts-1","object":"model","created":1681940951,"owned_by":"openai-internal"},
  {"id":"gpt-4o-mini-transcribe","object":"model","created":1742068596,"owned_by":"system"},
  {"id":"dall-e-3","object":"model","created":1698785189,"owned_by":"system"}]})";
// One model for each of asr and tts, and one that belongs to neither and must be filtered out. The
// entries have no "created" field, so reading a list must not depend on it.
const QByteArray mimoModels = R"({"object":"list","data":[
  {"id":"mimo-v2.5-asr","object":"model","owned_by":"xiaomi"},
  {"id":"mimo-v2.5-tts","object":"model","owned_by":"xiaomi"},
  {"id":"mimo-v2-flash","object":"model","owned_by":"xiaomi"}]})";

// How a call ended.
struct Ending {
    QStringList ids;
    QString failure; // empty on success
    QString kind;    // "format", "storefront" or "other"; empty on success
};

// Turns every way a call can end into data, so that tests compare values instead of catching
// exceptions. The task is taken by value and lives in this coroutine's frame. The ending is only
// referenced, so it must outlive the call.
QCoro::Task<> observe(QCoro::Task<QList<VoiceCatalogOption>> call, Ending& ending) {
    try {
        const QList<VoiceCatalogOption> options = co_await std::move(call);
        for (const VoiceCatalogOption& option : options) {
            ending.ids.append(option.id);
        }
    } catch (const FormatException& e) {
        ending.kind = QStringLiteral("format");
        ending.failure = e.message();
    } catch (const StorefrontRestrictedException& e) {
        ending.kind = QStringLiteral("storefront");
        ending.failure = e.message();
    } catch (...) {
        // The failure text stays empty here, so success has to be judged by an empty kind, not by
        // an empty failure.
        ending.kind = QStringLiteral("other");
    }
}

QString text(const char* key) {
    return T(QString::fromLatin1(key));
}

class VoiceCatalogClientTest : public ::testing::Test {
protected:
    // The storefront policy and the chunk timeout are read at this moment; a test that changes
    // either must do so before it calls client() or fetch().
    std::unique_ptr<VoiceCatalogClient> client() {
        VoiceCatalogClientOptions options{.storefront = storefront.policy};
        // Makes the client accept the loopback server's own certificate, without which the HTTPS
        // test could not connect.
        options.http.caCertificatesPem = LoopbackServer::caCertificatePem();
        options.chunkTimeoutMs = chunkTimeoutMs;
        return std::make_unique<VoiceCatalogClient>(options);
    }
    // Runs one complete call on a client of its own, so nothing carries over from one row of a
    // table to the next. Without a base URL it asks the fixture's server under /v1.
    Ending fetch(VoiceCatalogKind kind, VoiceProtocol dialect, QString key = catalogKey,
                 std::optional<QString> baseUrl = std::nullopt) {
        auto catalog = client();
        Ending ending;
        // await() returns only when the call has ended, which is why a reference to the local
        // ending is good enough.
        await(observe(catalog->fetchModels(std::move(key),
                                           baseUrl.value_or(QString::fromLatin1(server.url("/v1"))),
                                           kind, dialect),
                      ending));
        catalog->close();
        return ending;
    }

    EnglishTexts english;
    TestStorefront storefront;
    LoopbackServer server;
    // Long enough not to disturb tests about other things; the test with the stalled answer lowers
    // it.
    int chunkTimeoutMs = 20'000;
};

TEST_F(VoiceCatalogClientTest, DialectsAndKindsWithoutAListAskNothing) {
    // Eight pairs that must give an empty list; the asr and tts lists of openAi and mimo are asked
    // for in the next test.
    const std::pair<VoiceProtocol, VoiceCatalogKind> silent[] = {
        {VoiceProtocol::doubao, VoiceCatalogKind::asr},
        {VoiceProtocol::doubao, VoiceCatalogKind::tts},
        {VoiceProtocol::doubao, VoiceCatalogKind::voice},
        {VoiceProtocol::deepseek, VoiceCatalogKind::asr},
        {VoiceProtocol::deepseek, VoiceCatalogKind::tts},
        {VoiceProtocol::deepseek, VoiceCatalogKind::voice},
        {VoiceProtocol::openAi, VoiceCatalogKind::voice},
        {VoiceProtocol::mimo, VoiceCatalogKind::voice},
    };
    for (const auto& [dialect, kind] : silent) {
        // Not even the key is looked at.
        const Ending ending = fetch(kind, dialect, QStringLiteral("  "));
        EXPECT_TRUE(ending.kind.isEmpty()) << ending.failure.toStdString();
        EXPECT_TRUE(ending.ids.isEmpty());
    }
    // Connections are counted rather than requests, so even one opened and left unused would show.
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(VoiceCatalogClientTest, EachDialectsListIsAskedForAndKeptToTheKind) {
    struct Case {
        VoiceProtocol dialect;
        VoiceCatalogKind kind;
        QByteArray body;
        // The ids are expected in alphabetical order, not as recorded. For asr the recording has
        // whisper-1, gpt-4o-transcribe, gpt-4o-mini-transcribe, and the result is the reverse.
        // Models of neither kind, such as gpt-4o and dall-e-3, are left out.
        QStringList ids;
    } cases[] = {
        {VoiceProtocol::openAi,
         VoiceCatalogKind::asr,
         openAiModels,
         {"gpt-4o-mini-transcribe", "gpt-4o-transcribe", "whisper-1"}},
        {VoiceProtocol::openAi,
         VoiceCatalogKind::tts,
         openAiModels,
         {"gpt-4o-mini-tts", "tts-1", "tts-1-hd"}},
        {VoiceProtocol::mimo, VoiceCatalogKind::asr, mimoModels, {"mimo-v2.5-asr"}},
        {VoiceProtocol::mimo, VoiceCatalogKind::tts, mimoModels, {"mimo-v2.5-tts"}},
        {VoiceProtocol::openAi, VoiceCatalogKind::tts, R"({"data":[]})", {}},
    };
    for (const Case& c : cases) {
        server.enqueue(Reply::json(200, c.body));
        const Ending ending = fetch(c.kind, c.dialect);
        // The last row counts as a success too: an empty array under data is a list without
        // models, unlike a missing list, which is an error.
        EXPECT_TRUE(ending.kind.isEmpty()) << ending.failure.toStdString();
        EXPECT_EQ(ending.ids, c.ids);
    }
    const auto requests = server.requests();
    // One request for each row means that nothing is asked twice. It is an ASSERT so that the loop
    // below cannot pass on an empty list.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/v1/models");
        EXPECT_EQ(request.header("authorization"), "Bearer " + catalogKey.toUtf8());
        EXPECT_EQ(request.header("accept"), "application/json");
        EXPECT_TRUE(request.body.isEmpty());
    }
}

TEST_F(VoiceCatalogClientTest, TheListIsReadOverHttpsWithATrailingSlashDropped) {
    LoopbackServer secure(LoopbackServer::Https);
    secure.enqueue(Reply::json(200, mimoModels));
    // Both the blanks and the slash before them have to go: "/v1/" followed by two blanks must
    // lead to /v1/models, not to /v1//models.
    const Ending ending = fetch(VoiceCatalogKind::asr, VoiceProtocol::mimo, catalogKey,
                                QString::fromLatin1(secure.url("/v1/")) + QStringLiteral("  "));
    EXPECT_EQ(ending.ids, QStringList{"mimo-v2.5-asr"}) << ending.failure.toStdString();
    ASSERT_EQ(secure.requests().size(), 1);
    EXPECT_EQ(secure.requests()[0].target, "/v1/models");
}

TEST_F(VoiceCatalogClientTest, RefusalsBeforeTheRequestSendNothing) {
    // Has to come before the first fetch(), since each client is given the policy when it is made.
    storefront.restrictVendor();
    QString withQuery = QString::fromLatin1(server.url("/v1")) + QStringLiteral("?x=1");
    // The expected text is taken from validateBaseUrl() itself, so the test asks that the client
    // pass on that refusal unchanged, whatever its wording.
    QString queryRefusal;
    try {
        validateBaseUrl(withQuery);
    } catch (const FormatException& e) {
        queryRefusal = e.message();
    }
    // If the validator accepted the query, the expected text would be empty and the row below
    // would compare against nothing.
    ASSERT_FALSE(queryRefusal.isEmpty());
    struct Case {
        const char* name;
        QString key;
        QString baseUrl;
        // The kind is compared as well as the text, because the regional refusal must arrive as a
        // StorefrontRestrictedException and not as a FormatException.
        const char* kind;
        QString failure;
    } cases[] = {
        {"a key of blanks", QStringLiteral(" \t "), QString::fromLatin1(server.url("/v1")),
         "format", text("i18n.enter_an_api_key_first")},
        {"a base URL with a query", catalogKey, withQuery, "format", queryRefusal},
        {"a refused regional target", catalogKey, QStringLiteral("https://api.openai.com/v1"),
         "storefront", text("i18n.openai_storefront_unavailable")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ending ending = fetch(VoiceCatalogKind::asr, VoiceProtocol::openAi, c.key, c.baseUrl);
        EXPECT_EQ(ending.kind, QString::fromLatin1(c.kind));
        EXPECT_EQ(ending.failure, c.failure);
    }
    // The first two rows point at this server, so a client that connected before checking the key
    // or the URL would be counted here.
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(VoiceCatalogClientTest, EveryBadAnswerEndsInItsText) {
    // Shortens the wait for the stalled row, which ends only when this timeout runs out. It must
    // be set before fetch() makes a client.
    chunkTimeoutMs = 300;
    // The oversized body is built from cap / 1024 blocks of 1,024 blanks and one more byte. This
    // matches the announced cap + 1 only if the cap is a multiple of 1,024: a cap of 2,048 would
    // give 2 blocks and 1 byte, 2,049 in all.
    const qint64 cap = VoiceCatalogClient::maxBodyBytes;
    struct Case {
        const char* name;
        Reply reply;
        QString failure;
    } cases[] = {
        {"a redirect is not followed", Reply::redirect(301, server.url("/v2/models")),
         F(QStringLiteral("i18n.voice_catalog_http_failed"), {QStringLiteral("301")})},
        {"an error status", Reply::json(401, R"({"error":{"message":"bad key"}})"),
         F(QStringLiteral("i18n.voice_catalog_http_failed"), {QStringLiteral("401")})},
        {"a success other than 200", Reply::json(203, openAiModels),
         F(QStringLiteral("i18n.voice_catalog_http_failed"), {QStringLiteral("203")})},
        {"one byte past the cap",
         Reply()
             .header("content-type", "application/json")
             .contentLength(cap + 1)
             .repeat(QByteArray(1024, ' '), cap / 1024)
             .body(" "),
         text("i18n.model_list_is_too_large")},
        {"no list under data", Reply::json(200, R"({"data": {}})"),
         text("i18n.the_service_has_no_model")},
        {"not JSON", Reply::text(200, "<html>gateway</html>"),
         text("i18n.the_service_has_no_model")},
        {"a stall in mid-body",
         Reply().header("content-type", "application/json").sendHead().body(R"({"data":[)").stall(),
         text("i18n.model_list_unavailable_manual")},
        {"a reset in mid-body",
         Reply().header("content-type", "application/json").sendHead().body(R"({"data":[)").reset(),
         text("i18n.model_list_unavailable_manual")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        const Ending ending = fetch(VoiceCatalogKind::tts, VoiceProtocol::openAi);
        // Each of these endings, a broken connection included, reaches the caller as a
        // FormatException, so a caller needs no separate handling for network errors.
        EXPECT_EQ(ending.kind, QStringLiteral("format"));
        EXPECT_EQ(ending.failure, c.failure);
    }
    // One request for each row: the redirect is not followed, and neither an error status nor a
    // broken body leads to a second attempt.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(VoiceCatalogClientTest, NobodyListeningEndsInTheManualText) {
    // With no listener on the port the connection itself fails, and the user gets the same text as
    // for a body that breaks off.
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1/v1").arg(testsupport::closedPort());
    const Ending ending = fetch(VoiceCatalogKind::asr, VoiceProtocol::openAi, catalogKey, nowhere);
    EXPECT_EQ(ending.kind, QStringLiteral("format"));
    EXPECT_EQ(ending.failure, text("i18n.model_list_unavailable_manual"));
}

TEST_F(VoiceCatalogClientTest, AClientDestroyedMidCallEndsTheCallAndLeavesTheServer) {
    // The head and one byte are sent before the stall, so the client is left waiting inside the
    // body.
    server.enqueue(Reply().header("content-type", "application/json").sendHead().body("{").stall());
    auto catalog = client();
    Ending ending;
    bool done = false;
    const QString baseUrl = QString::fromLatin1(server.url("/v1"));
    // The closure is kept in a named variable because the coroutine reaches its captures through
    // it; calling a temporary lambda would leave them dangling after the first suspension.
    auto call = [&]() -> QCoro::Task<> {
        // Named, not temporaries in the co_await: GCC 12 destroys those twice.
        auto fetching =
            catalog->fetchModels(catalogKey, baseUrl, VoiceCatalogKind::asr, VoiceProtocol::openAi);
        auto watching = observe(std::move(fetching), ending);
        co_await std::move(watching);
        done = true;
    };
    // The task is held so that the coroutine stays owned while the test goes on to destroy the
    // client under it.
    auto running = call();
    // Waiting for the stall makes sure that the request has arrived and is being answered;
    // destroying the client earlier would test a call not yet sent.
    ASSERT_TRUE(spinUntil([&] { return server.stallsBegun() == 1; }));
    catalog.reset();
    // The waiting caller must be resumed with a failure even though its client is gone; a call
    // that was merely dropped would never set done.
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(ending.failure, text("i18n.model_list_unavailable_manual"));
    // The server learns of the closed connection a little later, hence the second wait. It shows
    // that destroying the client also releases its connection.
    EXPECT_TRUE(spinUntil([&] { return server.peersLeftDuringStall() == 1; }));
}

} // namespace voiceCatalogClientTest
