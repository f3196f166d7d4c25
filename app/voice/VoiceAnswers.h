// The request bodies of the four speech dialects and every reader of what their services send
// back, as pure functions over bytes. A reader ends with its result, a VoiceException (final
// text), a FormatException (an event stream that is not UTF-8) or a TypeError (a transcript
// member of another type), and shows a service's code only when it cannot reveal the key.
#pragma once

#include "core/Json.h"
#include "voice/VoiceProviderConfig.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace voiceAnswers {

// The JSON synthesis request of the config's dialect for the trimmed text.
Json speechBody(const VoiceProviderConfig& config, const QString& text);
// The JSON transcription requests; the other two dialects upload the WAV as a form.
Json mimoTranscriptionBody(const QString& asrModel, QByteArrayView wav);
Json doubaoTranscriptionBody(QByteArrayView wav);

// The body as a JSON object, else a VoiceException of "i18n.invalid_voice_service_response".
Json decode(QByteArrayView body);
// Standard-alphabet Base64 with optional padding; any other character (white space too) is a
// VoiceException of "i18n.voice_service_returned_invalid_audio".
QByteArray audioFromBase64(QByteArrayView text);

// The WAV at "choices"[0] -> "message" -> "audio" -> "data".
QByteArray mimoSpeechAudio(QByteArrayView body);

// The event stream of a synthesis, read line by line as its pieces arrive. Audio events are
// decoded and joined; an event with a failing "code" fails at once, also after audio.
class DoubaoSpeechEvents final {
public:
    explicit DoubaoSpeechEvents(QString apiKey);

    void feed(QByteArrayView piece);
    // The joined audio once the body has ended; a VoiceException when none came.
    QByteArray finish();

private:
    void readLine(QByteArrayView line);

    QString apiKey_;
    QByteArray pending_; // the start of a line whose end has not arrived yet
    QByteArray audio_;
};

// "text" of an answer when it is a text, else "" (openAi, deepseek).
QString textMember(const Json& answer);
// The first choice's "message" -> "content"; "" when absent or null, TypeError for another type.
QString mimoTranscript(const Json& answer);
// A "x-api-status-code" other than "20000000" fails; else "result" -> "text" ("" when absent,
// TypeError for another type).
QString doubaoTranscript(const std::optional<QByteArray>& statusCode, QByteArrayView body,
                         const QString& apiKey);

// A JSON value as a service code reads: a text as it is, anything else as JSON.
QString codeText(const Json& code);
// Whether a code may be shown: 1 to 64 of [A-Za-z0-9_.-] and no form of the key in it.
bool isShowableCode(const QString& code, const QString& apiKey);
// The code itself when it may be shown, else the text of "i18n.redacted".
QString shownServiceCode(const QString& code, const QString& apiKey);
// "error" -> "code" of an error body (already cut to its limit), when it may be shown.
std::optional<QString> errorCode(QByteArrayView body, const QString& apiKey);

} // namespace voiceAnswers
