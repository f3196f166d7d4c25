// The built-in examples of every dialect and kind, and the reader of a /models body: which ids
// each kind keeps, their order, and the bodies it refuses.
#include "voice/VoiceCatalog.h"

#include "core/Errors.h"
#include "support/EnglishTexts.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace voiceCatalogTest {

// Drops the labels, so that ids and their order can be compared apart from them.
QStringList idsOf(const QList<VoiceCatalogOption>& options) {
    QStringList ids;
    for (const VoiceCatalogOption& option : options) {
        ids.append(option.id);
    }
    return ids;
}

// Writes "-" for a missing label, which keeps the list as long as the options and tells a missing
// label from an empty one.
QStringList labelsOf(const QList<VoiceCatalogOption>& options) {
    QStringList labels;
    for (const VoiceCatalogOption& option : options) {
        labels.append(option.label.value_or(QStringLiteral("-")));
    }
    return labels;
}

// Splitting an empty text would give a list with one empty string. The special case returns no
// element instead, as needed for the dialects without examples. The text is read as UTF-8 because
// some ids are Chinese.
QStringList split(const char* text) {
    return text[0] == '\0' ? QStringList() : QString::fromUtf8(text).split(QLatin1Char(' '));
}

// The voices of openAi are not in this table, since they depend on the speech model; the next test
// covers them.
TEST(VoiceCatalogExamples, EveryDialectAndKindListsItsIdsAndLabelsInOrder) {
    struct Case {
        VoiceProtocol dialect;
        VoiceCatalogKind kind;
        const char* ids;
        const char* labels; // "-" for none
    } cases[] = {
        {VoiceProtocol::openAi, VoiceCatalogKind::asr,
         "gpt-transcribe gpt-4o-transcribe gpt-4o-mini-transcribe whisper-1", "- - - -"},
        {VoiceProtocol::openAi, VoiceCatalogKind::tts, "gpt-4o-mini-tts tts-1 tts-1-hd", "- - -"},
        {VoiceProtocol::mimo, VoiceCatalogKind::asr, "mimo-v2.5-asr", "-"},
        {VoiceProtocol::mimo, VoiceCatalogKind::tts, "mimo-v2.5-tts", "-"},
        {VoiceProtocol::mimo, VoiceCatalogKind::voice,
         "mimo_default 冰糖 茉莉 苏打 白桦 Mia Chloe Milo Dean",
         "i18n.default i18n.chinese_female_voice i18n.chinese_female_voice "
         "i18n.chinese_male_voice i18n.chinese_male_voice i18n.english_female_voice "
         "i18n.english_female_voice i18n.english_male_voice i18n.english_male_voice"},
        {VoiceProtocol::doubao, VoiceCatalogKind::asr, "volc.bigasr.auc_turbo",
         "i18n.fast_transcription"},
        {VoiceProtocol::doubao, VoiceCatalogKind::tts, "seed-tts-2.0", "i18n.speech_synthesis_v2"},
        {VoiceProtocol::doubao, VoiceCatalogKind::voice,
         "zh_female_vv_uranus_bigtts zh_female_tianmeitaozi_mars_bigtts "
         "zh_male_dayi_saturn_bigtts zh_female_mizai_saturn_bigtts "
         "zh_female_jitangnv_saturn_bigtts zh_female_meilinvyou_saturn_bigtts "
         "zh_female_santongyongns_saturn_bigtts zh_male_ruyayichen_saturn_bigtts",
         "Vivi_2.0 i18n.sweet_peach i18n.da_yi i18n.mizai i18n.warm_narrator "
         "i18n.charming_girlfriend i18n.fluent_female_voice i18n.yichen"},
        {VoiceProtocol::deepseek, VoiceCatalogKind::asr, "", ""},
        {VoiceProtocol::deepseek, VoiceCatalogKind::tts, "", ""},
        {VoiceProtocol::deepseek, VoiceCatalogKind::voice, "stella tide",
         "i18n.deepseek_voice_stella i18n.deepseek_voice_tide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids);
        // Each case passes a speech model, although none of these lists may depend on it. If one
        // did, its expected ids would no longer match.
        const auto options = voiceCatalogExamples(c.dialect, c.kind, QStringLiteral("tts-1"));
        EXPECT_EQ(idsOf(options), split(c.ids));
        QStringList labels = labelsOf(options);
        // This label holds a blank, which split() would tear into two entries and shift the ones
        // after it. The underscore stands in for the blank on both sides of the comparison.
        labels.replaceInStrings(QStringLiteral("Vivi 2.0"), QStringLiteral("Vivi_2.0"));
        EXPECT_EQ(labels, split(c.labels));
    }
}

// Two models have nine voices, anything else gets the thirteen newer ones. The order is compared
// too, and it differs: onyx comes before nova in the older list and after it in the newer one.
TEST(VoiceCatalogExamples, OpenAiVoicesFollowTheTrimmedSpeechModel) {
    const QStringList older = split("alloy ash coral echo fable onyx nova sage shimmer");
    const QStringList newer =
        split("alloy ash ballad coral echo fable nova onyx sage shimmer verse marin cedar");
    struct Case {
        const char* model;
        const QStringList& voices;
    } cases[] = {
        {" tts-1 ", older}, {"tts-1-hd", older}, {"gpt-4o-mini-tts", newer},
        {"TTS-1", newer},   {"", newer},         {"tts-1-hd-x", newer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const auto voices = voiceCatalogExamples(VoiceProtocol::openAi, VoiceCatalogKind::voice,
                                                 QString::fromUtf8(c.model));
        // The model is trimmed and then compared whole and by case. " tts-1 " gets the older
        // voices, while "TTS-1", "tts-1-hd-x" and an empty model fall through to the newer ones.
        EXPECT_EQ(idsOf(voices), c.voices);
        // Builds one "-" per voice, so this holds only if no voice has a label.
        EXPECT_EQ(labelsOf(voices), QStringList(c.voices.size(), QStringLiteral("-")));
    }
    // The speech model changes nothing elsewhere.
    EXPECT_EQ(voiceCatalogExamples(VoiceProtocol::mimo, VoiceCatalogKind::voice, {}),
              voiceCatalogExamples(VoiceProtocol::mimo, VoiceCatalogKind::voice,
                                   QStringLiteral("tts-1")));
}

// Builds a model list by hand, without escaping. An id must therefore hold no quote, backslash or
// control character, or the body would not be valid JSON.
QByteArray listOf(const QStringList& ids) {
    QByteArray body = R"({"object":"list","data":[)";
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // The comma goes before each element but the first. No ids at all give an empty array.
        body += (i == 0 ? "" : ",") + QByteArray(R"({"id":")") + ids[i].toUtf8() + R"("})";
    }
    return body + "]}";
}

TEST(VoiceCatalogModelList, EachKindKeepsItsIdsTrimmedSortedAndWithoutDuplicates) {
    // The ending takes 4 units, so this id is exactly as long as allowed, and the next one is a
    // single unit longer. Both end in "-asr", which leaves the length as the only reason to refuse
    // one.
    const QString longId = QString(voiceCatalog::maxIdUnits - 4, QLatin1Char('a')) + "-asr";
    const QString tooLong = QLatin1Char('b') + longId;
    struct Case {
        const char* name;
        VoiceProtocol dialect;
        VoiceCatalogKind kind;
        QStringList listed;
        QStringList kept;
    } cases[] = {
        {"openAi transcription",
         VoiceProtocol::openAi,
         VoiceCatalogKind::asr,
         {"whisper-1", " WHISPER-1 ", "x-asr", "gpt-4o-transcribe", "tts-1", "whisper-1", "x-asr-2",
          "Speech-Transcriber"},
         {"Speech-Transcriber", "WHISPER-1", "gpt-4o-transcribe", "whisper-1", "x-asr"}},
        {"openAi speech",
         VoiceProtocol::openAi,
         VoiceCatalogKind::tts,
         {"tts-1-hd", "gpt-4o-mini-TTS", "speechify", "whisper-1", "gpt-4o", "tts-1"},
         {"gpt-4o-mini-TTS", "speechify", "tts-1", "tts-1-hd"}},
        {"mimo speech is exact",
         VoiceProtocol::mimo,
         VoiceCatalogKind::tts,
         {"MIMO-V2.5-TTS", "mimo-v2.5-tts", " mimo-v2.5-tts", "mimo-v2.5-tts-pro", "mimo-v2.5-asr"},
         {"mimo-v2.5-tts"}},
        {"mimo transcription is exact",
         VoiceProtocol::mimo,
         VoiceCatalogKind::asr,
         {"mimo-v2.5-asr", "x-asr", "mimo-v2.5-tts"},
         {"mimo-v2.5-asr"}},
        {"lengths in UTF-16 units",
         VoiceProtocol::openAi,
         VoiceCatalogKind::asr,
         {longId, tooLong, "", "   "},
         {longId}},
        // U+1F600 is a pair of units below U+FF21, though its UTF-8 bytes sort above.
        {"code unit order",
         VoiceProtocol::openAi,
         VoiceCatalogKind::tts,
         {QStringLiteral("tts-\uFF21"), QStringLiteral("tts-\U0001F600"), "tts-z"},
         {"tts-z", QStringLiteral("tts-\U0001F600"), QStringLiteral("tts-\uFF21")}},
        {"nothing of the kind",
         VoiceProtocol::openAi,
         VoiceCatalogKind::asr,
         {"gpt-4o", "dall-e-3"},
         {}},
        {"voices are never listed",
         VoiceProtocol::openAi,
         VoiceCatalogKind::voice,
         {"tts-1", "whisper-1"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto options = voiceCatalog::readModelList(listOf(c.listed), c.dialect, c.kind);
        // In the first case " WHISPER-1 " is trimmed and kept beside whisper-1: the kind is
        // recognised in either case, but duplicates are compared exactly. x-asr-2 is dropped
        // because "-asr" does not end it. Capitals sort before small letters, so
        // "Speech-Transcriber" leads.
        EXPECT_EQ(idsOf(options), c.kept);
        for (const VoiceCatalogOption& option : options) {
            EXPECT_FALSE(option.label.has_value());
        }
    }
    // Ties the length case to the limit: should the ending change its length, this check fails
    // instead of the case missing the boundary unnoticed.
    EXPECT_EQ(longId.size(), voiceCatalog::maxIdUnits);
}

TEST(VoiceCatalogModelList, ElementsThatAreNoIdTextAreSkipped) {
    // The unusable elements carry ids that would fit the kind, such as "tts-1" as a bare text or
    // inside an array. A reader that took one would give more than the single id. Unknown fields
    // beside a good id do not matter.
    const QByteArray body =
        R"({"data":[5,"tts-1",["tts-1"],{},{"name":"tts-1"},{"id":5},{"id":null},{"id":["tts-2"]},
        {"id":{"x":"tts-3"}},{"id":"tts-4","owned_by":"x"}]})";
    EXPECT_EQ(
        idsOf(voiceCatalog::readModelList(body, VoiceProtocol::openAi, VoiceCatalogKind::tts)),
        QStringList{"tts-4"});
}

TEST(VoiceCatalogModelList, ABodyWithoutAListUnderDataIsRefused) {
    const EnglishTexts english;
    // The bodies fail at different depths: no JSON, a root that is no object, data missing or of
    // another type, bytes that are not UTF-8, and text after the end. The caller sees the same
    // message for each.
    const QByteArray bodies[] = {
        "",
        "not json",
        R"({"data": {}})",
        R"({"data": "tts-1"})",
        R"({"models": []})",
        R"([{"id":"tts-1"}])",
        "null",
        "{\"data\":[{\"id\":\"tts-\xff\"}]}", // not UTF-8
        R"({"data":[{"id":"tts-1"}]} trailing)",
    };
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.toStdString());
        try {
            voiceCatalog::readModelList(body, VoiceProtocol::openAi, VoiceCatalogKind::tts);
            // Reached only if the call did not throw. It records the failure and lets the loop go
            // on to the other bodies.
            ADD_FAILURE() << "accepted";
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(), T(QStringLiteral("i18n.the_service_has_no_model")));
        }
    }
    // An empty list under data is a valid answer, unlike a missing one.
    EXPECT_TRUE(
        voiceCatalog::readModelList(R"({"data":[]})", VoiceProtocol::mimo, VoiceCatalogKind::asr)
            .isEmpty());
}

TEST(VoiceCatalogModelList, AListOfFiftyThousandIdsIsReadWhole) {
    QStringList ids;
    for (int i = 0; i < 50'000; ++i) {
        // Five digits with leading zeros make text order equal number order. Without them "tts-10"
        // would sort before "tts-9", and the ends checked below would be others.
        ids.append(QStringLiteral("tts-%1").arg(i, 5, 10, QLatin1Char('0')));
    }
    const auto options =
        voiceCatalog::readModelList(listOf(ids), VoiceProtocol::openAi, VoiceCatalogKind::tts);
    // Asserted, as front() and back() need a list that is not empty.
    ASSERT_EQ(options.size(), 50'000);
    EXPECT_EQ(options.front().id, QStringLiteral("tts-00000"));
    EXPECT_EQ(options.back().id, QStringLiteral("tts-49999"));
}

} // namespace voiceCatalogTest
