// Files dropped onto the chat, through the chat controller over a real store file, each figure a
// ratio to a baseline measured in the same run: a 20 MB PDF and a 24-megapixel JPEG dropped
// together against the two imports called directly, with the stalls of the UI thread's event
// loop while the drop runs (99th percentile and maximum); and nine files dropped at once against
// the nine imports and one draft write done bare, with the draft writes counted.
#include "api/ModelApiClient.h"
#include "chat/AttachmentPicking.h"
#include "chat/ChatDraft.h"
#include "chat/ChatDraftBinding.h"
#include "chat/ChatDraftStore.h"
#include "chat/ChatHomeState.h"
#include "core/AppPreferences.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/EnglishTexts.h"
#include "support/FakeChatHost.h"
#include "support/FakeMessenger.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/ManualClock.h"
#include "support/RecordingChatViewPorts.h"
#include "support/SequenceUuids.h"
#include "support/TempChatStore.h"
#include "support/TestImages.h"
#include "support/UiStalls.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Drops generated files on a chat controller and times it against plain imports of the same files
// into a second attachment folder. Each benchmark writes its source files, runs both sides once
// unmeasured, then alternates a drop and a bare import in every iteration, undoing each before the
// next begins. The undo steps matter: the checks expect the composer to hold just the files of the
// current drop, and the count of draft writes to start from zero. Both sides of a ratio come from
// the same iterations, so a slow spell of the machine tends to touch both.
constexpr qint64 largePdfBytes = 20 * 1000 * 1000;
constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;

// A PDF header over incompressible bytes: the import copies it as it is.
QByteArray pdfOf(qint64 size, quint32 seed) {
    QByteArray bytes("%PDF-1.7\n");
    const qsizetype header = bytes.size();
    bytes.resize(size);
    QRandomGenerator random(seed);
    // Fills whole four-byte words, with the count rounded down so that the last one can't run past
    // the end: for 20,000,000 bytes less the 9 of the header that is 4,999,997 words. The seed is
    // fixed by the caller, so each run imports the same words.
    random.fillRange(reinterpret_cast<quint32*>(bytes.data() + header),
                     (size - header) / qsizetype(sizeof(quint32)));
    return bytes;
}

QByteArray textOf(qsizetype size) {
    QByteArray text;
    while (text.size() < size) {
        text += "A line of notes that goes with the question, plain UTF-8 text.\n";
    }
    // The loop overshoots by less than one line and the excess is cut: for 100,000 bytes, 1,588
    // lines of 63 bytes give 100,044. The text is plain ASCII, so the cut can't split a character.
    return text.left(size);
}

// Runs a task with the probe on the UI thread's event loop.
void watchStalls(UiStallProbe& probe, const std::function<void()>& run) {
    probe.start();
    run();
    probe.stop();
}

// The chat controller after its first load, over a real store file and attachment folder, with
// recording stand-ins for the window. Each source file lies outside the attachment folder, as a
// dropped file does.
struct DropScreen {
    TempChatStore temp;
    QTemporaryDir sources;
    ManualClock clock;
    SequenceUuids uuids;
    FakeChatHost host;
    RecordingScroll scroll;
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    std::unique_ptr<AppPreferences> preferences;
    std::shared_ptr<ChatHomeState> state;

    ChatStore& store() { return *temp.store; }
    AttachmentStore& attachments() { return store().attachmentStore(); }

    // Each step readies what the next one uses: the store gets its secret store, clock and
    // attachment folder before anything is loaded or saved through it, and the provider is saved
    // before the controller loads. Counting starts last, so the writes of this setup aren't
    // counted.
    DropScreen() {
        store().setSecretStore(std::make_shared<FakeSecretStore>());
        store().setClock(&clock);
        store().setAttachmentStore(
            std::make_shared<AttachmentStore>(temp.dir.filePath(QStringLiteral("attachments"))));
        preferences = std::make_unique<AppPreferences>(store(), appearance, messenger);
        drive(preferences->load());
        ProviderConfig config;
        config.name = QStringLiteral("Service");
        config.baseUrl = QStringLiteral("https://api.example.com/v1");
        config.model = QStringLiteral("model");
        (void)drive(store().saveProvider(config, QStringLiteral("sk-bench")));
        state = ChatHomeState::create({store(), uuids, host, scroll, *preferences, clock, clock,
                                       [](const ProviderConfig& provider, const QString& key) {
                                           return std::make_shared<ModelApiClient>(provider, key);
                                       }});
        drive(state->load());
        expectTrue(state->fields().draftReady, "the composer takes drops");
        countDraftWrites();
    }
    ~DropScreen() {
        state->release();
        state.reset();
        // The released controller's queued writes end before the store goes.
        temp.reopen();
    }

    QString source(const QString& name, const QByteArray& bytes) {
        const QString path = sources.filePath(name);
        QFile file(path);
        // A short write counts as a failure too, since a truncated file would make the import look
        // faster than it is.
        expectTrue(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(),
                   "a source file is written");
        return path;
    }

    // Every write of a draft row on the store's own connection, counted by the file itself.
    void countDraftWrites() {
        // The table and triggers are temporary, so they belong to this connection alone and leave
        // the store file's schema as it was. Each trigger adds one row per draft row changed, and
        // the GLOB pattern keeps other settings out of the count.
        auto install = [](SqliteConnection& c) {
            c.exec("CREATE TEMP TABLE draft_writes (key TEXT)");
            for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
                // A deleted row can be read only as old, while an inserted one exists only as new.
                // An update has both, and new is used for it.
                const char* row = std::string_view(event) == "DELETE" ? "old" : "new";
                c.exec(
                    QStringLiteral("CREATE TEMP TRIGGER draft_write_%1 AFTER %1 ON main.settings "
                                   "WHEN %2.key GLOB 'chat_draft:*' BEGIN "
                                   "INSERT INTO draft_writes VALUES (%2.key); END")
                        .arg(QLatin1String(event), QLatin1String(row))
                        .toStdString());
            }
            return 0;
        };
        (void)temp.query(install);
    }
    // Reads the count and empties the table, so each call gives the writes since the previous one.
    // If the query yields no value the result is -1, which can't pass for a real count in the
    // checks.
    int takeDraftWrites() {
        auto take = [](SqliteConnection& c) {
            const int writes = int(c.queryInt64("SELECT count(*) FROM draft_writes").value_or(-1));
            c.exec("DELETE FROM draft_writes");
            return writes;
        };
        return temp.query(take);
    }

    // The drop as the page's drop target hands it on, with what it left in the composer.
    void drop(const QStringList& paths, UiStallProbe& probe) {
        QList<DroppedItem> items;
        for (const QString& path : paths) {
            items.append(DroppedItem{path, false, {}});
        }
        // The list of items is complete before the probe starts, so preparing it doesn't count as
        // a stall. The items are moved out, which is fine because the function is run once.
        watchStalls(probe, [&] { drive(state->dropAttachments(std::move(items))); });
    }

    // Outside the figures: the composer and the folder are emptied again.
    void clearComposer() {
        // A copy, not a reference: the next line empties the list in the composer, and the names
        // are still needed to delete the files. The emptied draft is saved before the files go, so
        // the stored draft doesn't name deleted files. The writes made here are then thrown away,
        // or the next drop would seem to save more than once.
        const QList<ChatAttachment> held = state->fields().attachments;
        state->update(ChatChange::composer, [](ChatHomeFields& f) { f.attachments.clear(); });
        expectTrue(drive(state->drafts().saveDraft()), "the emptied draft is saved");
        drive(attachments().deleteAttachments(held));
        (void)takeDraftWrites();
    }
};

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// The baseline imports one file after another, waiting for each, and does nothing for the composer
// or the draft.
QList<ChatAttachment> importBare(AttachmentStore& store, const QStringList& paths) {
    QList<ChatAttachment> imported;
    for (const QString& path : paths) {
        imported.append(drive(store.importFile(path, QFileInfo(path).fileName())));
    }
    return imported;
}

// Checks the composer's count, then that each attachment has its file in the store's folder, since
// an entry alone would not prove the import. The notices are not cleared between rounds, so one
// shown by an earlier drop is noticed as well.
void expectDropped(DropScreen& screen, const QStringList& paths, const char* what) {
    const QList<ChatAttachment>& held = screen.state->fields().attachments;
    expectResult(held.size(), paths.size(), what);
    for (const ChatAttachment& attachment : held) {
        expectTrue(QFileInfo::exists(screen.attachments().file(attachment)), "stored file");
    }
    expectTrue(screen.host.snackBars.empty(), "the drop shows no notice");
}

// ---- A large drop ----

void dropLargePdfAndPhoto(benchmark::State& state) {
    DropScreen screen;
    const QStringList paths{
        screen.source(QStringLiteral("report.pdf"), pdfOf(largePdfBytes, 3)),
        screen.source(
            QStringLiteral("photo.jpg"),
            testimages::encode(testimages::photo(photoWidth, photoHeight, 8), "jpeg", 92))};
    // A folder of its own keeps the bare imports apart from the controller's files, so neither
    // side finds or deletes what the other has stored.
    AttachmentStore bareStore(screen.temp.dir.filePath(QStringLiteral("bare")));
    // Caches and the decoder warmed on both sides before the figures.
    UiStallProbe warmUp;
    // This drop has its own probe, so the stalls of a first, cold run don't enter the reported
    // percentiles.
    screen.drop(paths, warmUp);
    screen.clearComposer();
    drive(bareStore.deleteAttachments(importBare(bareStore, paths)));

    double dropMs = 0;
    double bareMs = 0;
    UiStallProbe probe;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        screen.drop(paths, probe);
        const double ms = msSince(timer);
        // With manual time the benchmark's own figure is the drop alone. The checks, the clean-up
        // and the bare import in the same iteration are left out of it.
        state.SetIterationTime(ms / 1000);
        dropMs += ms;
        expectDropped(screen, paths, "both files are in the composer");
        expectResult(screen.takeDraftWrites(), 1, "the drop saves the draft once");
        screen.clearComposer();

        timer.restart();
        const QList<ChatAttachment> bare = importBare(bareStore, paths);
        bareMs += msSince(timer);
        expectResult(bare.size(), paths.size(), "the bare imports");
        drive(bareStore.deleteAttachments(bare));
    }
    const double iterations = double(state.iterations());
    state.counters["drop_ms"] = dropMs / iterations;
    state.counters["bare_ms"] = bareMs / iterations;
    // The ratio of the two sums, which equals the ratio of the two means: drops of 300 ms in all
    // against bare imports of 200 ms give 1.5. Long iterations weigh more here than in a mean of
    // separate ratios.
    state.counters["ratio"] = dropMs / bareMs;
    probe.gaps().report(state, "ui_stall");
    probe.uiWork().report(state, "ui_work");
}
// A fixed count makes the library run the function once instead of calling it again with growing
// counts, which would repeat the costly making of the source files.
BENCHMARK(dropLargePdfAndPhoto)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

// ---- Nine files at once ----

void dropNineFiles(benchmark::State& state) {
    DropScreen screen;
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        // Seeds 10 to 12 here and 20 to 22 for the pictures give each of these files its own
        // content. The three text files are alike except in name.
        paths.append(screen.source(QStringLiteral("paper%1.pdf").arg(i), pdfOf(2'000'000, 10 + i)));
        paths.append(screen.source(QStringLiteral("notes%1.txt").arg(i), textOf(100'000)));
        paths.append(screen.source(
            QStringLiteral("picture%1.jpg").arg(i),
            testimages::encode(testimages::photo(1600, 1200, 8, QImage::Format_RGB32, 20 + i),
                               "jpeg", 90)));
    }
    AttachmentStore bareStore(screen.temp.dir.filePath(QStringLiteral("bare")));
    // Saves through the same store as the controller, so the baseline pays for a draft write in
    // the same database.
    ChatDraftStore bareDrafts(screen.store(), screen.uuids);
    // The key under which the controller keeps this composer's draft, as the check on the stored
    // draft below shows. The bare side writes to it too, so the two sides must take turns, each
    // clearing up after itself.
    const QString draftKey = settingsKeys::chatDraftNew(0);
    // One round of the baseline: nine imports, then a single save naming all of them, which
    // matches the one draft write allowed to the drop.
    auto bareOnce = [&] {
        const QList<ChatAttachment> imported = importBare(bareStore, paths);
        drive(bareDrafts.save(draftKey, ChatDraft{QString(), imported}));
        return imported;
    };
    // Runs outside the timed stretch. The draft is emptied before its files are deleted, and the
    // bare side's writes are removed from the count, because the triggers see them as well.
    auto bareUndo = [&](const QList<ChatAttachment>& imported) {
        drive(bareDrafts.save(draftKey, ChatDraft{}));
        drive(bareStore.deleteAttachments(imported));
        (void)screen.takeDraftWrites();
    };
    UiStallProbe warmUp;
    screen.drop(paths, warmUp);
    screen.clearComposer();
    bareUndo(bareOnce());

    double dropMs = 0;
    double bareMs = 0;
    UiStallProbe probe;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        screen.drop(paths, probe);
        const double ms = msSince(timer);
        state.SetIterationTime(ms / 1000);
        dropMs += ms;
        expectDropped(screen, paths, "all nine files are in the composer");
        expectResult(screen.takeDraftWrites(), 1, "nine files save the draft once");
        // Read back from the store, not from the composer, to prove that the one write came after
        // the last import: a draft saved too early would name fewer than nine files. It has to
        // happen before the composer is cleared, as that overwrites the draft.
        const std::optional<QString> stored = drive(screen.store().setting(draftKey));
        expectResult(ChatDraft::decode(stored).attachments.size(), paths.size(),
                     "the stored draft names the nine files");
        screen.clearComposer();

        timer.restart();
        const QList<ChatAttachment> bare = bareOnce();
        bareMs += msSince(timer);
        expectResult(bare.size(), paths.size(), "the bare imports");
        bareUndo(bare);
    }
    const double iterations = double(state.iterations());
    state.counters["drop_ms"] = dropMs / iterations;
    state.counters["bare_ms"] = bareMs / iterations;
    state.counters["ratio"] = dropMs / bareMs;
    probe.gaps().report(state, "ui_stall");
}
BENCHMARK(dropNineFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    // Set before the application object is made, since Qt picks its platform plugin while
    // constructing it. The offscreen plugin lets the benchmark run on a machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    EnglishTexts texts;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
