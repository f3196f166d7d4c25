// The composer: one keystroke with nine tiles in the strip against none, and at the end of a
// 200,000-character text against a 10-character one; nine thumbnails of 24-megapixel photos
// against nine bare scaled decodes (with the stretches the UI thread was busy), the same
// strip shown again, and the preview's 2048-wide decode against a bare one on the UI thread and
// on a worker thread.
#include "chat/AttachmentImages.h"
#include "chat/widgets/AttachmentTile.h"
#include "chat/widgets/ChatAttachments.h"
#include "chat/widgets/ChatComposer.h"
#include "chat/widgets/ComposerTextField.h"
#include "core/AppPaths.h"
#include "core/AttachmentStore.h"
#include "core/Worker.h"
#include "support/AttachmentFiles.h"
#include "support/Check.h"
#include "support/TestImages.h"
#include "support/UiStalls.h"
#include "support/ViewBenchMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImageReader>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

AttachmentFiles& files() {
    static AttachmentFiles files;
    return files;
}

AttachmentStore& store() {
    static AttachmentStore store(files().folder());
    return store;
}

QList<ChatAttachment> textAttachments(int count) {
    QList<ChatAttachment> list;
    for (int i = 0; i < count; ++i) {
        list.append(files().write(QStringLiteral("note%1.txt").arg(i), QStringLiteral("text/plain"),
                                  "hello", "txt"));
    }
    return list;
}

// Nine 24-megapixel photos, written once.
const QList<ChatAttachment>& photos() {
    static const QList<ChatAttachment> list = [] {
        const QByteArray jpeg = testimages::encode(testimages::photo(6000, 4000, 6), "JPEG", 85);
        QList<ChatAttachment> made;
        for (int i = 0; i < 9; ++i) {
            made.append(files().write(QStringLiteral("photo%1.jpg").arg(i),
                                      QStringLiteral("image/jpeg"), jpeg, "jpg"));
        }
        return made;
    }();
    return list;
}

void type(QWidget* field, Qt::Key key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
}

// One typed character and its deletion, at the end of the text.
void keystrokes(benchmark::State& state, const QString& text, int tiles) {
    AttachmentThumbnails thumbnails(store());
    QTextDocument document;
    document.setPlainText(text);
    ChatComposer composer(thumbnails);
    ChatComposerFields fields;
    fields.controller = &document;
    fields.hasProviders = true;
    fields.attachments = textAttachments(tiles);
    fields.onRemoveAttachment = [](const ChatAttachment&) {};
    composer.setFields(std::move(fields));
    composer.resize(700, 300);
    composer.show();
    QApplication::processEvents();
    ComposerTextField* field = composer.textField();
    field->moveCursor(QTextCursor::End);
    const int builds = composer.stripBuilds();
    for (auto _ : state) {
        type(field, Qt::Key_A, QStringLiteral("a"));
        type(field, Qt::Key_Backspace, QString());
    }
    expectResult(document.characterCount() - 1, text.size(), "the text is as it was");
    expectResult(composer.stripBuilds(), builds, "no strip rebuilt by typing");
    expectTrue(composer.rightForm() == ComposerRightForm::send, "send form");
}

void keystrokeTiles(benchmark::State& state) {
    keystrokes(state, QStringLiteral("x"), int(state.range(0)));
}
BENCHMARK(keystrokeTiles)->Arg(0)->Arg(9)->Unit(benchmark::kMicrosecond);

void keystrokeTextLength(benchmark::State& state) {
    QString text;
    const qsizetype length = state.range(0);
    while (text.size() < length) {
        text += QString(79, QLatin1Char('w')) + QLatin1Char('\n');
    }
    text.truncate(length);
    keystrokes(state, text, 0);
}
BENCHMARK(keystrokeTextLength)->Arg(10)->Arg(200'000)->Unit(benchmark::kMicrosecond);

void bareThumbnailDecodes(benchmark::State& state) {
    const QList<ChatAttachment>& list = photos();
    int decoded = 0;
    for (auto _ : state) {
        for (const ChatAttachment& photo : list) {
            QImageReader reader(store().file(photo));
            const QSize size = reader.size();
            reader.setScaledSize(QSize(256, size.height() * 256 / size.width()));
            decoded += reader.read().isNull() ? 0 : 1;
        }
    }
    expectResult(decoded, int(state.iterations()) * 9, "every photo decoded");
}
BENCHMARK(bareThumbnailDecodes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The strip until all nine thumbnails show; the stretches of UI-thread work in between are
// reported as ui_block (99th percentile and maximum).
constexpr double tickMs = 2;

// The window the strip shows in, made and shown once, as the chat window is.
QWidget& window() {
    static QWidget* made = [] {
        auto* host = new QWidget;
        host->resize(1400, 200);
        host->show();
        QApplication::processEvents();
        return host;
    }();
    return *made;
}

void stripThumbnails(benchmark::State& state) {
    const QList<ChatAttachment>& list = photos();
    UiStalls blocks;
    int decodesAgain = -1;
    for (auto _ : state) {
        AttachmentThumbnails thumbnails(store());
        ChatAttachments strip(list, nullptr, thumbnails, ChatAttachments::Arrangement::row,
                              &window());
        strip.show();
        const auto ready = [&] {
            return std::all_of(strip.tiles().cbegin(), strip.tiles().cend(),
                               [](const AttachmentTile* tile) { return tile->showsThumbnail(); });
        };
        // A 2 ms tick on the UI thread: each gap between ticks past the tick is a stretch in
        // which the thread could not answer.
        QEventLoop loop;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QElapsedTimer since;
        since.start();
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            blocks.add(since.nsecsElapsed() / 1e6 - tickMs);
            since.restart();
            if (ready()) {
                loop.quit();
            }
        });
        tick.start(int(tickMs));
        loop.exec();
        state.PauseTiming();
        const int decodes = thumbnails.decodes();
        ChatAttachments again(list, nullptr, thumbnails, ChatAttachments::Arrangement::row);
        expectTrue(std::all_of(again.tiles().cbegin(), again.tiles().cend(),
                               [](const AttachmentTile* tile) { return tile->showsThumbnail(); }),
                   "shown again at once");
        decodesAgain = thumbnails.decodes() - decodes;
        state.ResumeTiming();
    }
    expectResult(decodesAgain, 0, "nothing decoded when shown again");
    blocks.report(state, "ui_block");
    state.counters["decodes_again"] = decodesAgain;
}
BENCHMARK(stripThumbnails)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void barePreviewDecode(benchmark::State& state) {
    const ChatAttachment& photo = photos().first();
    QImage image;
    for (auto _ : state) {
        QImageReader reader(store().file(photo));
        const QSize size = reader.size();
        reader.setScaledSize(QSize(2048, size.height() * 2048 / size.width()));
        image = reader.read();
    }
    expectResult(image.width(), 2048, "decoded at 2048");
}
BENCHMARK(barePreviewDecode)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same bare decode on a worker thread, where the preview decodes: the thread's own cost
// (scheduling, a cold allocator arena) shows as the difference to the decode above.
void barePreviewDecodeOnWorker(benchmark::State& state) {
    const QString path = store().file(photos().first());
    QImage image;
    for (auto _ : state) {
        auto job = [path] {
            QImageReader reader(path);
            const QSize size = reader.size();
            reader.setScaledSize(QSize(2048, size.height() * 2048 / size.width()));
            return reader.read();
        };
        auto decoding = worker::run(std::move(job));
        image = QCoro::waitFor(std::move(decoding));
    }
    expectResult(image.width(), 2048, "decoded at 2048");
}
BENCHMARK(barePreviewDecodeOnWorker)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The preview's decode work alone, on this thread: the read, the structure check and the decode.
void previewDecodeWork(benchmark::State& state) {
    const ChatAttachment& photo = photos().first();
    QImage image;
    for (auto _ : state) {
        image = attachmentImages::decodeFile(store().file(photo), photo.mimeType,
                                             attachmentImages::previewMaxWidth);
    }
    expectResult(image.width(), 2048, "decoded at 2048");
}
BENCHMARK(previewDecodeWork)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void previewDecode(benchmark::State& state) {
    const ChatAttachment& photo = photos().first();
    QImage image;
    for (auto _ : state) {
        auto loading = attachmentImages::load(store().file(photo), photo.mimeType,
                                              attachmentImages::previewMaxWidth);
        image = QCoro::waitFor(std::move(loading));
    }
    expectResult(image.width(), 2048, "decoded at 2048");
}
BENCHMARK(previewDecode)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
