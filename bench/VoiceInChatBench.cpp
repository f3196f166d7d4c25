// Voice in the chat: a minute of dictation through the chat page's controller, a speech answer
// written to its file and the sweep of old speech files, each beside its bare counterpart (the
// recording alone, a plain QFile write, a plain listing and removal) in the same run.
#include "chat/ChatHomeState.h"
#include "chat/ReadAloud.h"
#include "chat/StaleVoiceFiles.h"
#include "chat/VoiceInput.h"
#include "chat/widgets/ChatPage.h"
#include "core/TempFolder.h"
#include "support/ChatPageWorld.h"
#include "support/Check.h"
#include "support/FakeAudioRecorder.h"
#include "support/ManualClock.h"
#include "support/ViewBenchMain.h"
#include "ui/WidgetPageHost.h"
#include "voice/PcmVoiceRecording.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// 59.9 s of 16 kHz mono PCM in 10 ms chunks: just under the limit, so the press stays held.
constexpr int chunkCount = 5990;
// 10 ms at 16,000 samples a second is 160 samples, and at two bytes each that is 320 bytes.
constexpr int chunkBytes = 320;
// One level reading per ten chunks means one every 100 ms, 599 in the whole recording.
constexpr int chunksPerLevel = 10;

QByteArray chunk() {
    return QByteArray(chunkBytes, '\x11');
}

// The chat page in voice mode, offscreen, with a scripted microphone.
struct DictationWorld {
    // The clock is declared before the parts that are built on it, so it is constructed first and
    // destroyed last.
    ManualClock clock;
    ChatPageWorld parts{clock};
    // This points at the recorder the factory made last and does not own it. It is usable only
    // while the chat keeps that recorder.
    FakeAudioRecorder* recorder = nullptr;
    ChatPage* page = nullptr;
    std::unique_ptr<PageStack> window;
    int rebuilds = 0;

    DictationWorld() {
        // The model client factory returns a null pointer because the benchmark sends no chat
        // message.
        ChatPageDeps deps = parts.deps(clock, clock, [](const ProviderConfig&, const QString&) {
            return std::shared_ptr<ModelApiClient>();
        });
        // Every recorder made for the chat is remembered here before it is handed over, which lets
        // the benchmark feed chunks into the one in use.
        deps.voice.recorders = [this] {
            auto made = std::make_unique<FakeAudioRecorder>();
            recorder = made.get();
            return made;
        };
        // The speech service is stored and selected before the page is built, so the page finds it
        // from the start. The setting's value must equal the service's id, "v1".
        VoiceProviderConfig speech;
        speech.id = QStringLiteral("v1");
        speech.name = QStringLiteral("Speech");
        speech.baseUrl = QStringLiteral("https://speech.invalid/v1");
        drive(parts.store().saveVoiceProvider(speech, QStringLiteral("sk")));
        drive(parts.store().saveSetting(QStringLiteral("voice_asr_id"), QStringLiteral("v1")));
        bool ready = false;
        page = new ChatPage(std::move(deps), [&ready] { ready = true; });
        window = std::make_unique<PageStack>(page);
        window->resize(900, 760);
        window->show();
        // The page reports readiness through the callback, so events are processed until it has
        // fired. The flag is a local, and the constructor must not go on before that.
        while (!ready) {
            QApplication::processEvents();
        }
        page->state().voiceInput().toggleVoiceMode();
        // Connecting only after the setup keeps the page's own start-up changes out of the count.
        QObject::connect(&page->state(), &ChatHomeState::changed, [this] { ++rebuilds; });
    }
    // The window goes first, while the clock, the parts and the counter used by the connected
    // lambda are all still alive.
    ~DictationWorld() { window.reset(); }
};

void BM_DictationThroughTheChat(benchmark::State& state) {
    DictationWorld world;
    VoiceInput& input = world.page->state().voiceInput();
    const QByteArray pcm = chunk();
    for (auto _ : state) {
        state.PauseTiming();
        // The press only begins the start of a recording, so events are processed until the state
        // reports one. Feeding earlier could find no recorder.
        input.voiceDown({0, 100});
        while (!world.page->state().fields().isRecording) {
            QApplication::processEvents();
        }
        // Starting the recording may itself announce changes, so the count begins at zero only
        // after it.
        world.rebuilds = 0;
        state.ResumeTiming();
        for (int i = 0; i < chunkCount; ++i) {
            world.recorder->feed(pcm);
            if ((i + 1) % chunksPerLevel == 0) {
                // The level runs between -20 and -26. Readings are ten chunks apart, so i % 7
                // moves by three each time (2, 5, 1, ...) and two neighbouring levels always
                // differ.
                world.recorder->level(-20.0 - i % 7);
                // The clock moves only here, 100 ms for every ten chunks, so the recording's
                // length does not depend on how fast the loop runs.
                world.clock.advance(100);
            }
        }
        // Work queued by the chunks and levels is carried out inside the timed span rather than
        // escaping it.
        QApplication::processEvents();
        state.PauseTiming();
        // 5990 / 10 * 100 gives 59,900 ms.
        expectResult(input.overlayValues().elapsedMs(), qint64(chunkCount / chunksPerLevel) * 100,
                     "the overlay's time");
        // Levels and elapsed time must reach the overlay without the controller announcing a
        // change. A single announcement during the feed fails the run.
        expectResult(world.rebuilds, 0, "controller changes during the recording");
        // The recording is cancelled and its end awaited, so the next press starts from an idle
        // state.
        input.voiceCancel({0, 100});
        while (world.page->state().fields().isRecording) {
            QApplication::processEvents();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DictationThroughTheChat)->Unit(benchmark::kMillisecond);

// The same span as the chat's: the recording is made before and finished after the timed part,
// as the chat makes it on the press and ends it on the release.
void BM_DictationBareRecording(benchmark::State& state) {
    ManualClock clock;
    const QByteArray pcm = chunk();
    for (auto _ : state) {
        state.PauseTiming();
        // The recording shares this stream, so chunks added here end up in its WAV.
        auto stream = std::make_shared<PcmStream>();
        auto recording = std::make_unique<PcmVoiceRecording>(stream, clock);
        state.ResumeTiming();
        for (int i = 0; i < chunkCount; ++i) {
            stream->addChunk(pcm);
        }
        state.PauseTiming();
        stream->end();
        const QByteArray wav = drive(recording->finish());
        // 44 header bytes and 5,990 chunks of 320 make 1,916,844 bytes.
        expectResult(wav.size(), qsizetype(44 + chunkCount * chunkBytes), "the WAV's length");
        recording.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DictationBareRecording)->Unit(benchmark::kMillisecond);

// ---- A 16 MiB speech answer ----

constexpr qsizetype answerBytes = 16 * 1024 * 1024;

// A file that cannot be opened gives an empty array, so the comparison with the expected audio
// fails instead of passing unnoticed.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void BM_SpeechFileWrite(benchmark::State& state) {
    QTemporaryDir base;
    const QByteArray audio(answerBytes, '\x5a');
    qint64 nowUs = 1;
    bool checked = false;
    for (auto _ : state) {
        // The time passed in grows by one with every call, so no two writes use the same value.
        const QString path = ReadAloud::writeSpeechFile(base.path(), ++nowUs, audio, "mp3");
        state.PauseTiming();
        // The contents are compared once per run of the function, since reading back 16 MiB each
        // time would lengthen the run without affecting the figure.
        if (!checked) {
            expectResult(readAll(path) == audio, true, "the file's bytes");
            checked = true;
        }
        // Removing the file outside the timed part keeps the folder from filling and makes every
        // write create its file.
        QFile::remove(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SpeechFileWrite)->Unit(benchmark::kMillisecond);

void BM_SpeechFileBareWrite(benchmark::State& state) {
    QTemporaryDir base;
    const QByteArray audio(answerBytes, '\x5a');
    const QString path = base.filePath(QStringLiteral("bare.mp3"));
    bool checked = false;
    for (auto _ : state) {
        QFile file(path);
        expectResult(file.open(QIODevice::WriteOnly), true, "the bare file opens");
        file.write(audio);
        // flush() hands the buffered data to the operating system and does not wait for the disk,
        // so neither it nor close() measures a physical sync.
        file.flush();
        file.close();
        state.PauseTiming();
        if (!checked) {
            expectResult(readAll(path) == audio, true, "the bare file's bytes");
            checked = true;
        }
        QFile::remove(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SpeechFileBareWrite)->Unit(benchmark::kMillisecond);

// ---- The sweep ----

constexpr int entryCount = 10'000;
// The first 1,000 indices are the old files, which leaves 9,000 after a sweep.
constexpr int oldCount = 1'000;
// The sweep's cut-off: a minute ago, so the files made now are recent.
qint64 sweepCutoffMs() {
    // The cut-off is computed anew on each call and moves with the clock, so filling the folder
    // must take less than a minute for the new files to count as recent.
    return QDateTime::currentMSecsSinceEpoch() - 60'000;
}

// 9,000 recent speech files and other names, and 1,000 old speech files.
void fillSweepFolder(const QString& folder) {
    // One hour before the cut-off is 61 minutes ago, far enough that timestamp rounding cannot
    // matter.
    const QDateTime old = QDateTime::fromMSecsSinceEpoch(sweepCutoffMs() - 3'600'000);
    for (int i = 0; i < entryCount; ++i) {
        const bool stale = i < oldCount;
        // Index 5 gives "reply_5.mp3", 1000 gives "voice_1000.wav" and 1001 gives
        // "other_1001.txt". Only old files get the reply_ prefix, which the bare listing depends
        // on.
        const QString name = stale        ? QStringLiteral("reply_%1.mp3").arg(i)
                             : i % 2 == 0 ? QStringLiteral("voice_%1.wav").arg(i)
                                          : QStringLiteral("other_%1.txt").arg(i);
        QFile file(QDir(folder).filePath(name));
        file.open(QIODevice::WriteOnly);
        // setFileTime() works only on an open file, so the time is set before the QFile leaves its
        // scope.
        if (stale) {
            file.setFileTime(old, QFileDevice::FileModificationTime);
        }
    }
}

int remainingEntries(const QString& folder) {
    return int(QDir(folder).entryList(QDir::Files).size());
}

void BM_SweepOfOldSpeechFiles(benchmark::State& state) {
    QTemporaryDir base;
    const QString folder = tempFolder::ensure(base.path());
    for (auto _ : state) {
        state.PauseTiming();
        fillSweepFolder(folder);
        state.ResumeTiming();
        // The sweep receives the base path rather than the folder that was filled, and has to
        // arrive at that folder itself.
        staleVoiceFiles::remove(base.path(), sweepCutoffMs());
        state.PauseTiming();
        expectResult(remainingEntries(folder), entryCount - oldCount, "the remaining entries");
        // The folder is deleted and created again, so every iteration begins with the same 10,000
        // entries.
        QDir(folder).removeRecursively();
        QDir().mkdir(folder);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SweepOfOldSpeechFiles)->Unit(benchmark::kMillisecond);

void BM_SweepBareListing(benchmark::State& state) {
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("bare"));
    QDir().mkdir(folder);
    for (auto _ : state) {
        state.PauseTiming();
        fillSweepFolder(folder);
        state.ResumeTiming();
        QDirIterator entries(folder, QDir::Files);
        while (entries.hasNext()) {
            const QFileInfo entry = entries.nextFileInfo();
            // The name alone decides here, without reading any modification time, so this is the
            // least a sweep could do.
            if (entry.fileName().startsWith(QLatin1String("reply_"))) {
                QFile::remove(entry.absoluteFilePath());
            }
        }
        state.PauseTiming();
        expectResult(remainingEntries(folder), entryCount - oldCount, "the bare remaining entries");
        QDir(folder).removeRecursively();
        QDir().mkdir(folder);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SweepBareListing)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
