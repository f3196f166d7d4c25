// The library of stored files: opening the page on 10,000 files over 365 days against a bare
// read (the SQLite C API and the same parser) and grouping of the same files, each side warmed
// once; scrolling the whole list with the stalls of the UI thread; and a thumbnail of a 4,000 x
// 3,000 JPEG decoded at width 128 against a full decode.
#include "chat/AttachmentImages.h"
#include "core/AttachmentStore.h"
#include "settings/LibraryFiles.h"
#include "settings/LibraryListModel.h"
#include "settings/widgets/ResourceLibraryScreen.h"
#include "support/AttachmentFiles.h"
#include "support/BareSqlite.h"
#include "support/Check.h"
#include "support/FakeFileManager.h"
#include "support/FakePageHost.h"
#include "support/TempChatStore.h"
#include "support/TestImages.h"
#include "support/UiStalls.h"
#include "support/ViewBenchMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImageReader>
#include <QListView>
#include <QScrollBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

namespace {

constexpr int fileCount = 10'000;
constexpr int dayCount = 365;
constexpr qint64 dayMs = 86'400'000;

TempChatStore& library() {
    static TempChatStore* made = [] {
        auto* temp = new TempChatStore;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        auto fill = [now](SqliteConnection& c) {
            c.execute("BEGIN");
            c.execute("INSERT INTO topics (title, model, updated_at) VALUES ('Chat', 'm', 1)");
            const qint64 topic = c.lastInsertRowId();
            for (int i = 0; i < fileCount; ++i) {
                const ChatAttachment attachment{QStringLiteral("file-%1.pdf").arg(i),
                                                QStringLiteral("00000000-0000-4000-8000-%1.pdf")
                                                    .arg(i, 12, 10, QLatin1Char('0')),
                                                QStringLiteral("application/pdf"), 1000 + i, 10};
                const qint64 at = now - qint64(i % dayCount) * dayMs - i;
                c.execute("INSERT INTO messages (topic_id, role, content, created_at, attachments) "
                          "VALUES (?, 'user', 'hi', ?, ?)",
                          topic, at, ChatAttachment::encode({attachment}));
            }
            c.execute("COMMIT");
        };
        temp->query(fill);
        return temp;
    }();
    return *made;
}

AttachmentFiles& files() {
    static AttachmentFiles files;
    return files;
}

AttachmentStore& attachments() {
    static AttachmentStore store(files().folder());
    return store;
}

FakeFileManager& fileManager() {
    static FakeFileManager manager;
    return manager;
}

QWidget& window() {
    static QWidget* made = [] {
        auto* host = new QWidget;
        host->resize(900, 700);
        host->show();
        QApplication::processEvents();
        return host;
    }();
    return *made;
}

std::unique_ptr<ResourceLibraryScreen> openedPage() {
    ResourceLibraryScreenParts parts{
        {*library().store, attachments(), fileManager(), QDir::tempPath()},
        [](QWidget*) -> std::unique_ptr<PageHost> { return std::make_unique<FakePageHost>(); }};
    auto page = std::make_unique<ResourceLibraryScreen>(std::move(parts), &window());
    page->resize(window().size());
    page->show();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (page->state().days() || page->state().failed()) {
            loop.quit();
        }
    });
    poll.start(0);
    loop.exec();
    // The first screen is on when the list's rows in view are painted.
    page->list()->viewport()->repaint();
    return page;
}

// The files read as any client has to on each opening: one SQLite statement through the C API,
// each row's attachment list parsed by the same parser, grouped into days as the page groups.
QList<LibraryDay> bareLibraryDays(sqlite3* db, sqlite3_stmt* rows, int& fileRows) {
    QList<StoredChatFile> files;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const auto text = [rows](int column) {
            return QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(rows, column)),
                sqlite3_column_bytes(rows, column));
        };
        const QString title = text(4);
        for (const ChatAttachment& attachment : ChatAttachment::decode(text(3))) {
            files.append({attachment, sqlite3_column_int64(rows, 1), title,
                          sqlite3_column_int64(rows, 0), sqlite3_column_int64(rows, 2)});
        }
    }
    bareSqlite::check(sqlite3_reset(rows), db);
    fileRows = int(files.size());
    return groupLibraryFiles(files);
}

void bareLoad(benchmark::State& state) {
    sqlite3* db = nullptr;
    bareSqlite::check(sqlite3_open_v2(library().databasePath().toUtf8().constData(), &db,
                                      SQLITE_OPEN_READWRITE, nullptr),
                      db);
    sqlite3_stmt* rows = nullptr;
    bareSqlite::check(
        sqlite3_prepare_v2(db,
                           "SELECT m.id, m.topic_id, m.created_at, m.attachments, t.title FROM "
                           "messages m JOIN topics t ON t.id = m.topic_id WHERE m.attachments IS "
                           "NOT NULL ORDER BY m.created_at DESC, m.id DESC",
                           -1, &rows, nullptr),
        db);
    int fileRows = 0;
    // Once before the figures, as the page is opened once before its own.
    (void)bareLibraryDays(db, rows, fileRows);
    int rowCount = 0;
    for (auto _ : state) {
        const QList<LibraryDay> days = bareLibraryDays(db, rows, fileRows);
        rowCount = fileRows + int(days.size());
        benchmark::DoNotOptimize(days);
    }
    expectResult(rowCount, fileCount + dayCount, "files and days");
    sqlite3_finalize(rows);
    sqlite3_close_v2(db);
}
BENCHMARK(bareLoad)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void pageToFirstScreen(benchmark::State& state) {
    library();
    window();
    // The first opening of the process fills the store's scan of the files and the fonts' caches;
    // it is left out, as the bare side's first read is.
    (void)openedPage();
    int rows = 0;
    for (auto _ : state) {
        const std::unique_ptr<ResourceLibraryScreen> page = openedPage();
        rows = page->model().rowCount();
        state.PauseTiming();
        expectTrue(page->list()->isVisible(), "the list shows");
        state.ResumeTiming();
    }
    expectResult(rows, fileCount + dayCount, "list rows");
}
BENCHMARK(pageToFirstScreen)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void scrollWholeList(benchmark::State& state) {
    UiStalls gaps;
    for (auto _ : state) {
        state.PauseTiming();
        const std::unique_ptr<ResourceLibraryScreen> page = openedPage();
        state.ResumeTiming();
        QScrollBar* bar = page->list()->verticalScrollBar();
        // A 1 ms probe on the UI thread: each gap between its ticks is a time the thread could
        // not answer while the list scrolled a screen per tick.
        QEventLoop loop;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QElapsedTimer since;
        since.start();
        QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
            gaps.add(since.nsecsElapsed() / 1e6);
            since.restart();
            if (bar->value() >= bar->maximum()) {
                loop.quit();
                return;
            }
            bar->setValue(bar->value() + page->list()->viewport()->height());
        });
        probe.start(1);
        loop.exec();
        state.PauseTiming();
        expectTrue(bar->maximum() > 0 && bar->value() == bar->maximum(), "scrolled to the end");
        state.ResumeTiming();
    }
    gaps.report(state, "ui_stall");
}
BENCHMARK(scrollWholeList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

const QString& photoPath() {
    static const QString path = attachments().file(
        files().write(QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg"),
                      testimages::encode(testimages::photo(4000, 3000, 6), "JPEG", 85), "jpg"));
    return path;
}

void fullDecode(benchmark::State& state) {
    QImage image;
    for (auto _ : state) {
        QImageReader reader(photoPath());
        image = reader.read();
    }
    expectResult(image.size(), QSize(4000, 3000), "full size");
}
BENCHMARK(fullDecode)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void thumbnailDecode(benchmark::State& state) {
    QImage image;
    for (auto _ : state) {
        image = attachmentImages::decodeFile(photoPath(), QStringLiteral("image/jpeg"), 128);
    }
    expectResult(image.width(), 128, "thumbnail width");
}
BENCHMARK(thumbnailDecode)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
