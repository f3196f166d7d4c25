// A dictation's audio path, each against a bare baseline in the same run: the WAV inspector
// against a loop that only reads each chunk header, a minute of PCM through the recording and its
// WAV against appending the same chunks to one buffer and copying it once behind a header, and a
// device's 48 kHz stereo float converted to the dictation format against a loop that only reads
// and sums every input sample.
#include "platform/audio/PcmConverter.h"
#include "support/Async.h"
#include "support/Check.h"
#include "support/ManualClock.h"
#include "voice/PcmVoiceRecording.h"
#include "voice/VoiceWav.h"

#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cstring>
#include <utility>

namespace {

// Builds its audio in memory, runs each benchmark over it and checks the result after the timed
// loop, so that wrong output cannot pass for a fast run. Sizes follow from the constants: a minute
// is 60 * 16000 * 2 = 1,920,000 bytes and a chunk is 160 samples, or 320 bytes, so 6,000 chunks
// make the minute. A benchmark and its bare partner take the same input and report the same bytes
// per iteration, which makes their rates comparable.
constexpr int dictationRate = 16000;
constexpr qsizetype minuteOfPcm = qsizetype(60) * dictationRate * 2;
constexpr qsizetype tenMillisecondChunk = dictationRate / 100 * 2;

// The pattern repeats every 256 bytes while a dictation chunk has 320, so neighbouring chunks
// start 64 bytes apart in it and swapping them would change the joined audio.
QByteArray pcmOf(qsizetype bytes) {
    QByteArray pcm(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < pcm.size(); ++i) {
        pcm[i] = char(i * 7);
    }
    return pcm;
}

void putChunk(QByteArray& file, const char* id, quint32 size) {
    char header[8];
    std::memcpy(header, id, 4);
    // The size field leaves out the pad byte: a size of 101 is written as 101 but followed by 102
    // zero bytes, which keeps the next header on an even offset.
    qToLittleEndian(size, header + 4);
    file.append(header, 8);
    file.append(QByteArray(size + (size & 1), '\0'));
}

// A 12 MiB WAV of 20 chunks: the format, 18 metadata chunks of odd and even sizes, and the data.
QByteArray wavOfTwentyChunks() {
    constexpr qsizetype total = 12 * 1024 * 1024;
    QByteArray file = pcm16VoiceWav(pcmOf(2)).left(36); // RIFF, WAVE and the format chunk
    for (int i = 0; i < 18; ++i) {
        putChunk(file, "LIST", quint32(101 + i * 50));
    }
    // What remains after this chunk's own 8-byte header: 12,582,912 - 9,666 - 8 = 12,573,238
    // bytes, an even number that needs no pad byte.
    const auto dataSize = quint32(total - file.size() - 8);
    char header[8];
    std::memcpy(header, "data", 4);
    qToLittleEndian(dataSize, header + 4);
    file.append(header, 8);
    file.append(pcmOf(dataSize));
    // The copied RIFF header still holds the size of the 2-byte recording it came from. The field
    // counts everything after its own first 8 bytes.
    qToLittleEndian(quint32(file.size() - 8), file.data() + 4);
    return file;
}

void inspectWav(benchmark::State& state) {
    const QByteArray wav = wavOfTwentyChunks();
    Json facts;
    for (auto _ : state) {
        facts = voiceWavDiagnostics(wav);
        benchmark::DoNotOptimize(facts);
    }
    expectTrue(facts["data_truncated"] == false && facts["sample_rate_hz"] == dictationRate,
               "WAV facts");
    state.SetBytesProcessed(state.iterations() * wav.size());
}
BENCHMARK(inspectWav);

void inspectWavBare(benchmark::State& state) {
    const QByteArray wav = wavOfTwentyChunks();
    int chunks = 0;
    for (auto _ : state) {
        chunks = 0;
        qsizetype at = 12;
        while (at + 8 <= wav.size()) {
            const quint32 size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
            benchmark::DoNotOptimize(wav.constData()[at]);
            at += 8 + qsizetype(size) + (size & 1);
            ++chunks;
        }
    }
    expectResult(chunks, 20, "chunks");
    state.SetBytesProcessed(state.iterations() * wav.size());
}
BENCHMARK(inspectWavBare);

QList<QByteArray> minuteInChunks() {
    const QByteArray pcm = pcmOf(minuteOfPcm);
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < pcm.size(); at += tenMillisecondChunk) {
        chunks.append(pcm.mid(at, tenMillisecondChunk));
    }
    return chunks;
}

void recordAMinute(benchmark::State& state) {
    const QList<QByteArray> chunks = minuteInChunks();
    ManualClock clock;
    QByteArray wav;
    for (auto _ : state) {
        // A new stream and recording in each pass keep audio from carrying over. The recording is
        // attached before the first chunk, and the stream ends before finish is awaited.
        auto stream = std::make_shared<PcmStream>();
        PcmVoiceRecording recording(stream, clock);
        for (const QByteArray& chunk : chunks) {
            stream->addChunk(chunk);
        }
        stream->end();
        wav = await(recording.finish());
        benchmark::DoNotOptimize(wav.constData());
    }
    expectResult(wav.size(), minuteOfPcm + 44, "WAV size");
    expectTrue(wav.sliced(44) == minuteInChunks().join(), "WAV data");
    state.SetBytesProcessed(state.iterations() * minuteOfPcm);
}
BENCHMARK(recordAMinute)->Unit(benchmark::kMillisecond);

void recordAMinuteBare(benchmark::State& state) {
    const QList<QByteArray> chunks = minuteInChunks();
    QByteArray wav;
    for (auto _ : state) {
        QByteArray pcm;
        for (const QByteArray& chunk : chunks) {
            pcm.append(chunk);
        }
        wav = QByteArray(44, '\0') + pcm;
        benchmark::DoNotOptimize(wav.constData());
    }
    expectResult(wav.size(), minuteOfPcm + 44, "WAV size");
    state.SetBytesProcessed(state.iterations() * minuteOfPcm);
}
BENCHMARK(recordAMinuteBare)->Unit(benchmark::kMillisecond);

// A minute of 48 kHz stereo float, a quiet sine so the samples are not all alike.
QByteArray deviceMinute() {
    constexpr qsizetype frames = qsizetype(60) * 48000;
    QByteArray audio(frames * 2 * qsizetype(sizeof(float)), Qt::Uninitialized);
    auto* samples = reinterpret_cast<float*>(audio.data());
    for (qsizetype f = 0; f < frames; ++f) {
        // A ramp from -0.25 to just under 0.25, equal in both channels and repeating every 96
        // frames: frame 0 gives -0.25 and frame 48 gives 0.
        samples[2 * f] = samples[2 * f + 1] = 0.25f * float((f % 96) - 48) / 48.0f;
    }
    return audio;
}

void convertDeviceAudio(benchmark::State& state) {
    const QByteArray minute = deviceMinute();
    QAudioFormat device;
    device.setSampleRate(48000);
    device.setChannelCount(2);
    device.setSampleFormat(QAudioFormat::Float);
    // 23,040,000 / 600 = 38,400 bytes, or 4,800 whole frames. Nothing is left over, so the last
    // slice still lies inside the buffer.
    const qsizetype write = minute.size() / 600; // 100 ms writes
    qsizetype produced = 0;
    for (auto _ : state) {
        PcmConverter converter(device);
        produced = 0;
        for (qsizetype at = 0; at < minute.size(); at += write) {
            produced += converter.convert(QByteArrayView(minute).sliced(at, write)).size();
        }
        // Audio still held back after the last write comes out here. The total is a twelfth of the
        // input: a third of the rate, half the channels and half the bytes per sample.
        produced += converter.flush().size();
    }
    expectResult(produced, minuteOfPcm, "converted bytes");
    state.SetBytesProcessed(state.iterations() * minute.size());
}
BENCHMARK(convertDeviceAudio)->Unit(benchmark::kMillisecond);

void convertDeviceAudioBare(benchmark::State& state) {
    const QByteArray minute = deviceMinute();
    const auto* samples = reinterpret_cast<const float*>(minute.constData());
    const qsizetype count = minute.size() / qsizetype(sizeof(float));
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (qsizetype i = 0; i < count; ++i) {
            sum += samples[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    // Each ramp holds a -48 step but no +48, so it sums to -0.25 per channel, and the minute's
    // 30,000 ramps total about -15,000.
    expectTrue(sum < 0, "samples summed");
    state.SetBytesProcessed(state.iterations() * minute.size());
}
BENCHMARK(convertDeviceAudioBare)->Unit(benchmark::kMillisecond);

} // namespace
