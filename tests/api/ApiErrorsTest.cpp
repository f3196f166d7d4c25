/*
 * Checks how the body of a failed reply becomes the text and the kind of an ApiException.
 * errorMessage finds the message in the body or falls back on the body itself, replaces the key,
 * collapses white space and cuts the length. responseError adds the HTTP status, whether
 * attachments were sent and the address, and picks the kind and the wording from them; eventError
 * does this for an error event, which has no status. The expected texts come from the same T and F
 * lookups as the real ones, so they need the English texts that the fixture holds.
 */
#include "api/ApiException.h"

#include "core/KeyRedaction.h"
#include "i18n/I18n.h"
#include "support/EnglishTexts.h"

#include <gtest/gtest.h>

namespace {

class ApiErrorsTest : public ::testing::Test {
protected:
    EnglishTexts texts;
};

// The plus and the slash change when percent-encoded, so this key has a second form, sk-a%2Bb%2Fc,
// that must be found as well.
const QString errorKey = QStringLiteral("sk-a+b/c");
const QString address = QStringLiteral("https://api.example.com/v1/chat/completions");

// A function and not a constant: constants of the file are built before any fixture exists, when
// the English texts are not yet loaded.
QString redacted() {
    return T(QStringLiteral("i18n.redacted"));
}

TEST_F(ApiErrorsTest, KindTextsAndUsageMerge) {
    EXPECT_EQ(apiErrorKind::text(ApiErrorKind::network), QStringLiteral("ApiErrorKind.network"));
    EXPECT_EQ(apiErrorKind::name(ApiErrorKind::context), QStringLiteral("context"));
    // The later usage wins where it has a number, and a missing one leaves the earlier in place.
    // So 10 and nothing merged with nothing and 5 gives 10 and 5, while 12 replaces 10 and is not
    // added to it.
    const ReplyUsage first{10, std::nullopt};
    const ReplyUsage later{std::nullopt, 5};
    EXPECT_EQ(first.merge(later), (ReplyUsage{10, 5}));
    EXPECT_EQ(first.merge(ReplyUsage{12, 7}), (ReplyUsage{12, 7}));
    // Two missing numbers stay missing; they do not become zero.
    EXPECT_EQ(ReplyUsage{}.merge(ReplyUsage{}), ReplyUsage{});
}

TEST_F(ApiErrorsTest, ErrorMessageExtractsRedactsCollapsesAndCuts) {
    // The longest text that stays whole. One character more gives the first 240 and an ellipsis.
    const QString long240(240, QLatin1Char('x'));
    struct Case {
        QString body;
        QString expected;
    };
    // A string in error.message comes first, then a string in the top-level message, then the
    // whole body: the number 5 is passed over for "top", and the text "plain" for "own". In the
    // surrogate case the pair fills places 240 and 241, so a cut at 240 would halve it and only
    // 239 characters are kept. JSON that was cut off does not parse, yet its message is still read
    // and its escapes decoded, even when its closing quote is lost.
    const Case cases[] = {
        {QStringLiteral(R"({"error":{"message":"bad key sk-a+b/c"}})"),
         QStringLiteral("bad key ") + redacted()},
        {QStringLiteral(R"({"error":{"message":5},"message":"top"})"), QStringLiteral("top")},
        {QStringLiteral(R"({"error":"plain","message":"own"})"), QStringLiteral("own")},
        {QStringLiteral(R"({"detail":"x"})"), QStringLiteral(R"({"detail":"x"})")},
        {QStringLiteral("[1, 2]"), QStringLiteral("[1, 2]")},
        {QStringLiteral("  not\n\tjson   key=sk-a%2Bb%2Fc  "),
         QStringLiteral("not json key=") + redacted()},
        {long240, long240},
        {long240 + QStringLiteral("y"), long240 + QStringLiteral("…")},
        // A cut never splits a surrogate pair: the pair goes whole.
        {long240.left(239) + QString::fromUtf8("😀z"), long240.left(239) + QStringLiteral("…")},
        {QStringLiteral("sk-a+b/csk-a+b/c"), redacted() + redacted()},
        // Cut at the error body limit: the message is still found in what was kept.
        {QStringLiteral(R"({"error":{"message":"Model not found: m-x","type":"invalid_request",)"
                        R"("param":"xxxxxxx)"),
         QStringLiteral("Model not found: m-x")},
        {QStringLiteral(R"({"error":{"message":"two\nlines \"quoted\" \u00e9 key sk-a+b)"
                        R"(/c and the cut)"),
         QStringLiteral("two lines \"quoted\" \u00e9 key ") + redacted() +
             QStringLiteral(" and the cut")},
        {QStringLiteral(R"({"detail":"no message", "cut)"),
         QStringLiteral(R"({"detail":"no message", "cut)")},
        // A web page where the service's interface should answer.
        {QStringLiteral("<!DOCTYPE html><html><head><title>404</title></head></html>"),
         T(QStringLiteral("i18n.answered_with_web_page"))},
        {QStringLiteral("\n  <HTML lang=\"en\"><body>Sign in</body>"),
         T(QStringLiteral("i18n.answered_with_web_page"))},
    };
    for (const Case& c : cases) {
        // The body is printed with a failure, as the rows have no names.
        EXPECT_EQ(apiErrors::errorMessage(c.body, errorKey), c.expected) << c.body.toStdString();
    }
    // An empty key redacts nothing; a key equal to its encoding counts once.
    EXPECT_EQ(apiErrors::errorMessage(QStringLiteral("abc"), QString()), QStringLiteral("abc"));
    EXPECT_EQ(KeyRedactor(QStringLiteral("k1")).redact(QStringLiteral("k1 k1")),
              redacted() + QStringLiteral(" ") + redacted());
}

TEST_F(ApiErrorsTest, ClassificationTable) {
    // Marked by its code alone and without a message, so under status 500, where the code does not
    // count, the text shown is the whole body.
    const QString context = QStringLiteral(R"({"error":{"code":"context_length_exceeded"}})");
    // Speaks of an image and says it is not supported. This counts as a refusal by the model only
    // when the request carried attachments; without them the same body under 415 is an ordinary
    // failure.
    const QString imageRefused = QStringLiteral("Image input is not supported by this model");
    const QString other = QStringLiteral(R"({"error":{"message":"nope"}})");
    struct Case {
        int status;
        QString body;
        bool attachments;
        ApiErrorKind kind;
        QString message;
    };
    // With attachments, an unexplained 400 gets the attachment wording with the status only, but a
    // 413 keeps the service's own message.
    const QString requestFailed =
        F(QStringLiteral("i18n.request_failed"), {QStringLiteral("413"), QStringLiteral("nope")});
    // The order of the checks shows in the rows. A context error wins over the attachment wording
    // under 400, and is known under 400, 413 and 422 only. 401 and 403 give the auth kind with or
    // without attachments. A redirect is told before the body is looked at: the 301 has a web page
    // as its body and still names the address, while the 404 with a page gets the web page text.
    const Case cases[] = {
        {400, context, true, ApiErrorKind::context, T(QStringLiteral("i18n.context_limit_server"))},
        {413, context, false, ApiErrorKind::context,
         T(QStringLiteral("i18n.context_limit_server"))},
        {422, context, false, ApiErrorKind::context,
         T(QStringLiteral("i18n.context_limit_server"))},
        {500, context, false, ApiErrorKind::other,
         F(QStringLiteral("i18n.request_failed"),
           {QStringLiteral("500"), apiErrors::errorMessage(context, errorKey)})},
        {415, imageRefused, true, ApiErrorKind::model,
         T(QStringLiteral("i18n.attachment_model_unsupported"))},
        {400, QStringLiteral("unknown field `image_url`"), true, ApiErrorKind::model,
         T(QStringLiteral("i18n.attachment_model_unsupported"))},
        {415, imageRefused, false, ApiErrorKind::other,
         F(QStringLiteral("i18n.request_failed"), {QStringLiteral("415"), imageRefused})},
        {400, other, true, ApiErrorKind::other,
         F(QStringLiteral("i18n.attachment_request_failed"), {QStringLiteral("400")})},
        {413, other, true, ApiErrorKind::other, requestFailed},
        {401, other, false, ApiErrorKind::auth,
         F(QStringLiteral("i18n.request_failed"), {QStringLiteral("401"), QStringLiteral("nope")})},
        {403, other, true, ApiErrorKind::auth,
         F(QStringLiteral("i18n.request_failed"), {QStringLiteral("403"), QStringLiteral("nope")})},
        {429, other, false, ApiErrorKind::other,
         F(QStringLiteral("i18n.request_failed"), {QStringLiteral("429"), QStringLiteral("nope")})},
        // A redirect, never followed, names where the request went.
        {307, QString(), false, ApiErrorKind::other,
         F(QStringLiteral("i18n.request_redirected"), {QStringLiteral("307"), address})},
        {301, QStringLiteral("<html><body>Moved</body></html>"), true, ApiErrorKind::other,
         F(QStringLiteral("i18n.request_redirected"), {QStringLiteral("301"), address})},
        {404, QStringLiteral("<!doctype html><p>Not Found</p>"), false, ApiErrorKind::other,
         F(QStringLiteral("i18n.request_failed"),
           {QStringLiteral("404"), T(QStringLiteral("i18n.answered_with_web_page"))})},
    };
    for (const Case& c : cases) {
        const ApiException error =
            apiErrors::responseError(c.status, c.body, c.attachments, errorKey, address);
        EXPECT_EQ(error.kind(), c.kind) << c.status << " " << c.body.toStdString();
        EXPECT_EQ(error.message(), c.message) << c.status << " " << c.body.toStdString();
        // No row is marked for a retry or reports an HTTP status through httpStatus(), though a
        // status was passed in; where it is told, it is in the message.
        EXPECT_FALSE(error.retrySafe());
        EXPECT_FALSE(error.httpStatus());
    }
}

TEST_F(ApiErrorsTest, UnauthorisedMessageNeverShowsTheKey) {
    const ApiException error = apiErrors::responseError(
        401, QStringLiteral(R"({"error":{"message":"Incorrect API key provided: sk-a+b/c"}})"),
        false, errorKey, address);
    EXPECT_EQ(error.kind(), ApiErrorKind::auth);
    EXPECT_FALSE(error.message().contains(errorKey));
    // The key would also be absent from a message that was dropped altogether, so the mark in its
    // place is checked too.
    EXPECT_TRUE(error.message().contains(redacted()));
}

// The key echoed in each form a service writes it, in a message or in a body shown raw.
TEST_F(ApiErrorsTest, ServiceMessagesNeverShowTheKeyInAnyForm) {
    // Each of the four signs has another form in a percent-encoded address, and a service may
    // write any of them as a JSON escape.
    const QString slashPlusEqualsPercent = QStringLiteral("sk-a/b+c=d%e");
    // In a message, decoding the JSON brings the key back as typed before it is sought. A body
    // shown raw is not decoded, so there the escaped form itself must match, also when only some
    // signs are escaped: the third row leaves "=" as it is. Hex digits count in either case, as in
    // %2F and %2f.
    const struct {
        const char* name;
        QString body;
        QString expected;
    } cases[] = {
        {"as typed in the message", QStringLiteral(R"({"error":{"message":"key sk-a/b+c=d%e"}})"),
         QStringLiteral("key ") + redacted()},
        {"JSON-escaped in the message, decoded",
         QStringLiteral(R"({"error":{"message":"key sk-a\/b\u002Bc\u003dd%e"}})"),
         QStringLiteral("key ") + redacted()},
        {"JSON-escaped in a body shown raw",
         QStringLiteral(R"({"detail":"key sk-a\/b\u002bc=d\u0025e"})"),
         QStringLiteral(R"({"detail":"key )") + redacted() + QStringLiteral(R"("})")},
        {"URI-encoded, upper-case hex", QStringLiteral("GET /v1?key=sk-a%2Fb%2Bc%3Dd%25e failed"),
         QStringLiteral("GET /v1?key=") + redacted() + QStringLiteral(" failed")},
        {"URI-encoded, lower-case hex", QStringLiteral("GET /v1?key=sk-a%2fb%2bc%3dd%25e failed"),
         QStringLiteral("GET /v1?key=") + redacted() + QStringLiteral(" failed")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apiErrors::errorMessage(c.body, slashPlusEqualsPercent), c.expected) << c.name;
        // An event error wraps the same cleaned text in its own wording, so each body is checked
        // on both paths.
        const ApiException event = apiErrors::eventError(c.body, slashPlusEqualsPercent);
        EXPECT_EQ(event.message(), F(QStringLiteral("i18n.service_error"), {c.expected})) << c.name;
    }
}

// "." in both patterns stops at every line break, a carriage return included.
TEST_F(ApiErrorsTest, AttachmentRefusalPatternsStayWithinOneLine) {
    // With status 400 and attachments there are two outcomes: a body that matches a pattern gives
    // this text, any other the general one with the status.
    const QString unsupported = T(QStringLiteral("i18n.attachment_model_unsupported"));
    const QString failed =
        F(QStringLiteral("i18n.attachment_request_failed"), {QStringLiteral("400")});
    // The patterns have to see the body before its white space is collapsed. With the line feed
    // turned into a space, the second row would read like the first and match. In the last two
    // rows the sign between "content" and "type" is what "." stands for: a hyphen fits, a carriage
    // return does not.
    const struct {
        const char* name;
        QString body;
        QString expected;
    } cases[] = {
        {"one line", QStringLiteral("image: invalid media type"), unsupported},
        {"line feed", QStringLiteral("image: invalid media\ntype"), failed},
        {"carriage return", QStringLiteral("image: invalid media\rtype"), failed},
        {"line separator",
         QStringLiteral("image: invalid media") + QChar(0x2028) + QStringLiteral("type"), failed},
        {"paragraph separator",
         QStringLiteral("image: invalid media") + QChar(0x2029) + QStringLiteral("type"), failed},
        {"subject on one line", QStringLiteral("content-type not supported"), unsupported},
        {"subject across a carriage return", QStringLiteral("content\rtype not supported"), failed},
    };
    for (const auto& c : cases) {
        // The attachments flag must be true here, as a refusal is looked for only in requests that
        // carried some.
        EXPECT_EQ(apiErrors::responseError(400, c.body, true, errorKey, address).message(),
                  c.expected)
            << c.name;
    }
}

TEST_F(ApiErrorsTest, ErrorEvents) {
    // The mark of a context error stands in the message here and in the code field in the table
    // above; both are recognised, and an event needs no status for it.
    EXPECT_EQ(apiErrors::eventError(QStringLiteral(R"({"type":"error","error":{"type":"x",)"
                                                   R"("message":"context_length_exceeded"}})"),
                                    errorKey)
                  .kind(),
              ApiErrorKind::context);
    // An event without that mark is of the other kind, and its message goes through the same
    // redaction as that of a reply.
    const ApiException error = apiErrors::eventError(
        QStringLiteral(R"({"type":"error","error":{"message":"Overloaded sk-a+b/c"}})"), errorKey);
    EXPECT_EQ(error.kind(), ApiErrorKind::other);
    EXPECT_EQ(error.message(), F(QStringLiteral("i18n.service_error"),
                                 {QStringLiteral("Overloaded ") + redacted()}));
}

} // namespace
