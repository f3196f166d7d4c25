// The speech client over loopback against the bare work it cannot avoid: a 24 MiB doubao event
// stream against reading the same body and decoding the same Base64 pieces in a loop, and a
// 12 MiB transcription upload against posting the same form through the HTTP client alone.
#include "platform/http/HttpClient.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/LoopbackServer.h"
#include "support/TestStorefront.h"
#include "voice/VoiceClient.h"
#include "voice/VoiceWav.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <benchmark/benchmark.h>

namespace {

// 3,000 events of 6,144 bytes give 18,432,000 bytes of audio, or 24,576,000 Base64 characters.
constexpr int kEvents = 3000;
// The size is a multiple of three, so each piece encodes without padding: 6144 / 3 * 4 = 8192.
constexpr qsizetype kAudioPerEvent = 6144; // 8,192 Base64 characters

testsupport::LoopbackServer* server = nullptr;
TestStorefront* storefront = nullptr;

// The fill letter repeats every 26 events and the first byte every 256, so a pair recurs only
// after 3,328 events and all 3,000 pieces differ. Event 2999 is filled with 'j' and starts with
// byte 183.
QByteArray audioPiece(int event) {
    QByteArray piece(kAudioPerEvent, char('a' + event % 26));
    piece[0] = char(event & 0xff);
    return piece;
}

// The encoded pieces are kept once and serve two users: eventStream() wraps them into events, and
// bareStream() decodes them directly.
const QList<QByteArray>& base64Pieces() {
    static const QList<QByteArray> pieces = [] {
        QList<QByteArray> all;
        for (int i = 0; i < kEvents; ++i) {
            all.append(audioPiece(i).toBase64());
        }
        return all;
    }();
    return pieces;
}

const QByteArray& eventStream() {
    static const QByteArray body = [] {
        QByteArray all;
        for (const QByteArray& piece : base64Pieces()) {
            // The empty line after each data line ends the event, as the event stream format
            // requires.
            all += R"(data: {"code":0,"message":"","data":")" + piece + "\"}\r\n\r\n";
        }
        // The closing event has a code and a message but no data field, so it adds nothing to the
        // expected audio length.
        all += "data: {\"code\":20000000,\"message\":\"OK\"}\r\n\r\n";
        return all;
    }();
    return body;
}

// The reply is assembled again for every iteration in both stream benchmarks, so its cost weighs
// equally on each side.
testsupport::Reply streamReply() {
    testsupport::Reply reply;
    reply.header("content-type", "text/event-stream");
    const QByteArray& body = eventStream();
    // The body of about 24.7 million bytes is cut into 377 pieces. mid() stops at the end of the
    // data, so the last piece is simply shorter.
    for (qsizetype at = 0; at < body.size(); at += 64 * 1024) {
        reply.body(body.mid(at, 64 * 1024));
    }
    return reply;
}

// Both the recognition and the synthesis model are filled in, so one configuration serves either
// direction and only the protocol changes. The server pointer must already be set, since the base
// address comes from it.
VoiceProviderConfig service(VoiceProtocol protocol) {
    VoiceProviderConfig config;
    config.id = QStringLiteral("v");
    config.name = QStringLiteral("V");
    config.protocol = protocol;
    config.baseUrl = QString::fromLatin1(server->url("/v1"));
    config.asrModel = QStringLiteral("asr");
    config.ttsModel = QStringLiteral("tts");
    config.voice = QStringLiteral("voice");
    return config;
}

// The length shows a lost or doubled event, and the two ends show that the first and last pieces
// are in place. The middle is not compared byte by byte.
void checkAudio(const QByteArray& audio) {
    expectResult(audio.size(), qsizetype(kEvents) * kAudioPerEvent, "joined audio length");
    expectTrue(audio.startsWith(audioPiece(0)), "first event's audio");
    expectTrue(audio.endsWith(audioPiece(kEvents - 1)), "last event's audio");
}

QCoro::Task<QByteArray> bareStream(http::HttpClient& client) {
    http::HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = server->url("/v1/api/v3/tts/unidirectional/sse");
    request.body = QByteArrayLiteral("{}");
    http::HttpStream stream = client.send(std::move(request));
    co_await stream.head();
    const QByteArray body = co_await stream.readAll();
    // The size is checked before decoding because the audio below comes from the stored pieces,
    // not from this body, so a short read would otherwise go unnoticed.
    expectResult(body.size(), eventStream().size(), "bare body");
    QByteArray audio;
    // Decoding the ready-made pieces leaves out splitting events and parsing JSON, which sets the
    // floor the speech client is compared with.
    for (const QByteArray& piece : base64Pieces()) {
        audio += QByteArray::fromBase64(piece);
    }
    co_return audio;
}

void BM_BareDoubaoStream(benchmark::State& state) {
    for (auto _ : state) {
        server->enqueue(streamReply());
        http::HttpClient client;
        checkAudio(drive(bareStream(client)));
    }
}

void BM_VoiceClientDoubaoSynthesis(benchmark::State& state) {
    for (auto _ : state) {
        server->enqueue(streamReply());
        // A new client is made for every synthesis and closed after its audio is checked, so its
        // setup and shutdown belong to the measured time.
        VoiceClient client(service(VoiceProtocol::doubao), QStringLiteral("key"),
                           {.storefront = storefront->policy});
        checkAudio(drive(client.synthesize(QStringLiteral("Hello"))));
        client.close();
    }
}

const QByteArray& largeWav() {
    // Taking off 44 bytes leaves room for the WAV header, so the finished file is exactly 12 MiB.
    // The remaining 12,582,868 bytes are an even number and thus whole 16-bit samples.
    static const QByteArray wav = pcm16VoiceWav(QByteArray(12 * 1024 * 1024 - 44, '\x11'));
    return wav;
}

QCoro::Task<QByteArray> bareUpload(http::HttpClient& client) {
    http::HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = server->url("/v1/audio/transcriptions");
    // The model part is a plain field and leaves the file name and content type empty, while the
    // file part sets both. QByteArray shares its data implicitly, so placing the WAV in the form
    // does not itself duplicate 12 MiB.
    request.parts = {{QByteArrayLiteral("model"), {}, {}, QByteArrayLiteral("asr")},
                     {QByteArrayLiteral("file"), QByteArrayLiteral("speech.wav"),
                      QByteArrayLiteral("audio/wav"), largeWav()}};
    http::HttpStream stream = client.send(std::move(request));
    co_await stream.head();
    co_return co_await stream.readAll();
}

void BM_BareUpload12MiB(benchmark::State& state) {
    for (auto _ : state) {
        server->enqueue(testsupport::Reply::json(200, R"({"text":"heard"})"));
        http::HttpClient client;
        // The bare side compares the raw JSON text, whereas the speech client's benchmark expects
        // the extracted word, so parsing the answer counts only there.
        expectResult(drive(bareUpload(client)), QByteArray(R"({"text":"heard"})"), "bare answer");
    }
}

void BM_VoiceClientTranscribe12MiB(benchmark::State& state) {
    for (auto _ : state) {
        server->enqueue(testsupport::Reply::json(200, R"({"text":"heard"})"));
        VoiceClient client(service(VoiceProtocol::openAi), QStringLiteral("key"),
                           {.storefront = storefront->policy});
        expectResult(drive(client.transcribe(largeWav())), QStringLiteral("heard"), "transcript");
        client.close();
    }
}

} // namespace

BENCHMARK(BM_BareDoubaoStream)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VoiceClientDoubaoSynthesis)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareUpload12MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VoiceClientTranscribe12MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Server and policy live on main's stack for the whole run. The benchmarks see them through the
// file's pointers, which must be set before RunSpecifiedBenchmarks() and are cleared before the
// objects go.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    testsupport::LoopbackServer loopback;
    TestStorefront policy;
    server = &loopback;
    storefront = &policy;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server = nullptr;
    storefront = nullptr;
    return 0;
}
