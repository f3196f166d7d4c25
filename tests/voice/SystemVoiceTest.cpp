// The system voice over a scripted native side that speaks the real method codec.
#include "voice/SystemVoice.h"

#include "i18n/I18n.h"
#include "support/Async.h"
#include "support/CodecBytes.h"
#include "support/EnglishTexts.h"
#include "support/FakeMessenger.h"
#include "voice/VoiceException.h"

#include <method_codec.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace systemVoiceTest {

using testsupport::asMessage;

// What the native side answers to every call; none installs no handler at all.
using Answer = std::function<QByteArray()>;

// The closure holds its own copy of the result and encodes it anew for each call, so one Answer
// can serve many calls.
Answer success(Json result = nullptr) {
    return [result] { return asMessage(embed::codec::encodeSuccess(result)); };
}
// Only the pointer is captured, so code must outlive the Answer, as a string literal does.
Answer error(const char* code) {
    return [code] { return asMessage(embed::codec::encodeError(code, std::nullopt, nullptr)); };
}

class SystemVoiceTest : public ::testing::Test {
protected:
    // Assigning to the channel's entry replaces the previous handler, so a test can change the
    // answer midway. The reply is given inside the call itself, before the handler returns.
    void answerWith(const Answer& answer) {
        messenger.hostHandlers[SystemVoice::channelName] =
            [answer](const QByteArray&, BinaryMessenger::Reply reply) { reply(answer()); };
    }
    // Decodes the newest message, so at least one call must have been sent before; back() on an
    // empty list is undefined.
    embed::codec::MethodCall lastCall() const {
        const auto call =
            embed::codec::decodeCall(testsupport::asCodecBytes(messenger.sent.back().message));
        EXPECT_TRUE(call.has_value());
        // EXPECT_TRUE does not stop the test, so an undecodable message yields an empty call here
        // instead of a read from an empty optional.
        return call.value_or(embed::codec::MethodCall{});
    }
    // The failure text of a call, or "none".
    template <typename T> QString failureOf(QCoro::Task<T> call) {
        try {
            await(std::move(call));
        } catch (const VoiceException& e) {
            return e.message();
        }
        return QStringLiteral("none");
    }

    EnglishTexts texts;
    FakeMessenger messenger;
    // Built on the messenger, so it must be declared after it.
    SystemVoice voice{messenger};
};

TEST_F(SystemVoiceTest, SendsEachMethodWithItsArguments) {
    answerWith(success());
    await(voice.speak(QStringLiteral("Hello"), QStringLiteral("en-US"), QStringLiteral("v-1")));
    EXPECT_EQ(lastCall().method, "speak");
    EXPECT_EQ(lastCall().arguments,
              Json({{"text", "Hello"}, {"locale", "en-US"}, {"voiceIdentifier", "v-1"}}));
    // A missing identifier and an empty one are sent alike: the voiceIdentifier key is left out,
    // not set to null or "".
    for (const std::optional<QString>& none :
         {std::optional<QString>(), std::optional<QString>(QString())}) {
        await(voice.speak(QStringLiteral("Hello"), QStringLiteral("zh-TW"), none));
        EXPECT_EQ(lastCall().arguments, Json({{"text", "Hello"}, {"locale", "zh-TW"}}));
    }
    await(voice.prepareRecognition(QStringLiteral("zh-CN")));
    EXPECT_EQ(lastCall().method, "prepareRecognition");
    EXPECT_EQ(lastCall().arguments, Json({{"locale", "zh-CN"}}));
    await(voice.stop());
    EXPECT_EQ(lastCall().method, "stop");
    // A call without arguments carries null, not an empty object.
    EXPECT_TRUE(lastCall().arguments.is_null());

    // The transcript is cleaned before it is returned: the control character is removed and the
    // blanks around it trimmed, leaving "words".
    answerWith(success("  words\u0001 "));
    // The length is given because of the NUL after RIFF; without it the array would stop at 4
    // bytes instead of 7.
    const QByteArray wav("RIFF\x00\x01\xff", 7);
    EXPECT_EQ(await(voice.transcribe(wav, QStringLiteral("en-US"))), QStringLiteral("words"));
    EXPECT_EQ(lastCall().method, "transcribe");
    // The audio must travel as a binary value: 0xff cannot occur in UTF-8 text.
    EXPECT_EQ(lastCall().arguments["audio"],
              Json::binary(std::vector<std::uint8_t>(wav.begin(), wav.end())));
    EXPECT_EQ(lastCall().arguments["locale"], "en-US");
}

TEST_F(SystemVoiceTest, EachAnswerOfTheNativeSideMapsToItsText) {
    // In the last three rows the native side succeeds, so speak and prepareRecognition pass
    // whatever the value is. Only transcribe reads it: null counts as no speech, the number 7 as a
    // failed call, and 5,001 characters as one more than the longest transcript accepted.
    struct Case {
        const char* name;
        std::optional<Answer> answer; // none: no handler
        // A null key stands for success, which expected() turns into the "none" that failureOf()
        // returns.
        const char* failure;          // of speak, prepareRecognition and transcribe
        const char* transcribeFailure;
    } cases[] = {
        {"speech_permission", error("speech_permission"), "i18n.system_speech_permission",
         "i18n.system_speech_permission"},
        {"speech_unavailable", error("speech_unavailable"), "i18n.system_speech_unavailable",
         "i18n.system_speech_unavailable"},
        {"other", error("other"), "i18n.system_voice_failed", "i18n.system_voice_failed"},
        {"a reply that does not decode", Answer([] { return QByteArray("\x07\x01", 2); }),
         "i18n.system_voice_failed", "i18n.system_voice_failed"},
        {"no handler", std::nullopt, "i18n.system_speech_unavailable",
         "i18n.system_speech_unavailable"},
        {"null", success(), nullptr, "i18n.no_usable_speech_was_detected"},
        {"7", success(7), nullptr, "i18n.system_voice_failed"},
        {"5,001 code points", success(std::string(5001, 'a')), nullptr,
         "i18n.transcript_too_long_record_shorter"},
    };
    const auto expected = [](const char* key) {
        return key ? T(QString::fromLatin1(key)) : QStringLiteral("none");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the "no handler" row would still be answered by the handler of the row
        // before it.
        messenger.hostHandlers.clear();
        if (c.answer) {
            answerWith(*c.answer);
        }
        EXPECT_EQ(
            failureOf(voice.speak(QStringLiteral("Hi"), QStringLiteral("en-US"), std::nullopt)),
            expected(c.failure));
        EXPECT_EQ(failureOf(voice.prepareRecognition(QStringLiteral("en-US"))),
                  expected(c.failure));
        EXPECT_EQ(failureOf(voice.transcribe(QByteArray("RIFF"), QStringLiteral("en-US"))),
                  expected(c.transcribeFailure));
        // stop() reports no failure for any row, not even for an error answer or a missing
        // handler.
        EXPECT_EQ(failureOf(voice.stop()), QStringLiteral("none"));
    }
}

} // namespace systemVoiceTest
