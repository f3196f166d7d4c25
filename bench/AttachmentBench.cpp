// Importing a 24-megapixel photo: total time against decoding and encoding the same image with
// QImageReader/QImageWriter directly, the longest stall of the UI thread's event loop while
// the import runs, and the peak memory of the import. Also the peak memory of nine PNG
// decompression bombs imported at once. The CPU column of importPhoto is the UI
// thread's own work (the decoding and encoding run on worker threads).
#include "core/AttachmentStore.h"
#include "core/ImageCompression.h"
#include "core/Uuid.h"
#include "support/Check.h"
#include "support/Drive.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

QByteArray jpeg(const QImage& image, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return out;
}

// A photo-like picture: smooth gradients with mild noise, saved as a camera would (quality 92).
const QByteArray& photoJpeg() {
    static const QByteArray bytes = [] {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        QRandomGenerator random(7);
        for (int y = 0; y < kHeight; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < kWidth; ++x) {
                const int n = int(random.bounded(17)) - 8;
                line[x] = qRgb(std::clamp(x * 255 / kWidth + n, 0, 255),
                               std::clamp(y * 255 / kHeight + n, 0, 255),
                               std::clamp(128 + ((x / 97 + y / 89) % 7) * 12 + n, 0, 255));
            }
        }
        return jpeg(image, 92);
    }();
    return bytes;
}

QTemporaryDir& tempDir() {
    static QTemporaryDir dir;
    return dir;
}

QString photoPath() {
    static const QString path = [] {
        const QString p = tempDir().filePath(QStringLiteral("photo.jpg"));
        QFile file(p);
        file.open(QIODevice::WriteOnly);
        file.write(photoJpeg());
        return p;
    }();
    return path;
}

qint64 statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stoll(line.substr(prefix.size()));
        }
    }
    return 0;
}

// Resets the peak resident size to the current one.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Starts one peak-memory reading outside the timed part: resets the peak and returns the
// resident size it is measured from.
qint64 startPeakReading(benchmark::State& state) {
    state.PauseTiming();
    resetPeak();
    const qint64 baseKb = statusKb("VmRSS");
    state.ResumeTiming();
    return baseKb;
}

// Runs one import on this (the UI) thread's event loop while a 1 ms timer measures the longest
// gap between two of its ticks (1 ms when nothing blocks the loop).
struct ImportRun {
    std::optional<ChatAttachment> attachment;
    std::string error;
    double longestStallMs = 0;
    // The longest UI-thread CPU time between two ticks: what the import itself ran on the UI
    // thread in one go, whatever the scheduler did on a loaded machine.
    double longestUiWorkMs = 0;
};

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

ImportRun importOnce(AttachmentStore& store) {
    ImportRun run;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 lastCpu = threadCpuNs();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        run.longestStallMs = std::max(run.longestStallMs, double(now - last) / 1e6);
        last = now;
        const qint64 cpu = threadCpuNs();
        run.longestUiWorkMs = std::max(run.longestUiWorkMs, double(cpu - lastCpu) / 1e6);
        lastCpu = cpu;
    });
    ticker.start();
    try {
        run.attachment = drive(store.importFile(photoPath(), QStringLiteral("photo.jpg")));
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    ticker.stop();
    const qint64 now = clock.nsecsElapsed();
    run.longestStallMs = std::max(run.longestStallMs, double(now - last) / 1e6);
    run.longestUiWorkMs = std::max(run.longestUiWorkMs, double(threadCpuNs() - lastCpu) / 1e6);
    return run;
}

// Decodes the photo directly on this thread, at the given size or in full, and encodes it as
// JPEG at quality 85.
void decodeEncode(const std::optional<QSize>& scaledSize) {
    QBuffer in;
    in.setData(photoJpeg());
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in, "jpeg");
    if (scaledSize) {
        reader.setScaledSize(*scaledSize);
    }
    const QByteArray out = jpeg(reader.read(), 85);
    expectTrue(out.startsWith("\xff\xd8"), "encoded JPEG");
}

// The same work as an import done directly, on one thread: decode at the size the import
// decodes at, then encode.
void bareScaledOnce() {
    decodeEncode(chatImageTargetSize(kWidth, kHeight));
}

void importPhoto(benchmark::State& state) {
    photoPath();
    AttachmentStore store(tempDir().filePath(QStringLiteral("chat_attachments")));
    double longestStall = 0;
    double longestUiWork = 0;
    qint64 peakKb = 0;
    qint64 storedBytes = 0;
    qint64 importNs = 0;
    qint64 bareNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const qint64 baseKb = statusKb("VmRSS");
        QElapsedTimer whole;
        whole.start();
        state.ResumeTiming();
        ImportRun run = importOnce(store);
        state.PauseTiming();
        importNs += whole.nsecsElapsed();
        peakKb = std::max(peakKb, statusKb("VmHWM") - baseKb);
        expectTrue(run.attachment.has_value(), run.error.c_str());
        expectTrue(run.attachment->size > 0 && QFileInfo::exists(store.file(*run.attachment)),
                   "stored photo");
        longestStall = std::max(longestStall, run.longestStallMs);
        longestUiWork = std::max(longestUiWork, run.longestUiWorkMs);
        storedBytes = run.attachment->size;
        QFile::remove(store.file(*run.attachment));
        // The direct decode and encode, timed right after under the same machine load.
        QElapsedTimer bare;
        bare.start();
        bareScaledOnce();
        bareNs += bare.nsecsElapsed();
        state.ResumeTiming();
    }
    const double decodedFullMb = double(kWidth) * kHeight * 4 / (1 << 20);
    state.counters["input_MB"] = double(photoJpeg().size()) / (1 << 20);
    state.counters["stored_MB"] = double(storedBytes) / (1 << 20);
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["longest_ui_work_ms"] = longestUiWork;
    state.counters["import_per_bare"] = bareNs > 0 ? double(importNs) / double(bareNs) : 0;
    state.counters["peak_MB"] = double(peakKb) / 1024;
    state.counters["peak_per_full_decode"] = double(peakKb) / 1024 / decodedFullMb;
    const QSize target = chatImageTargetSize(kWidth, kHeight);
    const double decodedTargetMb = double(target.width()) * target.height() * 4 / (1 << 20);
    state.counters["peak_per_target_decode"] = double(peakKb) / 1024 / decodedTargetMb;
}
BENCHMARK(importPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void bareScaledDecodeEncode(benchmark::State& state) {
    for (auto _ : state) {
        bareScaledOnce();
    }
}
BENCHMARK(bareScaledDecodeEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// Decoding the full 24 megapixels and encoding them again.
void bareFullDecodeEncode(benchmark::State& state) {
    photoJpeg(); // made before anything is timed
    qint64 peakKb = 0;
    for (auto _ : state) {
        const qint64 baseKb = startPeakReading(state);
        decodeEncode(std::nullopt);
        state.PauseTiming();
        peakKb = std::max(peakKb, statusKb("VmHWM") - baseKb);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = double(peakKb) / 1024;
}
BENCHMARK(bareFullDecodeEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

constexpr int kBombSide = 11000;
constexpr int kBombCount = 9;

// An 11,000 x 11,000 PNG of one grey: about 135 KB that unpack to 121 megapixels.
const QByteArray& bombPng() {
    static const QByteArray bytes = [] {
        QImage image(kBombSide, kBombSide, QImage::Format_Grayscale8);
        image.fill(128);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.setQuality(0); // the strongest compression
        writer.write(image);
        return out;
    }();
    return bytes;
}

QCoro::Task<QList<ChatAttachment>> importAll(AttachmentStore& store, QStringList paths) {
    // Started together, then awaited: the imports run at the same time.
    std::vector<QCoro::Task<ChatAttachment>> running;
    for (const QString& path : paths) {
        running.push_back(store.importFile(path, QStringLiteral("bomb.png")));
    }
    QList<ChatAttachment> imported;
    for (auto& task : running) {
        imported.append(co_await std::move(task));
    }
    co_return imported;
}

// Nine decompression bombs imported at once: the peak memory of the whole burst.
void importNinePngBombs(benchmark::State& state) {
    QStringList paths;
    for (int i = 0; i < kBombCount; ++i) {
        paths.append(tempDir().filePath(QStringLiteral("bomb%1.png").arg(i)));
        QFile file(paths.last());
        file.open(QIODevice::WriteOnly);
        file.write(bombPng());
    }
    AttachmentStore store(tempDir().filePath(QStringLiteral("chat_attachments")));
    qint64 peakKb = 0;
    for (auto _ : state) {
        const qint64 baseKb = startPeakReading(state);
        QList<ChatAttachment> imported;
        try {
            imported = drive(importAll(store, paths));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        state.PauseTiming();
        peakKb = std::max(peakKb, statusKb("VmHWM") - baseKb);
        const bool allImported =
            imported.size() == kBombCount &&
            std::all_of(imported.begin(), imported.end(), [](const ChatAttachment& attachment) {
                return attachment.mimeType.startsWith(QStringLiteral("image/")) &&
                       attachment.size > 0;
            });
        for (const ChatAttachment& attachment : imported) {
            QFile::remove(store.file(attachment));
        }
        state.ResumeTiming();
        if (!allImported) {
            state.SkipWithError("not every image was imported");
            break;
        }
    }
    state.counters["input_KB"] = double(bombPng().size()) / 1024;
    state.counters["peak_MB"] = double(peakKb) / 1024;
    state.counters["full_decode_MB"] = double(kBombSide) * kBombSide * 4 * kBombCount / (1 << 20);
}
BENCHMARK(importNinePngBombs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    imageCompression::configureDecoder(); // the full-size decode needs more than Qt's default
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
