// The watch worker's dispatch against the bare work it wraps. BM_WatchDispatch sends 1,000
// "remote-tts" requests, one after another, through the worker's channel over an in-memory
// messenger (the calls encoded beforehand, as the native side would send them) to scripted
// operations that answer 32 KB of speech; the bare loop calls the same operation and encodes the
// same "publish" call directly. Each iteration runs both; the figure is their ratio
// (workerToBare). Before reporting, the 1,000 published payloads are decoded and each must carry
// its own request's id first.
#include "core/AppPaths.h"
#include "core/AppPreferences.h"
#include "core/MethodChannel.h"
#include "watch/WatchChannels.h"
#include "watch/WatchWorker.h"

#include "support/Check.h"
#include "support/CodecBytes.h"
#include "support/Drive.h"
#include "support/FakeMessenger.h"
#include "support/FakeSettingsStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/PlatformGuard.h"
#include "support/ScriptedWatchOperations.h"

#include <QDir>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <method_codec.hpp>

namespace {

constexpr int kRequests = 1000;
constexpr qsizetype kSpeechBytes = 32 * 1024;

namespace codec = embed::codec;

std::string requestId(int i) {
    return "request-" + std::to_string(i);
}

// The operation and the encoding of its payload, with nothing between them: the payload built
// at its size and encoded as the channel encodes a call. The encoded calls are kept, as the
// in-memory messenger keeps what it was sent: both sides then write into fresh memory alike.
QCoro::Task<std::size_t> bareSpeech(WatchOperations& operations, std::vector<QByteArray>& kept) {
    std::size_t bytes = 0;
    for (int i = 0; i < kRequests; ++i) {
        auto speaking = operations.remoteSpeak(QStringLiteral("Read this aloud"));
        const WatchSpeech speech = co_await std::move(speaking);
        Json payload = Json::object();
        payload.get_ref<Json::object_t&>().reserve(5);
        payload["id"] = requestId(i);
        payload["remote"] = true;
        payload["stage"] = "complete";
        const auto* audio = reinterpret_cast<const std::uint8_t*>(speech.audio.constData());
        payload["audio"] =
            Json::binary(Json::binary_t::container_type(audio, audio + speech.audio.size()));
        payload["audioFormat"] = json::toStd(speech.format);
        kept.push_back(
            MethodChannel::callMessage(watchChannels::worker::publish, std::move(payload)));
        bytes += std::size_t(kept.back().size());
    }
    co_return bytes;
}

void BM_WatchDispatch(benchmark::State& state) {
    const PlatformGuard phone(PlatformKind::android);
    // The worker loads the stored language's tables for each request, as on a phone.
    appPaths::configure({QDir::tempPath(), QDir::tempPath(), QStringLiteral(TAVRINE_ASSETS_DIR)});
    FakeSettingsStore settings;
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    AppPreferences preferences(settings, appearance, messenger);
    auto script = std::make_shared<WatchScript>();
    script->speech.audio = QByteArray(kSpeechBytes, 'a');
    ScriptedWatchOperations bareOperations(script);
    const QByteArray accepted = testsupport::asMessage(codec::encodeSuccess(nullptr));
    messenger.hostHandlers[watchChannels::worker::name] =
        [&accepted](const QByteArray&, BinaryMessenger::Reply reply) { reply(accepted); };
    const auto worker =
        startWatchWorker({messenger, preferences,
                          [script] { return std::make_unique<ScriptedWatchOperations>(script); }});
    std::vector<QByteArray> calls;
    for (int i = 0; i < kRequests; ++i) {
        Json arguments{{"id", requestId(i)}, {"kind", "remote-tts"}, {"text", "Read this aloud"}};
        calls.push_back(testsupport::asMessage(codec::encodeCall({"process", arguments})));
    }
    double bareNs = 0;
    double workerNs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::vector<QByteArray> kept;
        const std::size_t bare = drive(bareSpeech(bareOperations, kept));
        bareNs += double(timer.nsecsElapsed());
        expectTrue(bare > std::size_t(kRequests * kSpeechBytes), "the bare payloads' size");

        messenger.sent.clear();
        int answered = 0;
        timer.restart();
        for (const QByteArray& call : calls) {
            bool done = false;
            messenger.deliver(watchChannels::worker::name, call,
                              [&done](const QByteArray&) { done = true; });
            while (!done) {
                QCoreApplication::processEvents();
            }
            ++answered;
        }
        const double elapsed = double(timer.nsecsElapsed());
        workerNs += elapsed;
        state.SetIterationTime(elapsed / 1e9);

        expectResult(answered, kRequests, "every request answered");
        int published = 0;
        for (const FakeMessenger::Sent& sent : messenger.sent) {
            const auto decoded = codec::decodeCall(testsupport::asCodecBytes(sent.message));
            if (!decoded || decoded->method != "publish") {
                continue;
            }
            const Json& payload = decoded->arguments;
            expectTrue(payload.begin().key() == "id" && payload["id"] == requestId(published),
                       "each payload carries its own id first");
            expectTrue(payload["audio"].get_binary().size() == std::size_t(kSpeechBytes),
                       "the speech in the payload");
            ++published;
        }
        expectResult(published, kRequests, "one payload per request");
    }
    state.counters["bareMs"] = bareNs / 1e6 / double(state.iterations());
    state.counters["workerToBare"] = workerNs / bareNs;
}

} // namespace

BENCHMARK(BM_WatchDispatch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
