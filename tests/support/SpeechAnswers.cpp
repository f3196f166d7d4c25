/*
 * Builds the HTTP answers that a speech client under test receives, along with the audio that goes
 * into them. Audio travels either as the bare body or as base64 inside JSON or an event stream,
 * while recognised text travels inside JSON. A Reply is put together afresh on every call, so
 * tests can change one without touching another. The spoken WAV is the one result kept between
 * calls, since making it runs two external programs.
 */
#include "support/SpeechAnswers.h"

#include "core/Json.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

namespace testsupport::speechAnswers {

namespace {

QByteArray jsonText(const Json& value) {
    return QByteArray::fromStdString(value.dump());
}

// A program that is not installed gives false before anything starts. A crash, a non-zero exit
// code or a run longer than 30 seconds gives false too; in the last case the QProcess destructor
// kills the program.
bool runTool(const QString& program, const QStringList& arguments) {
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        return false;
    }
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30'000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

QByteArray mp3Audio() {
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end. The whole result is 10 + 4 + 413 = 427 bytes.
    QByteArray audio("ID3\x04\x00\x00\x00\x00\x00\x00", 10);
    audio.append("\xff\xfb\x90\x64", 4);
    audio.append(QByteArray(413, '\x55'));
    return audio;
}

QByteArray tonePcm(int samples) {
    QByteArray pcm;
    pcm.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        // The amplitude of 8000 fits a qint16, so the cast loses nothing. Samples go out low byte
        // first: i = 25 gives 8000, which is 0x1F40, stored as 40 1F.
        const auto value = static_cast<qint16>(std::lround(8000.0 * std::sin(i * 0.0627)));
        pcm.append(char(value & 0xff));
        pcm.append(char((value >> 8) & 0xff));
    }
    return pcm;
}

QByteArray spokenSentenceWav() {
    // The lambda runs once per process, and a failure is kept as well: after one empty result,
    // later calls return empty without trying again. The bytes are read before the temporary
    // folder is removed at the end of the lambda.
    static const QByteArray made = [] {
        QTemporaryDir folder;
        const QString spoken = folder.filePath(QStringLiteral("spoken.wav"));
        const QString converted = folder.filePath(QStringLiteral("sentence.wav"));
        if (!runTool(QStringLiteral("espeak-ng"),
                     {QStringLiteral("-w"), spoken,
                      QStringLiteral("The quick brown fox jumps over the lazy dog.")}) ||
            !runTool(QStringLiteral("sox"),
                     {spoken, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                      QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                      converted})) {
            return QByteArray();
        }
        QFile file(converted);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return made;
}

Reply openAiSpeech(QByteArray mp3) {
    return Reply::text(200, std::move(mp3), "audio/mpeg");
}

Reply mimoSpeech(const QByteArray& wav) {
    const Json answer = {
        {"id", "c1"},
        {"choices",
         Json::array({{{"index", 0},
                       {"message",
                        {{"role", "assistant"},
                         {"audio", {{"id", "a1"}, {"data", wav.toBase64().toStdString()}}}}}}})}};
    return Reply::json(200, jsonText(answer));
}

Reply doubaoSpeech(const QList<QByteArray>& audioParts) {
    // The counter runs over the whole reply, not per event. Two lines come first and each part
    // adds three, so a part's event line ends in CR, its data line in CR LF and its blank line in
    // LF, and the final data line always ends in CR.
    static const QByteArray endings[] = {"\r\n", "\n", "\r"};
    int line = 0;
    const auto next = [&](const QByteArray& text) { return text + endings[line++ % 3]; };
    Reply reply = Reply().header("content-type", "text/event-stream");
    reply.body(next(": keep-alive"));
    reply.body(next("data: not json"));
    for (const QByteArray& part : audioParts) {
        const Json event = {{"code", 0}, {"message", ""}, {"data", part.toBase64().toStdString()}};
        reply.body(next("event: 352"));
        reply.body(next("data: " + jsonText(event)));
        reply.body(next(""));
    }
    const Json done = {{"code", 20000000}, {"message", "OK"}, {"data", nullptr}};
    reply.body(next("data: " + jsonText(done)));
    return reply;
}

Reply deepseekSpeech(QByteArray pcm) {
    return Reply::text(200, std::move(pcm), "application/octet-stream");
}

Reply openAiTranscript(const QString& text) {
    return Reply::json(200, jsonText({{"text", json::toStd(text)}}));
}

Reply mimoTranscript(const QString& text) {
    const Json answer = {
        {"choices",
         Json::array({{{"index", 0},
                       {"message", {{"role", "assistant"}, {"content", json::toStd(text)}}}}})}};
    return Reply::json(200, jsonText(answer));
}

Reply doubaoTranscript(const QString& text, QByteArray statusCode) {
    // The status goes into a header and not into this JSON, so a test can pair a failing code with
    // a well-formed transcript.
    const Json answer = {{"audio_info", {{"duration", 2000}}},
                         {"result", {{"text", json::toStd(text)}}}};
    Reply reply = Reply::json(200, jsonText(answer));
    if (!statusCode.isEmpty()) {
        reply.header("X-Api-Status-Code", std::move(statusCode));
    }
    return reply;
}

Reply deepseekTranscript(const QString& text) {
    return Reply::json(200, jsonText({{"text", json::toStd(text)}}));
}

} // namespace testsupport::speechAnswers
