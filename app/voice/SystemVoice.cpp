/*
 * Wraps each speech operation as a named method with JSON arguments and sends it through call(),
 * which waits for the platform's reply and turns a failed one into an exception with a localised
 * text. speak, transcribe and prepareRecognition let that exception through, while stop logs and
 * drops it. A transcript also passes validateTranscript before it reaches the caller.
 */
#include "voice/SystemVoice.h"

#include "core/FailureLog.h"
#include "core/Logging.h"
#include "voice/Transcript.h"
#include "voice/VoiceErrors.h"

#include <vector>

SystemVoice::SystemVoice(BinaryMessenger& messenger)
    : channel_(messenger, channelName) {}

QCoro::Task<> SystemVoice::speak(QString text, QString locale, std::optional<QString> voiceId) {
    Json arguments = {{"text", json::toStd(text)}, {"locale", json::toStd(locale)}};
    // An empty id counts as none, so the key is left out rather than sent as "".
    if (voiceId && !voiceId->isEmpty()) {
        arguments["voiceIdentifier"] = json::toStd(*voiceId);
    }
    QString method = QStringLiteral("speak");
    co_await call(std::move(method), std::move(arguments));
}

QCoro::Task<> SystemVoice::stop() {
    try {
        QString method = QStringLiteral("stop");
        Json arguments = nullptr;
        co_await call(std::move(method), std::move(arguments));
    } catch (...) {
        // Stopping what may not be speaking cannot fail the caller.
        logSwallowed(logVoice(), "system voice stop", std::current_exception());
    }
}

QCoro::Task<QString> SystemVoice::transcribe(QByteArray wav, QString locale) {
    Json arguments = {{"audio", Json::binary(std::vector<std::uint8_t>(wav.begin(), wav.end()))},
                      {"locale", json::toStd(locale)}};
    // The bytes now live in the arguments, so this parameter's hold on the recording is dropped
    // before the wait for recognition.
    wav.clear();
    QString method = QStringLiteral("transcribe");
    const Json answer = co_await call(std::move(method), std::move(arguments));
    // Checked before get_ref below, which throws the JSON library's own exception for a value that
    // is not a string.
    if (!answer.is_null() && !answer.is_string()) {
        throw voiceErrors::failure("i18n.system_voice_failed");
    }
    // A null answer becomes "", which validateTranscript refuses, so silence ends as its "no
    // usable speech" exception and not as an empty result.
    co_return validateTranscript(
        answer.is_null() ? QString() : json::toQString(answer.get_ref<const std::string&>()));
}

QCoro::Task<> SystemVoice::prepareRecognition(QString locale) {
    Json arguments = {{"locale", json::toStd(locale)}};
    QString method = QStringLiteral("prepareRecognition");
    co_await call(std::move(method), std::move(arguments));
}

QCoro::Task<Json> SystemVoice::call(QString method, Json arguments) {
    const MethodResponse response = co_await channel_.invokeMethod(method, std::move(arguments));
    switch (response.kind) {
    case MethodResponse::Kind::success:
        co_return response.result;
    case MethodResponse::Kind::notImplemented:
        throw voiceErrors::failure("i18n.system_speech_unavailable");
    case MethodResponse::Kind::error:
        // Only the error kind leaves the switch; its code picks the text below, and an unknown
        // code gets the general failure.
        break;
    }
    if (response.code == QLatin1String("speech_permission")) {
        throw voiceErrors::failure("i18n.system_speech_permission");
    }
    if (response.code == QLatin1String("speech_unavailable")) {
        throw voiceErrors::failure("i18n.system_speech_unavailable");
    }
    throw voiceErrors::failure("i18n.system_voice_failed");
}
