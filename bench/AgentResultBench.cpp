// What the result actions write, against the bare work they stand on, in the same run and the
// same folder: a shared copy of a 20 MB file under its display name against QFile::copy of the
// same file, and an export of a 120,000-byte answer as Markdown (the save dialog cancelled)
// against hashing the same bytes and writing them through QSaveFile.
#include "agent/AgentResultFlows.h"
#include "agent/AgentStore.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/Platform.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakeFileManager.h"
#include "support/FakePageHost.h"
#include "support/SequenceUuids.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Times two pairs of benchmarks, the bare one before the action it is compared with, over one
// world that world() builds on first use: a task with its answer, its folder and a large file in
// it. The timed work sits in the loop, and the content checks come after it, outside the timing,
// so they look at what the last pass left. The library may call a benchmark function several times
// with different iteration counts, so leftovers that would upset the next call are cleared.
constexpr qsizetype sharedFileBytes = 20 * 1024 * 1024;
constexpr qsizetype answerBytes = 120000;

// A file that cannot be opened gives an empty array, which fails the callers' comparisons because
// the bytes they expect are not empty.
QByteArray benchFileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Member order carries the setup: dir must exist before store takes its path, and agents is built
// on store.
struct AgentResultWorld {
    QTemporaryDir dir;
    ChatStore store{dir.path() + QStringLiteral("/db")};
    AgentStore agents{store};
    SequenceUuids uuids;
    std::shared_ptr<AgentTask> task;
    QString taskFolder;
    QString bigFile;
    QByteArray bigBytes;
    QObject view;
    FakePageHost host;
    FakeFileManager fileManager;

    AgentResultWorld() {
        platform::setCurrent(PlatformKind::linuxDesktop);
        store.setAttachmentStore(std::make_shared<AttachmentStore>(dir.path()));
        AgentTask::NewTask fields;
        fields.goal = QStringLiteral("goal");
        fields.model = QStringLiteral("m");
        task = std::make_shared<AgentTask>(std::move(fields), uuids, systemClock());
        QString answer;
        // The sentence has 45 characters, so 2,667 repeats give 120,015 and left() cuts 15. Being
        // ASCII, the answer is also exactly 120,000 bytes as UTF-8.
        while (answer.size() < answerBytes) {
            answer += QStringLiteral("A line of the answer, with some words in it. ");
        }
        task->answer = answer.left(answerBytes);
        taskFolder = agents.directory() + QLatin1Char('/') + task->id;
        QDir().mkpath(taskFolder);
        bigFile = taskFolder + QStringLiteral("/1.md");
        bigBytes = QByteArray(sharedFileBytes, Qt::Uninitialized);
        // The letters a to w repeat every 23 bytes. As 4096 % 23 is 2, neighbouring 4 KB blocks
        // differ, so a misplaced block would show in the content checks.
        for (qsizetype i = 0; i < bigBytes.size(); ++i) {
            bigBytes[i] = char('a' + i % 23);
        }
        QFile out(bigFile);
        out.open(QIODevice::WriteOnly);
        out.write(bigBytes);
    }

    QString sharedFolder() const { return taskFolder + QStringLiteral("/shared"); }
};

AgentResultWorld& world() {
    static AgentResultWorld* made = new AgentResultWorld;
    return *made;
}

void bareQFileCopyOfTheSameFile(benchmark::State& state) {
    AgentResultWorld& w = world();
    QDir().mkpath(w.sharedFolder());
    const QString target = w.sharedFolder() + QStringLiteral("/plain-copy.md");
    for (auto _ : state) {
        state.PauseTiming();
        // QFile::copy does not overwrite and returns false when the target exists, so the last
        // pass's copy has to go first, outside the timing.
        QFile::remove(target);
        state.ResumeTiming();
        expectTrue(QFile::copy(w.bigFile, target), "the file was copied");
    }
    expectTrue(benchFileBytes(target) == w.bigBytes, "the copy holds the file's bytes");
    QFile::remove(target);
    state.SetBytesProcessed(state.iterations() * sharedFileBytes);
}
BENCHMARK(bareQFileCopyOfTheSameFile)->Unit(benchmark::kMillisecond);

void namedAgentFileOfA20MbFile(benchmark::State& state) {
    AgentResultWorld& w = world();
    QString copy;
    for (auto _ : state) {
        // On the first pass there is no copy yet. The guard matters: QDir of an empty path means
        // the working directory, which removeRecursively would then delete.
        if (!copy.isEmpty()) {
            state.PauseTiming();
            QDir(QFileInfo(copy).absolutePath()).removeRecursively();
            state.ResumeTiming();
        }
        copy = namedAgentFile(w.bigFile, QStringLiteral("Report: final.md"));
    }
    expectResult(QFileInfo(copy).fileName(), QStringLiteral("Report final.md"), "the copy's name");
    expectResult(QFileInfo(copy).size(), qint64(sharedFileBytes), "the copy's size");
    expectTrue(benchFileBytes(copy) == w.bigBytes, "the copy holds the file's bytes");
    QDir(w.sharedFolder()).removeRecursively();
    state.SetBytesProcessed(state.iterations() * sharedFileBytes);
}
BENCHMARK(namedAgentFileOfA20MbFile)->Unit(benchmark::kMillisecond);

// Keeps the first 32 of the 64 hex digits of the SHA-256, so equal bytes give the same name and
// repeated exports of one answer share a path.
QString expectedExportName(const QByteArray& bytes) {
    return QString::fromLatin1(
               QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32)) +
           QStringLiteral(".md");
}

void bareHashAndSaveFileOfTheSameBytes(benchmark::State& state) {
    AgentResultWorld& w = world();
    const QByteArray bytes = w.task->answer.toUtf8();
    const QString folder = w.taskFolder + QStringLiteral("/bare-exports");
    QDir().mkpath(folder);
    QString path;
    for (auto _ : state) {
        const QString name = QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
        path = folder + QLatin1Char('/') + name + QStringLiteral(".md");
        // QSaveFile writes to a temporary file and puts it in the target's place on commit(), so
        // passes can reuse one path without removing it first. The && chain commits only after a
        // full write.
        QSaveFile out(path);
        expectTrue(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() &&
                       out.commit(),
                   "the bytes were written");
    }
    expectResult(QFileInfo(path).fileName(), expectedExportName(bytes), "the file's name");
    expectTrue(benchFileBytes(path) == bytes, "the file holds the bytes");
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(bareHashAndSaveFileOfTheSameBytes)->Unit(benchmark::kMicrosecond);

void exportAnAnswerAsMarkdown(benchmark::State& state) {
    AgentResultWorld& w = world();
    const QByteArray bytes = w.task->answer.toUtf8();
    for (auto _ : state) {
        // Set anew each pass so that one answer is waiting for the export; the .md path and the
        // raw bytes checked below show that it leads to Markdown.
        w.host.choiceAnswers = {0};
        drive(exportAgentResult({w.host, Guard(&w.view), w.agents, w.fileManager}, QRect(), w.task,
                                std::nullopt));
    }
    const QString path = w.taskFolder + QStringLiteral("/exports/") + expectedExportName(bytes);
    expectTrue(w.host.alerts.empty(), "no export failed");
    expectTrue(benchFileBytes(path) == bytes, "the export file holds the answer");
    expectResult(w.host.dialogs.suggestedNames.size(), qsizetype(state.iterations()),
                 "the dialog was offered each time");
    // The host is shared between calls, so names left here would break the next count: a call of 1
    // pass and then one of 100 would give 101 names against 100 iterations.
    w.host.dialogs.suggestedNames.clear();
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(exportAnAnswerAsMarkdown)->Unit(benchmark::kMicrosecond);

} // namespace
