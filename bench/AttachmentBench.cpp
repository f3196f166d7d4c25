// Importing a 24-megapixel photo: total time against decoding and encoding the same image with
// QImageReader/QImageWriter directly, the UI thread's stalls while the import runs, and the
// peak memory of the import, which must stay within 64 MB. Also the peak memory of nine PNG
// decompression bombs imported at once, which must stay within 128 MB. The CPU column of
// importPhoto is the UI thread's own work (the decoding and encoding run on worker threads).
//
// A peak is measured in a fresh child process that runs only the case: in a process that has
// run it before, the allocator hands the freed pages of earlier rounds out again, so the
// resident peak hardly moves and a reset of it would read near 0. The child resets its peak to
// its resident size before the case, so that its start-up's own peak cannot hide the case's.
#include "core/AttachmentStore.h"
#include "core/ImageCompression.h"
#include "core/Uuid.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/UiStalls.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kImportPeakLimitMb = 64;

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

// Runs one import on this (the UI) thread's event loop with a probe on the loop.
struct ImportRun {
    std::optional<ChatAttachment> attachment;
    std::string error;
};

ImportRun importOnce(AttachmentStore& store, UiStallProbe& probe) {
    ImportRun run;
    probe.start();
    try {
        run.attachment = drive(store.importFile(photoPath(), QStringLiteral("photo.jpg")));
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    probe.stop();
    return run;
}

// Decodes the photo directly on this thread, at the given size or in full, and encodes it as
// JPEG at quality 85.
void decodeEncode(const QByteArray& photo, const std::optional<QSize>& scaledSize) {
    QBuffer in;
    in.setData(photo);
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
    decodeEncode(photoJpeg(), chatImageTargetSize(kWidth, kHeight));
}

constexpr int kBombSide = 11000;
constexpr int kBombCount = 9;
constexpr double kBombPeakLimitMb = 128;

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

QStringList bombPaths() {
    QStringList paths;
    for (int i = 0; i < kBombCount; ++i) {
        paths.append(tempDir().filePath(QStringLiteral("bomb%1.png").arg(i)));
    }
    return paths;
}

void writeBombs() {
    for (const QString& path : bombPaths()) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bombPng());
    }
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

bool allImages(const QList<ChatAttachment>& imported) {
    return imported.size() == kBombCount &&
           std::all_of(imported.begin(), imported.end(), [](const ChatAttachment& attachment) {
               return attachment.mimeType.startsWith(QStringLiteral("image/")) &&
                      attachment.size > 0;
           });
}

// ---- Peak memory, each case in a child process of its own ----

const char* const peakCaseFlag = "--peak-case";

// Runs one case in this fresh process on the inputs the parent wrote to `folder`, and prints
// how far the resident size rose above where it stood when the case began.
int runPeakCase(const QString& name, const QString& folder) {
    AttachmentStore store(QDir(folder).filePath(QStringLiteral("child_attachments")));
    QFile photoFile(QDir(folder).filePath(QStringLiteral("photo.jpg")));
    const QByteArray photo =
        photoFile.open(QIODevice::ReadOnly) ? photoFile.readAll() : QByteArray();
    // Writing 5 sets the peak to the resident size now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const qint64 baseKb = statusKb("VmRSS");
    bool done = false;
    try {
        if (name == QLatin1String("import")) {
            const ChatAttachment stored =
                drive(store.importFile(photoFile.fileName(), QStringLiteral("photo.jpg")));
            done = stored.size > 0;
        } else if (name == QLatin1String("fullDecode")) {
            decodeEncode(photo, std::nullopt);
            done = true;
        } else if (name == QLatin1String("bombs")) {
            QStringList paths;
            for (int i = 0; i < kBombCount; ++i) {
                paths.append(QDir(folder).filePath(QStringLiteral("bomb%1.png").arg(i)));
            }
            done = allImages(drive(importAll(store, paths)));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    if (!done) {
        return 1;
    }
    std::printf("peak_kb=%lld\n", static_cast<long long>(statusKb("VmHWM") - baseKb));
    return 0;
}

// The peak of `name` measured in a child process, in MB.
double childPeakMb(const char* name) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(peakCaseFlag), QString::fromLatin1(name), tempDir().path()});
    expectTrue(child.waitForFinished(300000) && child.exitStatus() == QProcess::NormalExit &&
                   child.exitCode() == 0,
               "the peak case ran in its child");
    const QByteArray output = child.readAllStandardOutput().trimmed();
    expectTrue(output.startsWith("peak_kb="), "the child reported its peak");
    return output.mid(8).toDouble() / 1024;
}

void importPhoto(benchmark::State& state) {
    photoPath();
    AttachmentStore store(tempDir().filePath(QStringLiteral("chat_attachments")));
    UiStallProbe probe;
    qint64 storedBytes = 0;
    qint64 importNs = 0;
    qint64 bareNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QElapsedTimer whole;
        whole.start();
        state.ResumeTiming();
        ImportRun run = importOnce(store, probe);
        state.PauseTiming();
        importNs += whole.nsecsElapsed();
        expectTrue(run.attachment.has_value(), run.error.c_str());
        expectTrue(run.attachment->size > 0 && QFileInfo::exists(store.file(*run.attachment)),
                   "stored photo");
        storedBytes = run.attachment->size;
        QFile::remove(store.file(*run.attachment));
        // The direct decode and encode, timed right after under the same machine load.
        QElapsedTimer bare;
        bare.start();
        bareScaledOnce();
        bareNs += bare.nsecsElapsed();
        state.ResumeTiming();
    }
    const double peakMb = childPeakMb("import");
    const double decodedFullMb = double(kWidth) * kHeight * 4 / (1 << 20);
    state.counters["input_MB"] = double(photoJpeg().size()) / (1 << 20);
    state.counters["stored_MB"] = double(storedBytes) / (1 << 20);
    probe.gaps().report(state, "ui_stall");
    probe.uiWork().report(state, "ui_work");
    state.counters["import_per_bare"] = bareNs > 0 ? double(importNs) / double(bareNs) : 0;
    state.counters["peak_MB"] = peakMb;
    state.counters["peak_per_limit"] = peakMb / kImportPeakLimitMb;
    state.counters["peak_per_full_decode"] = peakMb / decodedFullMb;
    const QSize target = chatImageTargetSize(kWidth, kHeight);
    const double decodedTargetMb = double(target.width()) * target.height() * 4 / (1 << 20);
    state.counters["peak_per_target_decode"] = peakMb / decodedTargetMb;
    if (peakMb > kImportPeakLimitMb) {
        state.SkipWithError("the import rose above 64 MB");
    }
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
    photoPath(); // made before anything is timed
    for (auto _ : state) {
        decodeEncode(photoJpeg(), std::nullopt);
    }
    state.counters["peak_MB"] = childPeakMb("fullDecode");
}
BENCHMARK(bareFullDecodeEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Nine decompression bombs imported at once: the peak memory of the whole burst, against its
// limit.
void importNinePngBombs(benchmark::State& state) {
    writeBombs();
    AttachmentStore store(tempDir().filePath(QStringLiteral("chat_attachments")));
    for (auto _ : state) {
        QList<ChatAttachment> imported;
        try {
            imported = drive(importAll(store, bombPaths()));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        state.PauseTiming();
        const bool allImported = allImages(imported);
        for (const ChatAttachment& attachment : imported) {
            QFile::remove(store.file(attachment));
        }
        state.ResumeTiming();
        if (!allImported) {
            state.SkipWithError("not every image was imported");
            break;
        }
    }
    const double peakMb = childPeakMb("bombs");
    state.counters["input_KB"] = double(bombPng().size()) / 1024;
    state.counters["peak_MB"] = peakMb;
    state.counters["peak_per_limit"] = peakMb / kBombPeakLimitMb;
    state.counters["full_decode_MB"] = double(kBombSide) * kBombSide * 4 * kBombCount / (1 << 20);
    if (peakMb > kBombPeakLimitMb) {
        state.SkipWithError("nine bombs at once rose above 128 MB");
    }
}
BENCHMARK(importNinePngBombs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    imageCompression::configureDecoder(); // the full-size decode needs more than Qt's default
    if (argc == 4 && std::strcmp(argv[1], peakCaseFlag) == 0) {
        return runPeakCase(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
