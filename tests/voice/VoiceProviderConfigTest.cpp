#include "voice/VoiceProviderConfig.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

TEST(VoiceProviderConfig, WritesAllEightKeysInOrder) {
    VoiceProviderConfig config{QStringLiteral("v1"),    QStringLiteral("Voice"),
                               VoiceProtocol::mimo,     QStringLiteral("https://h/v1"),
                               QStringLiteral("asr"),   QStringLiteral("tts"),
                               QStringLiteral("alloy"), std::nullopt};
    EXPECT_EQ(json::dump(config.toJson()),
              R"({"id":"v1","name":"Voice","protocol":"mimo","baseUrl":"https://h/v1",)"
              R"("asrModel":"asr","ttsModel":"tts","voice":"alloy","textProviderId":null})");
    EXPECT_EQ(VoiceProviderConfig::fromJson(config.toJson()), config);
    config.textProviderId = 4;
    config.protocol = VoiceProtocol::openAi;
    EXPECT_EQ(VoiceProviderConfig::fromJson(config.toJson()), config);
    EXPECT_EQ(config.toJson()["protocol"], "openAi");
}

TEST(VoiceProviderConfig, RefusesAnythingElse) {
    const Json good = Json::parse(R"({"id":"v","name":"n","protocol":"doubao","baseUrl":"b",
        "asrModel":"a","ttsModel":"t","voice":"x"})");
    EXPECT_EQ(VoiceProviderConfig::fromJson(good).protocol, VoiceProtocol::doubao);
    for (const char* key : {"id", "name", "protocol", "baseUrl", "asrModel", "ttsModel", "voice"}) {
        Json missing = good;
        missing.erase(key);
        EXPECT_THROW(VoiceProviderConfig::fromJson(missing), AppException) << key;
        Json wrong = good;
        wrong[key] = 1;
        EXPECT_THROW(VoiceProviderConfig::fromJson(wrong), AppException) << key;
    }
    Json unknown = good;
    unknown["protocol"] = "openai";
    EXPECT_THROW(VoiceProviderConfig::fromJson(unknown), AppException);
    Json badLink = good;
    badLink["textProviderId"] = 1.5;
    EXPECT_THROW(VoiceProviderConfig::fromJson(badLink), AppException);
    EXPECT_THROW(VoiceProviderConfig::fromJson(Json::array()), AppException);
}
