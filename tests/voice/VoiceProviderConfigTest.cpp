/*
 * Pins the JSON form of a voice service record and the table of protocol traits its requests
 * depend on. Two tests go through toJson and fromJson: one compares the dumped text and reads it
 * back, the other takes an accepted object and spoils it one key at a time. The last walks
 * expected rows in the order of voiceProtocol::all, so a new protocol needs a row here at the same
 * position.
 */
#include "voice/VoiceProviderConfig.h"
#include "core/Errors.h"
#include "voice/VoiceDialect.h"

#include <gtest/gtest.h>

TEST(VoiceProviderConfig, WritesAllEightKeysInOrder) {
    VoiceProviderConfig config{QStringLiteral("v1"),    QStringLiteral("Voice"),
                               VoiceProtocol::mimo,     QStringLiteral("https://h/v1"),
                               QStringLiteral("asr"),   QStringLiteral("tts"),
                               QStringLiteral("alloy"), std::nullopt};
    // Comparing text rather than objects makes key order count, and shows that an absent link is
    // written as null, not left out.
    EXPECT_EQ(json::dump(config.toJson()),
              R"({"id":"v1","name":"Voice","protocol":"mimo","baseUrl":"https://h/v1",)"
              R"("asrModel":"asr","ttsModel":"tts","voice":"alloy","textProviderId":null})");
    EXPECT_EQ(VoiceProviderConfig::fromJson(config.toJson()), config);
    // The second round trip covers a link that holds a value.
    config.textProviderId = 4;
    config.protocol = VoiceProtocol::openAi;
    EXPECT_EQ(VoiceProviderConfig::fromJson(config.toJson()), config);
    EXPECT_EQ(config.toJson()["protocol"], "openAi");
}

TEST(VoiceProviderConfig, RefusesAnythingElse) {
    // textProviderId is left out on purpose: it may be absent, which is why the loop below spoils
    // only the other seven keys.
    const Json good = Json::parse(R"({"id":"v","name":"n","protocol":"doubao","baseUrl":"b",
        "asrModel":"a","ttsModel":"t","voice":"x"})");
    EXPECT_EQ(VoiceProviderConfig::fromJson(good).protocol, VoiceProtocol::doubao);
    for (const char* key : {"id", "name", "protocol", "baseUrl", "asrModel", "ttsModel", "voice"}) {
        Json missing = good;
        missing.erase(key);
        EXPECT_THROW(VoiceProviderConfig::fromJson(missing), AppException) << key;
        Json wrong = good;
        // All seven values are strings, so a number is the wrong type for each.
        wrong[key] = 1;
        EXPECT_THROW(VoiceProviderConfig::fromJson(wrong), AppException) << key;
    }
    Json unknown = good;
    // Names match by exact case: "openAi" is accepted, "openai" is not.
    unknown["protocol"] = "openai";
    EXPECT_THROW(VoiceProviderConfig::fromJson(unknown), AppException);
    Json badLink = good;
    // A link must be a whole number.
    badLink["textProviderId"] = 1.5;
    EXPECT_THROW(VoiceProviderConfig::fromJson(badLink), AppException);
    EXPECT_THROW(VoiceProviderConfig::fromJson(Json::array()), AppException);
}

TEST(VoiceProtocol, EachDialectHasItsOwnRow) {
    struct Case {
        VoiceProtocol protocol;
        const char* name;
        const char* label;
        const char* keyHeader;
        const char* keyValue;
        const char* audio;
        VoiceTranscriptionStyle transcription;
    };
    const Case cases[] = {
        {VoiceProtocol::openAi, "openAi", "i18n.openai_compatible_audio", "Authorization",
         "Bearer sk-1", "mp3", VoiceTranscriptionStyle::multipartUpload},
        {VoiceProtocol::mimo, "mimo", "i18n.xiaomi_mimo", "Authorization", "Bearer sk-1", "wav",
         VoiceTranscriptionStyle::chatCompletionsAudio},
        {VoiceProtocol::doubao, "doubao", "i18n.doubao_speech", "X-Api-Key", "sk-1", "mp3",
         VoiceTranscriptionStyle::flashRecognition},
        {VoiceProtocol::deepseek, "deepseek", "DeepSeek", "Authorization", "Bearer sk-1", "wav",
         VoiceTranscriptionStyle::multipartUploadWithoutModel},
    };
    // This has to stop the test on a mismatch, because the loop indexes voiceProtocol::all with
    // the same i.
    ASSERT_EQ(std::size(cases), voiceProtocol::all.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(voiceProtocol::all[i], c.protocol) << "menu order";
        EXPECT_EQ(voiceProtocol::dialect(c.protocol).protocol, c.protocol);
        EXPECT_EQ(voiceProtocol::name(c.protocol), c.name);
        EXPECT_EQ(voiceProtocol::fromName(QString::fromUtf8(c.name)), c.protocol);
        EXPECT_EQ(voiceProtocol::label(c.protocol), c.label);
        EXPECT_EQ(voiceProtocol::keyHeaderName(c.protocol), c.keyHeader);
        EXPECT_EQ(voiceProtocol::keyHeaderValue(c.protocol, QStringLiteral("sk-1")), c.keyValue);
        EXPECT_EQ(voiceProtocol::speechAudioExtension(c.protocol), c.audio);
        EXPECT_EQ(voiceProtocol::dialect(c.protocol).transcription, c.transcription);
    }
    // "DeepSeek" is the label, "deepseek" the name; an unknown name gives nullopt here, while
    // fromJson turns it into an exception.
    EXPECT_EQ(voiceProtocol::fromName(QStringLiteral("DeepSeek")), std::nullopt);
}
