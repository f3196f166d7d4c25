/*
 * Builds the JSON requests for speech services and takes audio, transcripts and error codes out of
 * their answers. Whole bodies go through decode and then down the object tree with member(), which
 * yields null at a missing step, so a reader can chain lookups and decide once at the end.
 * Streamed synthesis goes through DoubaoSpeechEvents instead, which is fed pieces and then
 * finished once. Service codes that end up in a message first pass isShowableCode, so that an
 * answer echoing the key does not put it on screen.
 */
#include "voice/VoiceAnswers.h"

#include "core/Errors.h"
#include "core/KeyRedaction.h"
#include "core/Text.h"
#include "i18n/I18n.h"
#include "voice/VoiceException.h"

namespace voiceAnswers {

namespace {

VoiceException voiceFailure(const char* key) {
    return VoiceException(T(QString::fromLatin1(key)));
}

std::string base64Of(QByteArrayView bytes) {
    // fromRawData borrows the bytes without copying them; that holds because the encoding is done
    // before this statement ends.
    const QByteArray encoded = QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64();
    return encoded.toStdString();
}

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

bool isCodeCharacter(QChar c) {
    const char16_t unit = c.unicode();
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') ||
           (unit >= u'0' && unit <= u'9') || unit == u'_' || unit == u'.' || unit == u'-';
}

// The member of an object, or null when the value is no object or has no such member.
const Json* member(const Json& value, const char* key) {
    // Tested first so that callers may pass any JSON value, such as an array element of unknown
    // type, without a lookup on a non-object.
    if (!value.is_object()) {
        return nullptr;
    }
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// A transcript member: absent or null is "", a text is itself, anything else a TypeError.
QString transcriptText(const Json* value, const char* key) {
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (!value->is_string()) {
        throw TypeError(QStringLiteral("%1 is not a text").arg(QLatin1String(key)));
    }
    return json::toQString(value->get_ref<const std::string&>());
}

bool isSuccessCode(const Json& code) {
    // The type counts as well as the value: the text "0" or a null is not a success.
    return code.is_number() && (code == 0 || code == 20000000);
}

} // namespace

Json speechBody(const VoiceProviderConfig& config, const QString& text) {
    const std::string input = json::toStd(text);
    switch (config.protocol) {
    case VoiceProtocol::openAi:
        return {{"model", json::toStd(config.ttsModel)},
                {"input", input},
                {"voice", json::toStd(config.voice)},
                {"response_format", "mp3"}};
    case VoiceProtocol::mimo:
        return {{"model", json::toStd(config.ttsModel)},
                {"messages", Json::array({{{"role", "assistant"}, {"content", input}}})},
                {"audio", {{"format", "wav"}, {"voice", json::toStd(config.voice)}}}};
    // This dialect's body names the speaker but no model, unlike the first two.
    case VoiceProtocol::doubao:
        return {{"user", {{"uid", "orvalis"}}},
                {"req_params",
                 {{"text", input},
                  {"speaker", json::toStd(config.voice)},
                  {"audio_params", {{"format", "mp3"}, {"sample_rate", 24000}}}}}};
    case VoiceProtocol::deepseek:
        return {{"text", input},
                {"voice_id", json::toStd(config.voice)},
                {"format", "pcm"},
                {"filter_markdown", true}};
    }
    // Reached only by a protocol value outside the cases above.
    return Json::object();
}

Json mimoTranscriptionBody(const QString& asrModel, QByteArrayView wav) {
    // Here the Base64 text is wrapped in a data URL, while doubaoTranscriptionBody sends it bare.
    Json audio = {{"data", "data:audio/wav;base64," + base64Of(wav)}, {"format", "wav"}};
    Json part = {{"type", "input_audio"}, {"input_audio", std::move(audio)}};
    Json message = {{"role", "user"}, {"content", Json::array({std::move(part)})}};
    return {{"model", json::toStd(asrModel)},
            {"messages", Json::array({std::move(message)})},
            {"asr_options", {{"language", "auto"}}}};
}

Json doubaoTranscriptionBody(QByteArrayView wav) {
    return {{"user", {{"uid", "orvalis"}}},
            {"audio", {{"data", base64Of(wav)}, {"format", "wav"}}},
            {"request", {{"model_name", "bigmodel"}}}};
}

Json decode(QByteArrayView body) {
    std::optional<Json> parsed = json::parse(body);
    if (!parsed || !parsed->is_object()) {
        throw voiceFailure("i18n.invalid_voice_service_response");
    }
    return std::move(*parsed);
}

QByteArray audioFromBase64(QByteArrayView text) {
    const qsizetype size = text.size();
    qsizetype padding = 0;
    // At most two trailing "=" are taken as padding. A third stays among the digits and fails the
    // character check below.
    while (padding < 2 && padding < size && text[size - padding - 1] == '=') {
        ++padding;
    }
    const qsizetype digits = size - padding;
    for (qsizetype i = 0; i < digits; ++i) {
        if (!isBase64Character(text[i])) {
            throw voiceFailure("i18n.voice_service_returned_invalid_audio");
        }
    }
    // Unpadded, a last group of one digit holds no whole byte; padded, the groups are complete.
    if (digits % 4 == 1 || (padding > 0 && size % 4 != 0)) {
        // "QUI" has 3 digits and passes, as does "QUI=" with its full 4 characters. "QQ=" is
        // refused because 3 characters are no complete group, and "QQQQQ" because its fifth digit
        // stands alone. Empty text passes and gives no bytes.
        throw voiceFailure("i18n.voice_service_returned_invalid_audio");
    }
    // By default Qt's decoder skips characters it does not know instead of failing, so the checks
    // above have to come first.
    return QByteArray::fromBase64(QByteArray::fromRawData(text.data(), size));
}

QByteArray mimoSpeechAudio(QByteArrayView body) {
    const Json answer = decode(body);
    const Json* choices = member(answer, "choices");
    if (choices != nullptr && choices->is_array() && !choices->empty()) {
        const Json* audio = member((*choices)[0], "message");
        audio = audio != nullptr ? member(*audio, "audio") : nullptr;
        const Json* data = audio != nullptr ? member(*audio, "data") : nullptr;
        // An empty text counts as no audio, so the caller gets the "no audio" failure instead of
        // an empty sound.
        if (data != nullptr && data->is_string() && !data->get_ref<const std::string&>().empty()) {
            const std::string& text = data->get_ref<const std::string&>();
            // The view points into answer, which lives until this function returns; the decoded
            // bytes are a copy of their own.
            return audioFromBase64(QByteArrayView(text.data(), qsizetype(text.size())));
        }
    }
    throw voiceFailure("i18n.voice_service_returned_no_audio");
}

DoubaoSpeechEvents::DoubaoSpeechEvents(QString apiKey)
    : apiKey_(std::move(apiKey)) {}

// Splits the stream into lines wherever the network cut it. Fed "data: {}\nda" and then "ta:
// {}\n", it reads the first line straight from the piece, keeps "da", and joins it with "ta: {}"
// at the next line end.
void DoubaoSpeechEvents::feed(QByteArrayView piece) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c != '\n' && c != '\r') {
            continue;
        }
        // CR LF gives an empty line between the two, which is skipped like any other.
        if (pending_.isEmpty()) {
            readLine(piece.sliced(start, i - start));
        } else {
            pending_.append(piece.sliced(start, i - start));
            // Emptied before readLine, which may throw, so a refused line does not stay behind as
            // the start of the next one.
            const QByteArray line = std::exchange(pending_, QByteArray());
            readLine(line);
        }
        start = i + 1;
    }
    // The rest is kept as raw bytes, since a piece may end inside a multi-byte character. Strict
    // decoding works only on whole lines, and no UTF-8 sequence contains a CR or LF byte.
    pending_.append(piece.sliced(start));
}

QByteArray DoubaoSpeechEvents::finish() {
    // The body may end without a line break, so what is still pending is read as a last line; it
    // can still add audio or throw.
    const QByteArray last = std::exchange(pending_, QByteArray());
    readLine(last);
    if (audio_.isEmpty()) {
        throw voiceFailure("i18n.voice_service_returned_no_audio");
    }
    // Moves the joined bytes out of the object, so this is the last call on it.
    return std::move(audio_);
}

void DoubaoSpeechEvents::readLine(QByteArrayView line) {
    const std::optional<QString> decoded = text::decodeUtf8Strict(line);
    if (!decoded) {
        throw FormatException(T(QStringLiteral("i18n.invalid_voice_service_response")));
    }
    if (!decoded->startsWith(QLatin1String("data:"))) {
        return;
    }
    // 5 is the length of "data:". A payload that is no JSON object, such as an end marker, is
    // skipped rather than treated as a failure.
    const std::optional<Json> event = json::parse(text::trimmed(decoded->mid(5)).toUtf8());
    if (!event || !event->is_object()) {
        return;
    }
    // Checked before the audio, so nothing from a failing event is appended. An event without a
    // code passes; one whose code is present must satisfy isSuccessCode.
    if (const Json* code = member(*event, "code"); code != nullptr && !isSuccessCode(*code)) {
        throw VoiceException(F(QStringLiteral("i18n.doubao_tts_failed"),
                               {shownServiceCode(codeText(*code), apiKey_)}));
    }
    const Json* data = member(*event, "data");
    if (data != nullptr && data->is_string() && !data->get_ref<const std::string&>().empty()) {
        const std::string& text = data->get_ref<const std::string&>();
        // Each event is decoded by itself, because its Base64 may end in padding. Joining the
        // texts first would put "=" in the middle, which audioFromBase64 refuses.
        audio_.append(audioFromBase64(QByteArrayView(text.data(), qsizetype(text.size()))));
    }
}

QString textMember(const Json& answer) {
    const Json* text = member(answer, "text");
    // More lenient than transcriptText: a value of another type reads as "" instead of raising a
    // TypeError.
    if (text == nullptr || !text->is_string()) {
        return {};
    }
    return json::toQString(text->get_ref<const std::string&>());
}

QString mimoTranscript(const Json& answer) {
    const Json* choices = member(answer, "choices");
    if (choices == nullptr || !choices->is_array() || choices->empty()) {
        return {};
    }
    const Json* message = member((*choices)[0], "message");
    return transcriptText(message != nullptr ? member(*message, "content") : nullptr, "content");
}

QString doubaoTranscript(const std::optional<QByteArray>& statusCode, QByteArrayView body,
                         const QString& apiKey) {
    // Checked before the body is decoded, so a failure is reported by its code even when the body
    // is not JSON. Without the header the body alone decides.
    if (statusCode && *statusCode != "20000000") {
        // A header value is Latin-1 on the wire; the code rule decides whether it may show.
        throw VoiceException(F(QStringLiteral("i18n.doubao_asr_failed"),
                               {shownServiceCode(QString::fromLatin1(*statusCode), apiKey)}));
    }
    const Json answer = decode(body);
    const Json* result = member(answer, "result");
    return transcriptText(result != nullptr ? member(*result, "text") : nullptr, "text");
}

QString codeText(const Json& code) {
    if (code.is_string()) {
        return json::toQString(code.get_ref<const std::string&>());
    }
    // A number 401 becomes "401". An object or array keeps its brackets, which isCodeCharacter
    // refuses, so such a code is not shown.
    return QString::fromUtf8(json::dump(code));
}

bool isShowableCode(const QString& code, const QString& apiKey) {
    if (code.isEmpty() || code.size() > 64) {
        return false;
    }
    for (const QChar c : code) {
        if (!isCodeCharacter(c)) {
            return false;
        }
    }
    // The character rule alone is not enough, since a key can consist of the same letters, digits
    // and dashes.
    return !KeyRedactor(apiKey).foundIn(code);
}

QString shownServiceCode(const QString& code, const QString& apiKey) {
    return isShowableCode(code, apiKey) ? code : T(QStringLiteral("i18n.redacted"));
}

std::optional<QString> errorCode(QByteArrayView body, const QString& apiKey) {
    // The request has already failed by the time an error body is read, so an unreadable one gives
    // no code instead of a second exception.
    const std::optional<Json> parsed = json::parse(body);
    if (!parsed) {
        return std::nullopt;
    }
    const Json* error = member(*parsed, "error");
    const Json* code = error != nullptr ? member(*error, "code") : nullptr;
    if (code == nullptr || code->is_null()) {
        return std::nullopt;
    }
    QString text = codeText(*code);
    // Unlike shownServiceCode, a code that may not be shown is left out altogether, with no
    // placeholder text.
    if (!isShowableCode(text, apiKey)) {
        return std::nullopt;
    }
    return text;
}

} // namespace voiceAnswers
