// One dictation at the bound: 2 MiB of PCM taken in 100 ms chunks and written as a WAV, the WAV
// inspected, and a device's 48 kHz stereo float converted to the dictation format.
#include "platform/audio/PcmConverter.h"
#include "support/Async.h"
#include "support/Check.h"
#include "support/ManualClock.h"
#include "voice/PcmVoiceRecording.h"
#include "voice/VoiceWav.h"

#include <benchmark/benchmark.h>

#include <utility>

namespace {

constexpr qsizetype chunkBytes = 3200; // 100 ms at 16,000 Hz mono

QByteArray pcmAtTheBound() {
    QByteArray pcm(PcmVoiceRecording::maxPcmBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < pcm.size(); ++i) {
        pcm[i] = char(i * 7);
    }
    return pcm;
}

void recordAndFinish(benchmark::State& state) {
    const QByteArray pcm = pcmAtTheBound();
    ManualClock clock;
    QByteArray wav;
    for (auto _ : state) {
        auto stream = std::make_shared<PcmStream>();
        PcmVoiceRecording recording(stream, clock);
        for (qsizetype at = 0; at < pcm.size(); at += chunkBytes) {
            stream->addChunk(pcm.mid(at, chunkBytes));
        }
        stream->end();
        wav = await(recording.finish());
        benchmark::DoNotOptimize(wav.constData());
    }
    expectResult(wav.size(), pcm.size() + 44, "WAV size");
    expectTrue(wav.sliced(44) == pcm, "WAV data");
    state.SetBytesProcessed(state.iterations() * pcm.size());
}
BENCHMARK(recordAndFinish)->Unit(benchmark::kMillisecond);

void inspectWav(benchmark::State& state) {
    const QByteArray wav = pcm16VoiceWav(pcmAtTheBound());
    Json facts;
    for (auto _ : state) {
        facts = voiceWavDiagnostics(wav);
        benchmark::DoNotOptimize(facts);
    }
    expectTrue(facts["duration_ms"] == 65536 && facts["data_truncated"] == false, "WAV facts");
}
BENCHMARK(inspectWav);

void convertDeviceAudio(benchmark::State& state) {
    QAudioFormat device;
    device.setSampleRate(48000);
    device.setChannelCount(2);
    device.setSampleFormat(QAudioFormat::Float);
    // One second, in 100 ms writes.
    const QByteArray second(48000 * 2 * 4, '\0');
    const qsizetype write = second.size() / 10;
    qsizetype produced = 0;
    for (auto _ : state) {
        PcmConverter converter(device);
        produced = 0;
        for (qsizetype at = 0; at < second.size(); at += write) {
            produced += converter.convert(QByteArrayView(second).sliced(at, write)).size();
        }
        produced += converter.flush().size();
    }
    expectResult(produced, qsizetype(32000), "converted bytes");
    state.SetBytesProcessed(state.iterations() * second.size());
}
BENCHMARK(convertDeviceAudio)->Unit(benchmark::kMillisecond);

} // namespace
