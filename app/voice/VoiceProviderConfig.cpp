/*
 * Holds the table of speech dialects and converts a configured service to and from its stored
 * JSON. The small lookups for names, labels, headers and addresses go through one search of that
 * table, so a dialect's traits are changed in its row. Storing writes the dialect by its stored
 * name, and reading turns that name back into the enum value or refuses the whole record.
 */
#include "voice/VoiceProviderConfig.h"

#include "voice/VoiceDialect.h"

#include "core/EnumNames.h"
#include "core/Errors.h"
#include "core/VendorHosts.h"

namespace {

namespace h = vendorHosts;
using Style = VoiceTranscriptionStyle;

constexpr QLatin1StringView authorization("Authorization");
constexpr QLatin1StringView v1("/v1");

// Rows are found by their protocol value, so their order is free except that the first is the
// fallback. The stored names are written into saved settings: renaming one makes existing records
// unreadable.
constexpr std::array<VoiceDialect, 4> dialects{{
    {VoiceProtocol::openAi, QLatin1StringView("openAi"),
     QLatin1StringView("i18n.openai_compatible_audio"), authorization, true, VoiceAudioFormat::mp3,
     Style::multipartUpload, h::openAi, v1},
    {VoiceProtocol::mimo, QLatin1StringView("mimo"), QLatin1StringView("i18n.xiaomi_mimo"),
     authorization, true, VoiceAudioFormat::wav, Style::chatCompletionsAudio, h::miMo, v1},
    {VoiceProtocol::doubao, QLatin1StringView("doubao"), QLatin1StringView("i18n.doubao_speech"),
     QLatin1StringView("X-Api-Key"), false, VoiceAudioFormat::mp3, Style::flashRecognition,
     h::doubaoSpeech, QLatin1StringView()},
    {VoiceProtocol::deepseek, QLatin1StringView("deepseek"), QLatin1StringView("DeepSeek"),
     authorization, true, VoiceAudioFormat::wav, Style::multipartUploadWithoutModel, h::deepSeek,
     v1},
}};

} // namespace

namespace voiceProtocol {

const VoiceDialect& dialect(VoiceProtocol protocol) {
    for (const VoiceDialect& row : dialects) {
        if (row.protocol == protocol) {
            return row;
        }
    }
    // Reached only by a value without a row, which then behaves as openAi; a new protocol
    // therefore needs a row here as well as a place in `all`.
    return dialects.front();
}

QString name(VoiceProtocol protocol) {
    return dialect(protocol).storedName;
}

std::optional<VoiceProtocol> fromName(const QString& text) {
    // Searches the values of `all` by their stored names, so a protocol left out of `all` could be
    // saved but not read back.
    return enumNamed(all, name, text);
}

QString label(VoiceProtocol protocol) {
    return dialect(protocol).labelKey;
}

QString officialBaseUrl(VoiceProtocol protocol) {
    const VoiceDialect& row = dialect(protocol);
    return h::httpsUrl(row.officialHost, row.officialPath);
}

QString keyHeaderName(VoiceProtocol protocol) {
    return dialect(protocol).keyHeader;
}

QString keyHeaderValue(VoiceProtocol protocol, const QString& apiKey) {
    // For doubao the header value is the bare key; the other three rows put "Bearer " before it.
    return dialect(protocol).bearer ? QStringLiteral("Bearer ") + apiKey : apiKey;
}

QString speechAudioExtension(VoiceProtocol protocol) {
    // Whatever is not wav counts as mp3, so a third audio format would need its own case here.
    return dialect(protocol).speechAudio == VoiceAudioFormat::wav ? QStringLiteral("wav")
                                                                  : QStringLiteral("mp3");
}

} // namespace voiceProtocol

Json VoiceProviderConfig::toJson() const {
    Json object = Json::object();
    object["id"] = json::toStd(id);
    object["name"] = json::toStd(name);
    object["protocol"] = json::toStd(voiceProtocol::name(protocol));
    object["baseUrl"] = json::toStd(baseUrl);
    object["asrModel"] = json::toStd(asrModel);
    object["ttsModel"] = json::toStd(ttsModel);
    object["voice"] = json::toStd(voice);
    // An unset link is written as null and the member is not left out, which keeps the set of keys
    // the same for linked and separate services.
    object["textProviderId"] = textProviderId ? Json(*textProviderId) : Json(nullptr);
    return object;
}

VoiceProviderConfig VoiceProviderConfig::fromJson(const Json& object) {
    // Checked first, because the reads below look up members by name.
    if (!object.is_object()) {
        throw TypeError(QStringLiteral("a speech service must be an object"));
    }
    VoiceProviderConfig config;
    config.id = json::requireString(object, "id");
    config.name = json::requireString(object, "name");
    const QString protocolName = json::requireString(object, "protocol");
    const std::optional<VoiceProtocol> protocol = voiceProtocol::fromName(protocolName);
    // The name is kept as text until here so that the message can quote what was stored. No
    // default dialect is assumed, as the key and address would then be used with the wrong one.
    if (!protocol) {
        throw FormatException(QStringLiteral("unknown speech dialect \"%1\"").arg(protocolName));
    }
    config.protocol = *protocol;
    config.baseUrl = json::requireString(object, "baseUrl");
    config.asrModel = json::requireString(object, "asrModel");
    config.ttsModel = json::requireString(object, "ttsModel");
    config.voice = json::requireString(object, "voice");
    config.textProviderId = json::optionalInt(object, "textProviderId");
    return config;
}
