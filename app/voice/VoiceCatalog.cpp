/*
 * Supplies the choices for the speech model and voice fields, either from built-in examples or
 * from a service's own model list. The examples are picked by dialect and then by kind, and only
 * the openAi voices also depend on the speech model. readModelList parses a downloaded list, keeps
 * the ids that fitsKind accepts for the wanted purpose, and returns them sorted and without
 * duplicates. A body without a model list throws, while a list with no fitting id gives an empty
 * result.
 */
#include "voice/VoiceCatalog.h"

#include "core/Errors.h"
#include "core/Json.h"
#include "core/Text.h"
#include "i18n/I18n.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

// File-local helpers, named apart so that no batch of files can see two of them.
namespace voiceCatalogFile {

using Entry = std::pair<const char*, const char*>; // an id and its label (null for none)

QList<VoiceCatalogOption> options(std::initializer_list<Entry> entries) {
    QList<VoiceCatalogOption> list;
    list.reserve(qsizetype(entries.size()));
    for (const auto& [id, label] : entries) {
        // The ids are decoded as UTF-8 because some of them are Chinese names. A null label must
        // become an empty optional, so it is tested before it reaches fromUtf8.
        list.append({QString::fromUtf8(id), label != nullptr
                                                ? std::optional<QString>(QString::fromUtf8(label))
                                                : std::nullopt});
    }
    return list;
}

QList<VoiceCatalogOption> openAiExamples(VoiceCatalogKind kind, const QString& ttsModel) {
    switch (kind) {
    case VoiceCatalogKind::asr:
        return options({{"gpt-transcribe", nullptr},
                        {"gpt-4o-transcribe", nullptr},
                        {"gpt-4o-mini-transcribe", nullptr},
                        {"whisper-1", nullptr}});
    case VoiceCatalogKind::tts:
        return options({{"gpt-4o-mini-tts", nullptr}, {"tts-1", nullptr}, {"tts-1-hd", nullptr}});
    case VoiceCatalogKind::voice:
        // The voices depend on the speech model, so they are chosen after the switch.
        break;
    }
    // The older speech models know fewer voices, and list onyx before nova.
    const QString model = text::trimmed(ttsModel);
    // The match is exact apart from surrounding white space. "tts-1-hd" gets the 9 voices below;
    // "gpt-4o-mini-tts", an empty field or an unknown model gets the longer list of 13.
    if (model == QLatin1String("tts-1") || model == QLatin1String("tts-1-hd")) {
        return options({{"alloy", nullptr},
                        {"ash", nullptr},
                        {"coral", nullptr},
                        {"echo", nullptr},
                        {"fable", nullptr},
                        {"onyx", nullptr},
                        {"nova", nullptr},
                        {"sage", nullptr},
                        {"shimmer", nullptr}});
    }
    return options({{"alloy", nullptr},
                    {"ash", nullptr},
                    {"ballad", nullptr},
                    {"coral", nullptr},
                    {"echo", nullptr},
                    {"fable", nullptr},
                    {"nova", nullptr},
                    {"onyx", nullptr},
                    {"sage", nullptr},
                    {"shimmer", nullptr},
                    {"verse", nullptr},
                    {"marin", nullptr},
                    {"cedar", nullptr}});
}

QList<VoiceCatalogOption> mimoExamples(VoiceCatalogKind kind) {
    switch (kind) {
    case VoiceCatalogKind::asr:
        return options({{"mimo-v2.5-asr", nullptr}});
    case VoiceCatalogKind::tts:
        return options({{"mimo-v2.5-tts", nullptr}});
    case VoiceCatalogKind::voice:
        break;
    }
    // The id is what goes into the field, so the Chinese names must stay exactly as written; only
    // the labels are localised.
    return options({{"mimo_default", "i18n.default"},
                    {"冰糖", "i18n.chinese_female_voice"},
                    {"茉莉", "i18n.chinese_female_voice"},
                    {"苏打", "i18n.chinese_male_voice"},
                    {"白桦", "i18n.chinese_male_voice"},
                    {"Mia", "i18n.english_female_voice"},
                    {"Chloe", "i18n.english_female_voice"},
                    {"Milo", "i18n.english_male_voice"},
                    {"Dean", "i18n.english_male_voice"}});
}

QList<VoiceCatalogOption> doubaoExamples(VoiceCatalogKind kind) {
    switch (kind) {
    case VoiceCatalogKind::asr:
        return options({{"volc.bigasr.auc_turbo", "i18n.fast_transcription"}});
    case VoiceCatalogKind::tts:
        return options({{"seed-tts-2.0", "i18n.speech_synthesis_v2"}});
    case VoiceCatalogKind::voice:
        break;
    }
    // The first label is a plain name and the others are localisation keys; both kinds are allowed
    // in a label.
    return options({{"zh_female_vv_uranus_bigtts", "Vivi 2.0"},
                    {"zh_female_tianmeitaozi_mars_bigtts", "i18n.sweet_peach"},
                    {"zh_male_dayi_saturn_bigtts", "i18n.da_yi"},
                    {"zh_female_mizai_saturn_bigtts", "i18n.mizai"},
                    {"zh_female_jitangnv_saturn_bigtts", "i18n.warm_narrator"},
                    {"zh_female_meilinvyou_saturn_bigtts", "i18n.charming_girlfriend"},
                    {"zh_female_santongyongns_saturn_bigtts", "i18n.fluent_female_voice"},
                    {"zh_male_ruyayichen_saturn_bigtts", "i18n.yichen"}});
}

QList<VoiceCatalogOption> deepseekExamples(VoiceCatalogKind kind) {
    // There are no model examples for this dialect, and speechBody sends it no model either.
    if (kind != VoiceCatalogKind::voice) {
        return {};
    }
    return options(
        {{"stella", "i18n.deepseek_voice_stella"}, {"tide", "i18n.deepseek_voice_tide"}});
}

// Marked noreturn because readModelList uses the parsed value right after its checks and relies on
// this call not coming back.
[[noreturn]] void noModelList() {
    throw FormatException(T(QStringLiteral("i18n.the_service_has_no_model")));
}

} // namespace voiceCatalogFile

QList<VoiceCatalogOption> voiceCatalogExamples(VoiceProtocol dialect, VoiceCatalogKind kind,
                                               const QString& ttsModel) {
    switch (dialect) {
    case VoiceProtocol::openAi:
        return voiceCatalogFile::openAiExamples(kind, ttsModel);
    case VoiceProtocol::mimo:
        return voiceCatalogFile::mimoExamples(kind);
    case VoiceProtocol::doubao:
        return voiceCatalogFile::doubaoExamples(kind);
    case VoiceProtocol::deepseek:
        return voiceCatalogFile::deepseekExamples(kind);
    }
    return {};
}

bool voiceCatalog::fitsKind(const QString& id, VoiceProtocol dialect, VoiceCatalogKind kind) {
    // A model list names models, not voices, so no id in it can fit this kind.
    if (kind == VoiceCatalogKind::voice) {
        return false;
    }
    switch (dialect) {
    case VoiceProtocol::mimo:
        // Exact: the service names its models in lower case, and nothing else is one of them.
        return id ==
               QLatin1String(kind == VoiceCatalogKind::asr ? "mimo-v2.5-asr" : "mimo-v2.5-tts");
    case VoiceProtocol::openAi: {
        // Models are told apart by their names, without regard to case. "gpt-4o-mini-transcribe"
        // fits asr through "transcri", which also covers "transcription"; "gpt-4o-mini-tts" fits
        // tts; a chat model such as "gpt-4o" fits neither.
        const QString lower = id.toLower();
        if (kind == VoiceCatalogKind::asr) {
            return lower.contains(QLatin1String("transcri")) ||
                   lower.contains(QLatin1String("whisper")) ||
                   lower.endsWith(QLatin1String("-asr"));
        }
        return lower.contains(QLatin1String("tts")) || lower.contains(QLatin1String("speech"));
    }
    case VoiceProtocol::doubao:
    case VoiceProtocol::deepseek:
        // fetchModels returns for these dialects before any request, so this answer only matters
        // to other callers.
        return false;
    }
    return false;
}

QList<VoiceCatalogOption> voiceCatalog::readModelList(QByteArrayView body, VoiceProtocol dialect,
                                                      VoiceCatalogKind kind) {
    // The parse also refuses bytes that are not UTF-8.
    const std::optional<Json> root = json::parse(body);
    if (!root || !root->is_object()) {
        voiceCatalogFile::noModelList();
    }
    const auto data = root->find("data");
    // A missing or mistyped "data" is an error, but an empty array is a valid list with nothing in
    // it.
    if (data == root->end() || !data->is_array()) {
        voiceCatalogFile::noModelList();
    }
    QStringList ids;
    for (const Json& item : *data) {
        // One malformed entry is passed over, so it does not cost the user the rest of the list.
        if (!item.is_object()) {
            continue;
        }
        const auto id = item.find("id");
        if (id == item.end() || !id->is_string()) {
            continue;
        }
        QString value = text::trimmed(json::toQString(id->get_ref<const std::string&>()));
        // Trimming comes first, so an id of white space alone counts as empty and the length limit
        // applies to the text that would be offered. The length is in UTF-16 units.
        if (!value.isEmpty() && value.size() <= maxIdUnits && fitsKind(value, dialect, kind)) {
            ids.append(std::move(value));
        }
    }
    // QString orders by UTF-16 code unit; duplicates are exact texts only.
    std::sort(ids.begin(), ids.end());
    // std::unique removes only equal neighbours, so it depends on the sort before it. "tts-1",
    // "gpt-4o-mini-tts", "tts-1" sorts to "gpt-4o-mini-tts", "tts-1", "tts-1" and leaves two ids.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    QList<VoiceCatalogOption> list;
    list.reserve(ids.size());
    for (QString& id : ids) {
        // The ids are moved out, so the string list must not be read after this loop. They carry
        // no label, since the service gives only the id that is read here.
        list.append({std::move(id), std::nullopt});
    }
    return list;
}
