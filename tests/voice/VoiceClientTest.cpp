// The speech client against the loopback server: each dialect's request as the service sees
// it, every answer it can get, its limits, and every way a call can be cut short.
#include "voice/VoiceClient.h"

#include "i18n/I18n.h"
#include "support/Async.h"
#include "support/CodecBytes.h"
#include "support/EnglishTexts.h"
#include "support/LoopbackServer.h"
#include "support/SequenceUuids.h"
#include "support/SpeechAnswers.h"
#include "support/SpinUntil.h"
#include "support/TestStorefront.h"
#include "voice/VoiceErrors.h"
#include "voice/VoiceException.h"
#include "voice/VoiceWav.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace voiceClientTest {

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::Reply;
namespace answers = testsupport::speechAnswers;

// The key consists of letters and hyphens only, so it would pass as an error code by its
// characters. A case that puts it into an answer thus depends on the comparison with the key.
const QString serviceKey = QStringLiteral("sk-voice-fixture-key");

// How a call ended: its result, or the kind and text of its failure.
struct Outcome {
    QString kind = QStringLiteral("none"); // "none" when it succeeded
    QString message;
    QByteArray audio;
    QString text;
    // Set for an HttpException only, so a test that compares it also learns that no other type was
    // thrown.
    std::optional<http::HttpFailureKind> httpKind;
    std::optional<http::TimeoutPhase> phase;
};

// Turns the end of a call into data, so that one table can hold successes and failures. The call
// is moved into this coroutine's frame, but the outcome is a reference and must live until the
// returned task has finished.
template <typename T> QCoro::Task<> observe(QCoro::Task<T> call, Outcome& outcome) {
    try {
        T result = co_await std::move(call);
        // Synthesis yields bytes and transcription yields text. The branch is chosen at compile
        // time, and the other field stays empty.
        if constexpr (std::is_same_v<T, QByteArray>) {
            outcome.audio = std::move(result);
        } else {
            outcome.text = std::move(result);
        }
    } catch (const VoiceException& e) {
        outcome.kind = QStringLiteral("VoiceException");
        outcome.message = e.message();
    } catch (const http::HttpException& e) {
        outcome.kind = QStringLiteral("HttpException");
        outcome.message = e.message();
        outcome.httpKind = e.kind();
        outcome.phase = e.phase();
    } catch (const FormatException& e) {
        outcome.kind = QStringLiteral("FormatException");
        outcome.message = e.message();
    } catch (const TypeError& e) {
        outcome.kind = QStringLiteral("TypeError");
        outcome.message = e.message();
    } catch (...) {
        // An unexpected type ends as "other" and fails the comparison of kinds in its own case,
        // instead of leaving the test midway.
        outcome.kind = QStringLiteral("other");
    }
}

QString text(const char* key) {
    return T(QString::fromLatin1(key));
}

// One part of a recorded multipart body.
struct FormPart {
    // The values come without their header names. The data is the raw content, without the line
    // break that precedes the next delimiter.
    QByteArray disposition;
    QByteArray contentType;
    QByteArray data;
};

// Cuts the body at its delimiters and keeps the parts in the order in which they were sent. A
// missing boundary is reported as a failure and gives no parts.
QList<FormPart> formParts(const RecordedRequest& request) {
    // The boundary may stand in quotes or not. The captured text ends at a quote or a semicolon,
    // so later parameters are not taken in.
    static const QRegularExpression boundaryPattern(QStringLiteral("boundary=\"?([^\";]+)"));
    const auto match = boundaryPattern.match(QString::fromLatin1(request.header("content-type")));
    if (!match.hasMatch()) {
        ADD_FAILURE() << "no multipart boundary";
        return {};
    }
    const QByteArray delimiter = "--" + match.captured(1).toLatin1();
    QList<FormPart> parts;
    qsizetype at = request.body.indexOf(delimiter);
    while (at >= 0) {
        const qsizetype start = at + delimiter.size();
        // Two hyphens after the delimiter mark the end of the whole body.
        if (request.body.mid(start, 2) == "--") {
            break;
        }
        // The line break before a delimiter belongs to the delimiter. Searching for both together
        // keeps it out of the data, so an uploaded WAV can be compared byte by byte.
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, start);
        // Skips the two bytes of the line break after the delimiter. With start 40 and next 140
        // the part is the 98 bytes from 42 to 139.
        const QByteArray part = request.body.mid(start + 2, next - start - 2);
        // Only the first blank line separates headers from content; audio bytes may happen to hold
        // the same four bytes later.
        const qsizetype split = part.indexOf("\r\n\r\n");
        FormPart parsed;
        for (const QByteArray& line : part.left(split).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            // Header names are matched in lower case, but the value is cut from the original line
            // and keeps its case. The cuts of 20 and 13 are the lengths of the two names with
            // their colons.
            if (trimmed.toLower().startsWith("content-disposition:")) {
                parsed.disposition = trimmed.mid(20).trimmed();
            } else if (trimmed.toLower().startsWith("content-type:")) {
                parsed.contentType = trimmed.mid(13).trimmed();
            }
        }
        parsed.data = part.mid(split + 4);
        parts.append(parsed);
        // Moves past the line break, so that `at` points at a delimiter again as the loop expects.
        // Without a next delimiter it becomes -1 and ends the loop.
        at = next < 0 ? -1 : next + 2;
    }
    return parts;
}

// Each test queues replies at the loopback server, builds a client with client() and looks at what
// the server recorded. The time-outs are plain fields, which a test must change before it builds
// the client.
class VoiceClientTest : public ::testing::Test {
protected:
    // The base URL ends in /v1, so the expected paths start with it. The models and the voice are
    // the values that the expected bodies and headers repeat.
    VoiceProviderConfig service(VoiceProtocol protocol, const LoopbackServer& at) const {
        VoiceProviderConfig config;
        config.id = QStringLiteral("v1");
        config.name = QStringLiteral("Speech");
        config.protocol = protocol;
        config.baseUrl = QString::fromLatin1(at.url("/v1"));
        config.asrModel = QStringLiteral("asr-1");
        config.ttsModel = QStringLiteral("tts-1");
        config.voice = QStringLiteral("alloy");
        return config;
    }
    VoiceClientOptions options() {
        VoiceClientOptions options{.storefront = storefront.policy};
        // Lets the client accept the certificate of the loopback server, without which the HTTPS
        // cases could not connect.
        options.http.caCertificatesPem = LoopbackServer::caCertificatePem();
        // Makes request ids predictable: the first one drawn ends in 1. The pointer refers to the
        // fixture, which outlives the clients made in a test.
        options.uuids = &uuids;
        options.headTimeoutMs = headTimeoutMs;
        options.chunkTimeoutMs = chunkTimeoutMs;
        return options;
    }
    std::unique_ptr<VoiceClient> client(VoiceProviderConfig config, QString key = serviceKey) {
        return std::make_unique<VoiceClient>(std::move(config), std::move(key), options());
    }
    std::unique_ptr<VoiceClient> client(VoiceProtocol protocol, QString key = serviceKey) {
        return client(service(protocol, server), std::move(key));
    }
    // Runs one call to its end and closes the client. A second call on the same client would fail
    // as closed, so each case builds its own.
    Outcome synthesize(VoiceClient& voice, const QString& input) {
        Outcome outcome;
        await(observe(voice.synthesize(input), outcome));
        voice.close();
        return outcome;
    }
    Outcome transcribe(VoiceClient& voice, const QByteArray& wav) {
        Outcome outcome;
        await(observe(voice.transcribe(wav), outcome));
        voice.close();
        return outcome;
    }
    // The spoken sentence where espeak-ng and sox are installed, else a tone.
    static QByteArray sentenceWav() {
        const QByteArray spoken = answers::spokenSentenceWav();
        const bool tools = !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() &&
                           !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty();
        // The spoken WAV may be missing only if a tool is missing. A generator that fails with
        // both tools installed is thus reported, not hidden by the tone.
        EXPECT_EQ(spoken.isEmpty(), !tools);
        return spoken.isEmpty() ? pcm16VoiceWav(answers::tonePcm(16000)) : spoken;
    }

    EnglishTexts texts;
    TestStorefront storefront;
    SequenceUuids uuids;
    LoopbackServer server;
    // Long enough for ordinary cases to end by their answer, not by a time-out. The test of stalls
    // lowers both values.
    int headTimeoutMs = 65'000;
    int chunkTimeoutMs = 65'000;
};

// Marks an expected body. It is compared byte for byte, so the order of the keys and the absence
// of blanks are part of the expectation.
QByteArray jsonRequest(const char* text) {
    return QByteArray(text);
}

TEST_F(VoiceClientTest, EachDialectSendsItsSynthesisRequestAndReadsItsAudio) {
    // The audio differs by dialect: mimo's WAV comes back unchanged, deepseek's bare samples get a
    // WAV header, and doubao's two parts are joined in order. The second doubao part is no MP3,
    // which shows that the client joins bytes without looking into them.
    const QByteArray wav = pcm16VoiceWav(answers::tonePcm(2400), 24000);
    const QByteArray pcm = answers::tonePcm(1200);
    const QByteArray firstPart = answers::mp3Audio();
    const QByteArray secondPart = answers::tonePcm(700);
    struct Case {
        VoiceProtocol protocol;
        Reply reply;
        QByteArray path;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray audio;
    } cases[] = {
        {VoiceProtocol::openAi,
         answers::openAiSpeech(answers::mp3Audio()),
         "/v1/audio/speech",
         jsonRequest(
             R"({"model":"tts-1","input":"Hello there","voice":"alloy","response_format":"mp3"})"),
         {{"authorization", "Bearer " + serviceKey.toUtf8()}},
         answers::mp3Audio()},
        {VoiceProtocol::mimo,
         answers::mimoSpeech(wav),
         "/v1/chat/completions",
         jsonRequest(
             R"({"model":"tts-1","messages":[{"role":"assistant","content":"Hello there"}],)"
             R"("audio":{"format":"wav","voice":"alloy"}})"),
         {{"authorization", "Bearer " + serviceKey.toUtf8()}},
         wav},
        {VoiceProtocol::doubao,
         answers::doubaoSpeech({firstPart, secondPart}),
         "/v1/api/v3/tts/unidirectional/sse",
         jsonRequest(R"({"user":{"uid":"orvalis"},"req_params":{"text":"Hello there",)"
                     R"("speaker":"alloy","audio_params":{"format":"mp3","sample_rate":24000}}})"),
         {{"x-api-key", serviceKey.toUtf8()},
          {"x-api-resource-id", "tts-1"},
          {"x-api-request-id", "00000000-0000-4000-8000-000000000001"}},
         firstPart + secondPart},
        {VoiceProtocol::deepseek,
         answers::deepseekSpeech(pcm),
         "/v1/tools/tts",
         jsonRequest(
             R"({"text":"Hello there","voice_id":"alloy","format":"pcm","filter_markdown":true})"),
         {{"authorization", "Bearer " + serviceKey.toUtf8()}},
         pcm16VoiceWav(pcm, 24000)},
    };
    LoopbackServer tls(LoopbackServer::Https);
    for (Case& c : cases) {
        SCOPED_TRACE(voiceProtocol::name(c.protocol).toStdString());
        tls.enqueue(c.reply);
        // The server keeps the requests of earlier cases, so a single new one is told by the
        // growth of the list.
        const qsizetype before = tls.requests().size();
        auto voice = client(service(c.protocol, tls));
        // The blanks and the line break around the text must not reach the service: the expected
        // bodies hold "Hello there".
        const Outcome outcome = synthesize(*voice, QStringLiteral("  Hello there\n"));
        EXPECT_EQ(outcome.kind, "none") << outcome.message.toStdString();
        EXPECT_EQ(outcome.audio, c.audio);
        ASSERT_EQ(tls.requests().size(), before + 1);
        const RecordedRequest request = tls.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path(), c.path);
        EXPECT_EQ(request.header("content-type"), "application/json");
        // For doubao the expected request id ends in 1 although two cases ran before it. That
        // holds only because openAi and mimo draw no id.
        EXPECT_EQ(request.body, c.body);
        for (const auto& [name, value] : c.headers) {
            EXPECT_EQ(request.header(name), value) << name.toStdString();
        }
        // The key travels in one header only: doubao has its own, the other dialects use the
        // bearer form. A key in the wrong header fails here.
        EXPECT_EQ(request.hasHeader("x-api-key"), c.protocol == VoiceProtocol::doubao);
        EXPECT_EQ(request.hasHeader("authorization"), c.protocol != VoiceProtocol::doubao);
        if (c.protocol == VoiceProtocol::doubao) {
            EXPECT_TRUE(isLowerCaseUuidV4(QString::fromLatin1(request.header("x-api-request-id"))));
        }
    }
}

TEST_F(VoiceClientTest, EachDialectUploadsTheRecordingAndReadsItsTranscript) {
    const QByteArray wav = sentenceWav();
    // The JSON dialects carry the recording as Base64 inside the body, so their whole expected
    // text depends on this value.
    const std::string base64 = wav.toBase64().toStdString();
    struct Case {
        VoiceProtocol protocol;
        Reply reply;
        QByteArray path;
        QByteArray jsonBody;          // empty: a multipart upload
        QList<QByteArray> formFields; // the parts' dispositions in order
        QList<QPair<QByteArray, QByteArray>> headers;
    } cases[] = {
        {VoiceProtocol::openAi,
         answers::openAiTranscript(QStringLiteral(" The quick fox. ")),
         "/v1/audio/transcriptions",
         {},
         {R"(form-data; name="model")", R"(form-data; name="file"; filename="speech.wav")"},
         {{"authorization", "Bearer " + serviceKey.toUtf8()}}},
        {VoiceProtocol::mimo,
         answers::mimoTranscript(QStringLiteral("The quick fox.")),
         "/v1/chat/completions",
         QByteArray::fromStdString(
             R"({"model":"asr-1","messages":[{"role":"user","content":[{"type":"input_audio",)"
             R"("input_audio":{"data":"data:audio/wav;base64,)" +
             base64 + R"(","format":"wav"}}]}],"asr_options":{"language":"auto"}})"),
         {},
         {{"authorization", "Bearer " + serviceKey.toUtf8()}}},
        {VoiceProtocol::doubao,
         answers::doubaoTranscript(QStringLiteral("The quick fox.")),
         "/v1/api/v3/auc/bigmodel/recognize/flash",
         QByteArray::fromStdString(R"({"user":{"uid":"orvalis"},"audio":{"data":")" + base64 +
                                   R"(","format":"wav"},"request":{"model_name":"bigmodel"}})"),
         {},
         {{"x-api-key", serviceKey.toUtf8()},
          {"x-api-resource-id", "asr-1"},
          {"x-api-request-id", "00000000-0000-4000-8000-000000000001"},
          {"x-api-sequence", "-1"}}},
        {VoiceProtocol::deepseek,
         answers::deepseekTranscript(QStringLiteral("The quick fox.")),
         "/v1/tools/asr",
         {},
         {R"(form-data; name="file"; filename="speech.wav")"},
         {{"authorization", "Bearer " + serviceKey.toUtf8()}}},
    };
    LoopbackServer tls(LoopbackServer::Https);
    for (Case& c : cases) {
        SCOPED_TRACE(voiceProtocol::name(c.protocol).toStdString());
        tls.enqueue(c.reply);
        auto voice = client(service(c.protocol, tls));
        const Outcome outcome = transcribe(*voice, wav);
        EXPECT_EQ(outcome.kind, "none") << outcome.message.toStdString();
        // The openAi answer has a blank on either side of the sentence, so equal texts also show
        // that the transcript is trimmed.
        EXPECT_EQ(outcome.text, QStringLiteral("The quick fox."));
        ASSERT_FALSE(tls.requests().isEmpty());
        const RecordedRequest request = tls.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path(), c.path);
        for (const auto& [name, value] : c.headers) {
            EXPECT_EQ(request.header(name), value) << name.toStdString();
        }
        // A JSON case ends here, since its body was compared whole. The rest is for the multipart
        // uploads.
        if (!c.jsonBody.isEmpty()) {
            EXPECT_EQ(request.header("content-type"), "application/json");
            EXPECT_EQ(request.body, c.jsonBody);
            continue;
        }
        const QList<FormPart> parts = formParts(request);
        ASSERT_EQ(parts.size(), c.formFields.size());
        for (qsizetype i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].disposition, c.formFields[i]);
        }
        // openAi sends the model as a field before the file. deepseek sends the file alone, so a
        // count of two identifies openAi.
        if (parts.size() == 2) {
            EXPECT_EQ(parts[0].data, "asr-1");
        }
        EXPECT_EQ(parts.back().contentType, "audio/wav");
        // The file part holds the WAV itself, not its Base64 form.
        EXPECT_EQ(parts.back().data, wav);
    }
}

TEST_F(VoiceClientTest, AnErrorStatusNamesItsMeaningAndShowsOnlyASafeCode) {
    const QString plainKey = QStringLiteral("plainkey42");
    const QString urlKey = QStringLiteral("sk>>>?"); // its URL-safe Base64 is "c2s-Pj4_"
    // The same key in the other alphabet. A code may echo the key in this form as well, and it has
    // to be recognised there too.
    const QByteArray urlForm =
        urlKey.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Inserts the code as raw JSON, so a case can pass a quoted text, a number, null or an object.
    const auto codeBody = [](const QByteArray& code) {
        return QByteArray(R"({"error":{"code":)") + code + "}}";
    };
    // The long message pushes the code beyond the first 4,096 bytes, where it is no longer found
    // although the body as a whole is valid.
    QByteArray longBody =
        R"({"error":{"message":")" + QByteArray(4200, 'x') + R"(","code":"late_code"}})";
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString key;
        const char* statusKey;
        // The code that the message should show. Absent means that the message has none, even if
        // the body holds one.
        std::optional<QString> code;
    } cases[] = {
        {"401 with a code", 401, codeBody(R"("invalid_api_key")"), serviceKey,
         "i18n.voice_error_auth", QStringLiteral("invalid_api_key")},
        {"403 without a code", 403, R"({"error":{"message":"no"}})", serviceKey,
         "i18n.voice_error_auth", std::nullopt},
        {"429", 429, codeBody(R"("rate.limit-1")"), serviceKey, "i18n.voice_error_rate_limit",
         QStringLiteral("rate.limit-1")},
        {"500 numeric code", 500, codeBody("1234"), serviceKey, "i18n.voice_error_server",
         QStringLiteral("1234")},
        {"503 text body", 503, "upstream down", serviceKey, "i18n.voice_error_server",
         std::nullopt},
        {"400", 400, codeBody(R"("bad")"), serviceKey, "i18n.voice_error_request",
         QStringLiteral("bad")},
        {"404", 404, "{}", serviceKey, "i18n.voice_error_request", std::nullopt},
        {"422 null code", 422, codeBody("null"), serviceKey, "i18n.voice_error_request",
         std::nullopt},
        {"418", 418, codeBody(R"("teapot")"), serviceKey, "i18n.voice_error_generic",
         QStringLiteral("teapot")},
        {"code object", 400, codeBody(R"({"a":1})"), serviceKey, "i18n.voice_error_request",
         std::nullopt},
        {"code with a space", 401, codeBody(R"("bad key")"), serviceKey, "i18n.voice_error_auth",
         std::nullopt},
        {"64 characters", 401, codeBody('"' + QByteArray(64, 'c') + '"'), serviceKey,
         "i18n.voice_error_auth", QString(64, u'c')},
        {"65 characters", 401, codeBody('"' + QByteArray(65, 'c') + '"'), serviceKey,
         "i18n.voice_error_auth", std::nullopt},
        {"the key", 401, codeBody(R"("x_plainkey42")"), plainKey, "i18n.voice_error_auth",
         std::nullopt},
        {"the key's Base64", 401, codeBody('"' + plainKey.toUtf8().toBase64() + '"'), plainKey,
         "i18n.voice_error_auth", std::nullopt},
        {"the key's URL Base64", 401, codeBody('"' + urlForm + '"'), urlKey,
         "i18n.voice_error_auth", std::nullopt},
        {"code past 4,096 bytes", 401, longBody, serviceKey, "i18n.voice_error_auth", std::nullopt},
    };
    // Makes sure that the URL form really differs from ordinary Base64. Without one of these
    // characters both forms would be the same and the case would prove nothing new.
    ASSERT_TRUE(urlForm.contains('-') || urlForm.contains('_'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(Reply::json(c.status, c.body));
        auto voice = client(VoiceProtocol::openAi, c.key);
        const Outcome outcome = synthesize(*voice, QStringLiteral("Hi"));
        // A code shows only if it is a plain word of at most 64 characters or a number: 64 letters
        // pass, while 65, a blank or an object drop it. "x_plainkey42" fits that form but contains
        // the key, so it is dropped as well.
        const QString codeText =
            c.code ? F(QStringLiteral("i18n.voice_http_failed_code"), {*c.code}) : QString();
        EXPECT_EQ(outcome.kind, "VoiceException");
        EXPECT_EQ(outcome.message, F(QStringLiteral("i18n.voice_http_failed"),
                                     {text("i18n.voice_operation_speech"),
                                      QString::number(c.status), text(c.statusKey), codeText}));
        // Looks at the whole message, since the key could also slip in by way of another part.
        EXPECT_FALSE(outcome.message.contains(c.key));
    }
}

TEST_F(VoiceClientTest, ARedirectIsNotFollowedAndNamesTheOperation) {
    // The target is on the same server, so a client that followed it would show up as a second
    // request.
    server.enqueue(Reply::redirect(302, server.url("/elsewhere")));
    auto voice = client(VoiceProtocol::deepseek);
    const Outcome outcome = transcribe(*voice, pcm16VoiceWav(answers::tonePcm(1600)));
    EXPECT_EQ(outcome.message, F(QStringLiteral("i18n.voice_http_failed"),
                                 {text("i18n.voice_operation_transcription"), "302",
                                  text("i18n.voice_error_redirect"), QString()}));
    EXPECT_EQ(server.requests().size(), 1);
}

// A WAV whose header declares `declaredMs` of 16 kHz audio of which `cut` bytes are missing.
QByteArray wavOfMs(qint64 ms, int sampleRate = 16000) {
    // Multiplies before dividing, so no part of a sample is lost. At 16 kHz a millisecond takes 32
    // bytes: 120,000 ms are 3,840,000 bytes and 120,001 ms are 3,840,032. Both stay far below 8
    // MiB, so only the duration can decide.
    return pcm16VoiceWav(QByteArray(qsizetype(ms * sampleRate / 1000 * 2), '\0'), sampleRate);
}

TEST_F(VoiceClientTest, LimitsRefuseBeforeAnyConnection) {
    // One code point but two UTF-16 units. 1,800 of them are 3,600 units and still pass, which
    // shows that the limit counts code points.
    const QString astral = QString::fromUcs4(U"\U0001F600");
    const QByteArray valid = pcm16VoiceWav(answers::tonePcm(1600));
    QByteArray cutData = valid;
    // The header still announces the full length, so ten bytes of the data chunk are missing.
    cutData.chop(10);
    // The WAV header takes 44 bytes, which makes the file exactly 8 MiB. At 48 kHz that is about
    // 87 seconds, below the limit of 120, so the size alone decides the deepseek cases.
    QByteArray eightMiB = pcm16VoiceWav(QByteArray(8 * 1024 * 1024 - 44, '\0'), 48000);
    QByteArray twelveMiB = pcm16VoiceWav(QByteArray(12 * 1024 * 1024 - 44, '\0'), 48000);
    QByteArray notRiff = valid;
    notRiff.replace(0, 4, "RIFX");
    struct Case {
        const char* name;
        VoiceProtocol protocol;
        // The call is stored as a function, so that speech and transcription cases can share one
        // table and start only once their client exists.
        std::function<QCoro::Task<>(VoiceClient&, Outcome&)> call;
        const char* failure; // nullptr: the call reaches the service
        QString key = serviceKey;
    };
    // The text is captured by value because the table runs the call after this function has
    // returned.
    const auto speak = [](QString input) {
        return [input](VoiceClient& v, Outcome& o) { return observe(v.synthesize(input), o); };
    };
    const auto hear = [](QByteArray wav) {
        return [wav](VoiceClient& v, Outcome& o) { return observe(v.transcribe(wav), o); };
    };
    const Case cases[] = {
        {"1,800 astral code points", VoiceProtocol::openAi, speak(astral.repeated(1800)), nullptr},
        {"1,801 astral code points", VoiceProtocol::openAi, speak(astral.repeated(1801)),
         "i18n.message_too_long_choose_shorter"},
        {"blanks only", VoiceProtocol::openAi, speak(QStringLiteral(" \t\n\u3000\uFEFF")),
         "i18n.no_text_to_read_aloud"},
        {"a key of blanks", VoiceProtocol::openAi, speak(QStringLiteral("Hi")),
         "i18n.voice_service_api_key", QStringLiteral("  \t")},
        {"a key of blanks, transcribing", VoiceProtocol::mimo, hear(valid),
         "i18n.voice_service_api_key", QStringLiteral(" ")},
        {"no bytes", VoiceProtocol::openAi, hear(QByteArray()),
         "i18n.recording_empty_or_too_large"},
        {"12 MiB", VoiceProtocol::openAi, hear(twelveMiB), nullptr},
        {"12 MiB and one byte", VoiceProtocol::openAi, hear(twelveMiB + '\0'),
         "i18n.recording_empty_or_too_large"},
        {"cut in its data chunk", VoiceProtocol::openAi, hear(cutData),
         "i18n.recording_contains_no_valid_audio"},
        {"not RIFF", VoiceProtocol::doubao, hear(notRiff),
         "i18n.recording_contains_no_valid_audio"},
        {"no audio in the data chunk", VoiceProtocol::openAi,
         hear(valid.left(40) + QByteArray(4, '\0')), "i18n.recording_contains_no_valid_audio"},
        {"deepseek 120,000 ms", VoiceProtocol::deepseek, hear(wavOfMs(120'000)), nullptr},
        {"deepseek 120,001 ms", VoiceProtocol::deepseek, hear(wavOfMs(120'001)),
         "i18n.deepseek_recording_limit"},
        {"deepseek 8 MiB", VoiceProtocol::deepseek, hear(eightMiB), nullptr},
        {"deepseek 8 MiB and one byte", VoiceProtocol::deepseek, hear(eightMiB + '\0'),
         "i18n.deepseek_recording_limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case queues the same reply, also the refused ones, which leave theirs unused. As
        // the replies are equal, it does not matter which one a later case receives.
        server.enqueue(Reply::json(200, R"({"text":"ok"})"));
        const int before = server.connectionCount();
        auto voice = client(c.protocol, c.key);
        Outcome outcome;
        await(c.call(*voice, outcome));
        voice->close();
        // For an accepted input only the new connection counts. The reply is the same for all
        // dialects and need not suit the call, so the outcome is not compared.
        if (c.failure == nullptr) {
            EXPECT_EQ(server.connectionCount(), before + 1);
            continue;
        }
        EXPECT_EQ(outcome.kind, "VoiceException");
        EXPECT_EQ(outcome.message, text(c.failure));
        // An unchanged count shows that the refusal came before anything was sent, the recording
        // and the key included.
        EXPECT_EQ(server.connectionCount(), before);
    }
}

// A doubao event of audio bytes or of a code, as one "data:" line.
QByteArray doubaoEvent(const QByteArray& code, const QByteArray& audio = {}) {
    // The code goes in as raw JSON, so a test can send the number 0 or the text "0". Without audio
    // the data field is an empty string.
    return "data: {\"code\":" + code + ",\"data\":\"" + audio.toBase64() + "\"}\n";
}

TEST_F(VoiceClientTest, EveryUnusableAnswerEndsWithItsOwnFailure) {
    const QByteArray audio = answers::mp3Audio();
    // The two helpers differ in the kind of reply, plain text or JSON. A doubao stream and a bare
    // body use the first one.
    const auto body = [](QByteArray bytes) { return Reply::text(200, std::move(bytes)); };
    const auto mimo = [](QByteArray json) { return Reply::json(200, std::move(json)); };
    struct Case {
        const char* name;
        VoiceProtocol protocol;
        Reply reply;
        QString kind;
        QString message; // empty: any
    } cases[] = {
        {"openAi empty body", VoiceProtocol::openAi, body({}), "VoiceException",
         text("i18n.voice_service_returned_no_audio")},
        {"doubao code after audio", VoiceProtocol::doubao,
         body(doubaoEvent("0", audio) + doubaoEvent("45000001")), "VoiceException",
         F(QStringLiteral("i18n.doubao_tts_failed"), {QStringLiteral("45000001")})},
        {"doubao code as the text 0", VoiceProtocol::doubao, body(doubaoEvent("\"0\"", audio)),
         "VoiceException", F(QStringLiteral("i18n.doubao_tts_failed"), {QStringLiteral("0")})},
        {"doubao code holding the key", VoiceProtocol::doubao,
         body(doubaoEvent('"' + serviceKey.toUtf8() + '"')), "VoiceException",
         F(QStringLiteral("i18n.doubao_tts_failed"), {text("i18n.redacted")})},
        {"doubao invalid Base64", VoiceProtocol::doubao,
         body("data: {\"code\":0,\"data\":\"AAA A\"}\n"), "VoiceException",
         text("i18n.voice_service_returned_invalid_audio")},
        {"doubao only the final event", VoiceProtocol::doubao, body(doubaoEvent("20000000")),
         "VoiceException", text("i18n.voice_service_returned_no_audio")},
        {"doubao not UTF-8",
         VoiceProtocol::doubao,
         body(doubaoEvent("0", audio) + "data: \xff\xfe\n"),
         "FormatException",
         {}},
        {"mimo invalid Base64", VoiceProtocol::mimo,
         mimo(R"({"choices":[{"message":{"audio":{"data":"!!!!"}}}]})"), "VoiceException",
         text("i18n.voice_service_returned_invalid_audio")},
        {"mimo without choices", VoiceProtocol::mimo, mimo(R"({"id":"x"})"), "VoiceException",
         text("i18n.voice_service_returned_no_audio")},
        {"mimo empty data", VoiceProtocol::mimo,
         mimo(R"({"choices":[{"message":{"audio":{"data":""}}}]})"), "VoiceException",
         text("i18n.voice_service_returned_no_audio")},
        {"mimo audio as a text", VoiceProtocol::mimo,
         mimo(R"({"choices":[{"message":{"audio":"UklGRg=="}}]})"), "VoiceException",
         text("i18n.voice_service_returned_no_audio")},
        {"mimo no JSON", VoiceProtocol::mimo, body("<html>"), "VoiceException",
         text("i18n.invalid_voice_service_response")},
        {"deepseek 0 bytes", VoiceProtocol::deepseek, body({}), "VoiceException",
         text("i18n.voice_service_returned_no_audio")},
        {"deepseek 3 bytes", VoiceProtocol::deepseek, body("abc"), "VoiceException",
         text("i18n.voice_service_returned_invalid_audio")},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        auto voice = client(c.protocol);
        // Audio already received does not save a call: a doubao code after a good event still
        // fails it. The number 0 means success there but the text "0" does not, and a lone final
        // event counts as no audio. Three bytes from deepseek are refused because a 16-bit sample
        // takes two.
        const Outcome outcome = synthesize(*voice, QStringLiteral("Hi"));
        EXPECT_EQ(outcome.kind, c.kind);
        // The text of a FormatException is left open, so for it only the kind is checked.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(outcome.message, c.message);
        }
    }
}

TEST_F(VoiceClientTest, DeepseekPcmBecomesAWavAt24kHz) {
    server.enqueue(answers::deepseekSpeech(answers::tonePcm(24'000)));
    auto voice = client(VoiceProtocol::deepseek);
    const Outcome outcome = synthesize(*voice, QStringLiteral("Hi"));
    // 24,000 samples of two bytes are 48,000 bytes, and the header adds 44. At 24,000 samples a
    // second this plays for 1,000 ms. The size is asserted first, as the facts below are read from
    // these bytes.
    ASSERT_EQ(outcome.audio.size(), 48'044);
    const Json facts = voiceWavDiagnostics(outcome.audio);
    EXPECT_EQ(facts["sample_rate_hz"], 24000);
    EXPECT_EQ(facts["duration_ms"], 1000);
}

TEST_F(VoiceClientTest, UnusableTranscriptsEndWithTheirOwnFailure) {
    const QByteArray wav = pcm16VoiceWav(answers::tonePcm(1600));
    struct Case {
        const char* name;
        VoiceProtocol protocol;
        Reply reply;
        QString kind;
        QString message; // empty: any
        // Empty unless a case expects success, so the failing cases also check that no text was
        // passed on.
        QString transcript = {};
    } cases[] = {
        {"mimo content 5",
         VoiceProtocol::mimo,
         Reply::json(200, R"({"choices":[{"message":{"content":5}}]})"),
         "TypeError",
         {}},
        {"mimo null content", VoiceProtocol::mimo,
         Reply::json(200, R"({"choices":[{"message":{"content":null}}]})"), "VoiceException",
         text("i18n.no_usable_speech_was_detected")},
        {"doubao text 5",
         VoiceProtocol::doubao,
         Reply::json(200, R"({"result":{"text":5}})"),
         "TypeError",
         {}},
        {"control characters only", VoiceProtocol::openAi,
         answers::openAiTranscript(QStringLiteral("\u0001\u0002 \u001f")), "VoiceException",
         text("i18n.no_usable_speech_was_detected")},
        {"too long", VoiceProtocol::deepseek, answers::deepseekTranscript(QString(5001, u'a')),
         "VoiceException", text("i18n.transcript_too_long_record_shorter")},
        {"openAi text of another type", VoiceProtocol::openAi,
         Reply::json(200, R"({"text":["a"]})"), "VoiceException",
         text("i18n.no_usable_speech_was_detected")},
        {"doubao failing status", VoiceProtocol::doubao,
         answers::doubaoTranscript(QStringLiteral("words"), "45000001"), "VoiceException",
         F(QStringLiteral("i18n.doubao_asr_failed"), {QStringLiteral("45000001")})},
        {"doubao status holding a space", VoiceProtocol::doubao,
         answers::doubaoTranscript(QStringLiteral("words"), "4 5"), "VoiceException",
         F(QStringLiteral("i18n.doubao_asr_failed"), {text("i18n.redacted")})},
        {"doubao without a status",
         VoiceProtocol::doubao,
         answers::doubaoTranscript(QStringLiteral("words"), {}),
         "none",
         {},
         QStringLiteral("words")},
        {"openAi no JSON", VoiceProtocol::openAi, Reply::text(200, "words"), "VoiceException",
         text("i18n.invalid_voice_service_response")},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        auto voice = client(c.protocol);
        // The dialects differ on a wrong type: a number ends as a TypeError for mimo and doubao,
        // while an array from openAi counts as no speech, like a null from mimo. Text made of
        // control characters and blanks has nothing left to use. A doubao answer without a status
        // is accepted, and a status with a blank is shown as redacted.
        const Outcome outcome = transcribe(*voice, wav);
        EXPECT_EQ(outcome.kind, c.kind) << outcome.message.toStdString();
        if (!c.message.isEmpty()) {
            EXPECT_EQ(outcome.message, c.message);
        }
        EXPECT_EQ(outcome.text, c.transcript);
    }
}

TEST_F(VoiceClientTest, ASuccessBodyPastItsCapIsRefusedWithoutReadingTheRest) {
    const qint64 cap = VoiceClient::speechBodyCap(VoiceProtocol::openAi);
    // The reply announces one MiB more than the cap, sends cap / 1024 pieces of 1,024 bytes and
    // one more byte, and then stalls. A client that waited for the rest would hang until its
    // time-out.
    server.enqueue(Reply()
                       .header("content-type", "audio/mpeg")
                       .contentLength(cap + 1024 * 1024)
                       .repeat(QByteArray(1024, 'a'), cap / 1024)
                       .body("b")
                       .stall());
    auto voice = client(VoiceProtocol::openAi);
    const Outcome outcome = synthesize(*voice, QStringLiteral("Hi"));
    EXPECT_EQ(outcome.message, text("i18n.voice_service_response_is_too"));
    // The server notices that the client left during the stall, so the connection was dropped and
    // not kept open for the remaining bytes.
    EXPECT_TRUE(spinUntil([&] { return server.peersLeftDuringStall() == 1; }));
}

// How a test cuts a running call short.
enum class Cut { close, destroy, block };

TEST_F(VoiceClientTest, ACallCutShortFailsAsAClosedRequestAndTheServerSeesTheClientLeave) {
    struct Case {
        const char* name;
        Reply reply;
        Cut cut;
    } cases[] = {
        {"close while the head waits", Reply().stall(), Cut::close},
        {"close while the body streams", Reply().sendHead().body("ID3").stall(), Cut::close},
        {"destroyed while the head waits", Reply().stall(), Cut::destroy},
        {"destroyed while the body streams", Reply().sendHead().body("ID3").stall(), Cut::destroy},
        {"the regional rule starts to block", Reply().sendHead().body("ID3").stall(), Cut::block},
    };
    // Counts the finished cases. The server's counters run on across the table, so each case waits
    // for one more than before.
    int left = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        VoiceProviderConfig config = service(VoiceProtocol::openAi, server);
        // The vendor prefix ties the call to the provider that the regional rule can block, as the
        // base URL is only the loopback server. The last case needs it; the others run with it
        // too.
        config.ttsModel = QStringLiteral("openai/tts-1");
        auto voice = client(config);
        Outcome outcome;
        // A QCoro task starts running when it is created, so the request is under way before
        // anything awaits it.
        QCoro::Task<> call = observe(voice->synthesize(QStringLiteral("Hi")), outcome);
        // Waits until the server has reached its stall, so that the cut hits the waiting head or
        // the streaming body and not an earlier moment.
        ASSERT_TRUE(spinUntil([&] { return server.stallsBegun() > left; }));
        switch (c.cut) {
        case Cut::close:
            voice->close();
            // A second close must have no effect.
            voice->close();
            break;
        case Cut::destroy:
            // The client goes away while its own call is still suspended. The call has to end by
            // itself, without touching the destroyed client.
            voice.reset();
            break;
        case Cut::block:
            // The rule changes during the call, so the check before the connection has already
            // passed and the running request must be ended.
            storefront.restrictVendor();
            break;
        }
        await(std::move(call));
        // The three ways to cut a call end alike for the caller: as a closed request, not as a
        // time-out or a voice failure.
        EXPECT_EQ(outcome.kind, "HttpException");
        EXPECT_EQ(outcome.httpKind, http::HttpFailureKind::Closed);
        EXPECT_TRUE(spinUntil([&] { return server.peersLeftDuringStall() == left + 1; }));
        ++left;
        // A destroyed client has nothing left to ask. The others count as closed, also after the
        // block, and a further call fails at once, though no reply is queued for it.
        if (voice) {
            EXPECT_TRUE(voice->isClosed());
            Outcome again;
            await(observe(voice->synthesize(QStringLiteral("Hi")), again));
            EXPECT_EQ(again.httpKind, http::HttpFailureKind::Closed);
        }
        // Clears the platform again, so that the next case does not start with what this one left
        // behind.
        storefront.platform.reset();
    }
}

TEST_F(VoiceClientTest, CloseWhileThePhonesRegionalRefreshIsPendingFailsTheCallAtOnce) {
    storefront.platform.emplace(PlatformKind::iOS);
    // The handler stores the reply function instead of calling it. The refresh therefore stays
    // pending for as long as the test wants.
    BinaryMessenger::Reply heldReply;
    storefront.messenger.hostHandlers[StorefrontPolicy::channelName] =
        [&](const QByteArray&, BinaryMessenger::Reply reply) { heldReply = std::move(reply); };
    VoiceProviderConfig config = service(VoiceProtocol::openAi, server);
    config.asrModel = QStringLiteral("openai/whisper-1");
    auto voice = client(config);
    Outcome outcome;
    QCoro::Task<> call = observe(voice->transcribe(pcm16VoiceWav(answers::tonePcm(1600))), outcome);
    // The call has run as far as asking the phone, without a turn of the event loop. Otherwise the
    // close below would come before the refresh and test something else.
    ASSERT_TRUE(heldReply);
    voice->close();
    // Ends although the phone has still not answered, so the close does not wait for the refresh.
    // Nothing was sent to the service either.
    await(std::move(call));
    EXPECT_EQ(outcome.httpKind, http::HttpFailureKind::Closed);
    EXPECT_EQ(server.connectionCount(), 0);
    // Now the phone answers, after the call has ended. This late reply must find nothing left to
    // continue.
    heldReply(testsupport::asMessage(embed::codec::encodeSuccess(nullptr)));
}

TEST_F(VoiceClientTest, ABlockedServiceIsRefusedBeforeAnyConnection) {
    storefront.restrictVendor();
    VoiceProviderConfig config = service(VoiceProtocol::mimo, server);
    // The dialect is mimo and the address is the loopback server, so only the model's name links
    // the call to the vendor. That is enough to block it.
    config.ttsModel = QStringLiteral("openai/gpt-audio");
    auto voice = client(config);
    const Outcome outcome = synthesize(*voice, QStringLiteral("Hi"));
    EXPECT_EQ(outcome.message, text("i18n.openai_storefront_unavailable"));
    // The rule is checked before the request, so neither the text nor the key leaves the device.
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(VoiceClientTest, StallsOfTheHeadAndBetweenChunksFailAsTheHttpClientsTimeOuts) {
    // Both are set before client() is called, because options() copies them at that moment. The
    // loopback server stays silent for longer, so the time-out is what ends the call.
    headTimeoutMs = 300;
    chunkTimeoutMs = 300;
    struct Case {
        const char* name;
        Reply reply;
        http::TimeoutPhase phase;
    } cases[] = {
        {"head", Reply().stall(), http::TimeoutPhase::Head},
        {"between chunks", Reply().sendHead().body("ID3").stall(), http::TimeoutPhase::BodyGap},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        auto voice = client(VoiceProtocol::openAi);
        const Outcome outcome = synthesize(*voice, QStringLiteral("Hi"));
        EXPECT_EQ(outcome.httpKind, http::HttpFailureKind::Timeout);
        // The phase tells the two apart. In the first case not even the head arrives; in the
        // second the head and three bytes do, and then the gap grows too long.
        EXPECT_EQ(outcome.phase, c.phase);
    }
}

TEST_F(VoiceClientTest, ConnectionFailuresAndABadBaseUrlPassUnchanged) {
    struct Case {
        const char* name;
        // Absent for the case that fails before connecting, so no reply is left in the queue.
        std::optional<Reply> reply;
        QString baseUrl;
        QString kind;
    } cases[] = {
        {"reset", Reply().reset(), QString::fromLatin1(server.url("/v1")), "HttpException"},
        {"closed early", Reply().contentLength(100).body("ID3").fin(),
         QString::fromLatin1(server.url("/v1")), "HttpException"},
        {"plain HTTP to another host", std::nullopt, QStringLiteral("http://example.com/v1"),
         "FormatException"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) {
            server.enqueue(*c.reply);
        }
        VoiceProviderConfig config = service(VoiceProtocol::openAi, server);
        // Plain HTTP works for the loopback server, as the other cases show, but is refused for
        // another host. That comes out as a FormatException of the URL check, not as a network
        // failure.
        config.baseUrl = c.baseUrl;
        auto voice = client(config);
        const Outcome outcome = synthesize(*voice, QStringLiteral("Hi"));
        // Failures from below keep their own type and are not turned into a VoiceException. A
        // reset and a body that ends after 3 of 100 announced bytes both count as HTTP failures.
        EXPECT_EQ(outcome.kind, c.kind);
    }
}

} // namespace voiceClientTest
