// The readers of speech answers on their own: the Base64 rule, and the doubao event stream fed
// in pieces that split its lines anywhere.
#include "voice/VoiceAnswers.h"

#include "i18n/I18n.h"
#include "support/EnglishTexts.h"
#include "voice/VoiceException.h"

#include <gtest/gtest.h>

namespace voiceAnswersTest {

TEST(VoiceAnswers, Base64IsTheStandardAlphabetWithOptionalPadding) {
    struct Case {
        QByteArray text;
        std::optional<QByteArray> bytes; // none: invalid
    } cases[] = {
        {"", QByteArray()},
        {"QQ==", QByteArray("A")},
        {"QQ", QByteArray("A")},
        {"QUI=", QByteArray("AB")},
        {"QUI", QByteArray("AB")},
        {"QUJD", QByteArray("ABC")},
        {"+/+/", QByteArray("\xfb\xff\xbf", 3)},
        {"Q", std::nullopt},
        {"QQ=", std::nullopt},
        {"QUJ=D", std::nullopt},
        {"QQ===", std::nullopt},
        {"QU I=", std::nullopt},
        {"QUI=\n", std::nullopt},
        {"-_-_", std::nullopt},
        {"QUJD====", std::nullopt},
    };
    EnglishTexts texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        try {
            const QByteArray decoded = voiceAnswers::audioFromBase64(c.text);
            ASSERT_TRUE(c.bytes.has_value());
            EXPECT_EQ(decoded, *c.bytes);
        } catch (const VoiceException& e) {
            EXPECT_FALSE(c.bytes.has_value());
            EXPECT_EQ(e.message(), T(QStringLiteral("i18n.voice_service_returned_invalid_audio")));
        }
    }
}

TEST(VoiceAnswers, ADoubaoStreamReadsTheSameInAnyPieces) {
    const QByteArray first("first audio");
    const QByteArray second("second audio");
    // CR LF, LF and CR endings, a trimmed event (NBSP and tab around it), a skipped line.
    const QByteArray body = "event: 1\r\ndata: {\"data\":\"" + first.toBase64() +
                            "\"}\r\n\r\ndata:\xc2\xa0\t{\"code\":0,\"data\":\"" +
                            second.toBase64() + "\"}\xc2\xa0\ndata: [1]\rdata: {\"code\":20000000}";
    for (qsizetype size = 1; size <= body.size(); ++size) {
        SCOPED_TRACE(size);
        voiceAnswers::DoubaoSpeechEvents events(QStringLiteral("key"));
        for (qsizetype at = 0; at < body.size(); at += size) {
            events.feed(QByteArrayView(body).sliced(at, std::min(size, body.size() - at)));
        }
        EXPECT_EQ(events.finish(), first + second);
    }
}

} // namespace voiceAnswersTest
