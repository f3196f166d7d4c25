#include "voice/VoiceProviderConfig.h"

#include "core/EnumNames.h"
#include "core/Errors.h"
#include "core/VendorHosts.h"

namespace voiceProtocol {

QString name(VoiceProtocol protocol) {
    switch (protocol) {
    case VoiceProtocol::openAi:
        return QStringLiteral("openAi");
    case VoiceProtocol::mimo:
        return QStringLiteral("mimo");
    case VoiceProtocol::doubao:
        return QStringLiteral("doubao");
    case VoiceProtocol::deepseek:
        return QStringLiteral("deepseek");
    }
    return {};
}

std::optional<VoiceProtocol> fromName(const QString& text) {
    return enumNamed(all, name, text);
}

QString officialBaseUrl(VoiceProtocol protocol) {
    namespace h = vendorHosts;
    const QLatin1StringView v1("/v1");
    switch (protocol) {
    case VoiceProtocol::openAi:
        return h::httpsUrl(h::openAi, v1);
    case VoiceProtocol::mimo:
        return h::httpsUrl(h::miMo, v1);
    case VoiceProtocol::doubao:
        return h::httpsUrl(h::doubaoSpeech);
    case VoiceProtocol::deepseek:
        return h::httpsUrl(h::deepSeek, v1);
    }
    return {};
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
    object["textProviderId"] = textProviderId ? Json(*textProviderId) : Json(nullptr);
    return object;
}

VoiceProviderConfig VoiceProviderConfig::fromJson(const Json& object) {
    if (!object.is_object()) {
        throw TypeError(QStringLiteral("a speech service must be an object"));
    }
    VoiceProviderConfig config;
    config.id = json::requireString(object, "id");
    config.name = json::requireString(object, "name");
    const QString protocolName = json::requireString(object, "protocol");
    const std::optional<VoiceProtocol> protocol = voiceProtocol::fromName(protocolName);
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
