#include "voice/Transcript.h"

#include "support/VoiceFailure.h"

#include <gtest/gtest.h>

using testsupport::voiceFailure;

namespace transcriptTest {

// A literal with its NUL characters (QString::fromUtf16 without a length stops at the first).
template <std::size_t n> QString units(const char16_t (&literal)[n]) {
    return QString::fromUtf16(literal, qsizetype(n - 1));
}

} // namespace transcriptTest

using testsupport::voiceText;
using transcriptTest::units;

TEST(Transcript, RemovesControlsTrimsAndKeepsTabsAndLineBreaks) {
    struct Case {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("a\tb\nc"), QStringLiteral("a\tb\nc")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a\r\nb")},
        {units(u"\u0000a\u0008b\u000B\u000Cc\u000E\u001Fd"), QStringLiteral("abcd")},
        {units(u"\uFEFF\u00A0 text \u00A0\uFEFF"), QStringLiteral("text")},
        // The removal comes first, so spaces behind a control are trimmed too.
        {units(u"\u0001 hi \u0002"), QStringLiteral("hi")},
        // DEL and C1 controls are not in the removed set.
        {units(u"a\u007Fb\u0085c"), units(u"a\u007Fb\u0085c")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validateTranscript(c.input), c.expected) << c.input.toStdString();
    }
}

TEST(Transcript, RefusesAnEmptyOrOverlongResult) {
    const QString unusable = voiceText("i18n.no_usable_speech_was_detected");
    const QString tooLong = voiceText("i18n.transcript_too_long_record_shorter");
    for (const QString& empty :
         {QString(), units(u"\u0001 \u0002  "), units(u"\t\r\n\uFEFF\u3000")}) {
        EXPECT_EQ(voiceFailure([&] { validateTranscript(empty); }), unusable);
    }
    // Code points count, not UTF-16 units: 5,000 astral characters are 10,000 units.
    const QString astral = units(u"\U0001F600");
    QString longest;
    for (int i = 0; i < 5000; ++i) {
        longest += astral;
    }
    ASSERT_EQ(longest.size(), 10000);
    EXPECT_EQ(validateTranscript(longest), longest);
    EXPECT_EQ(voiceFailure([&] { validateTranscript(longest + astral); }), tooLong);
    EXPECT_EQ(validateTranscript(QStringLiteral("  ") + longest + QStringLiteral("\n")), longest);
}
