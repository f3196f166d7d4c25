// The composer in its states and the drop overlay, light and dark: saved as PNG files when
// TAVRINE_GALLERY_DIR names a folder, for a look by eye, and checked against the palette roles.
#include "chat/AttachmentImages.h"
#include "chat/widgets/AttachmentTile.h"
#include "chat/widgets/ChatAttachments.h"
#include "chat/widgets/ChatComposer.h"
#include "chat/widgets/ChatFeatureHints.h"
#include "chat/widgets/ComposerButton.h"
#include "chat/widgets/DesktopAttachmentDrop.h"
#include "core/AttachmentStore.h"
#include "core/Platform.h"
#include "ui/AppTheme.h"
#include "ui/IosColors.h"

#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/TestImages.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using testsupport::saveFrame;

// Draws the composer in four states and then the drop overlay, once light and once dark, saves the
// frames and compares sampled pixels with the palette's roles. For each state base() gives the
// common fields, the state's setter changes them, and they move into a new composer that is shown
// and saved. The states share one text document, so each setter fills or clears it and nothing is
// left over from the state before. centreOf() reads the pixel halfway across and a quarter of the
// way down, which in a 40 by 40 button is (20, 10).
QColor centreOf(QWidget* widget) {
    return widget->grab().toImage().pixelColor(widget->width() / 2, widget->height() / 4);
}

class ComposerGallery : public ::testing::Test {
protected:
    // The callbacks are set but do nothing, since the gallery only looks at the controls and
    // presses none of them.
    ChatComposerFields base() {
        ChatComposerFields f;
        // The composer gets a pointer to the fixture's document. The composers are locals of the
        // loop, so the document outlives them.
        f.controller = &document;
        f.hasProviders = true;
        f.onSend = [] {};
        f.onStop = [] {};
        f.onPickAttachment = [] {};
        f.onToggleVoiceMode = [] {};
        f.onRemoveAttachment = [](const ChatAttachment&) {};
        f.hints = new ChatFeatureHints(true, false, false, true);
        return f;
    }

    PlatformGuard desktop{PlatformKind::linuxDesktop};
    const EnglishTexts english;
    const PaletteGuard palette{IosColors::current()};
    // Each of these three is built from the one above it, so their order matters: the store needs
    // the folder of the files, and the thumbnails need the store.
    AttachmentFiles files;
    AttachmentStore store{files.folder()};
    AttachmentThumbnails thumbnails{store};
    QTextDocument document;
};

TEST_F(ComposerGallery, TheComposerInEachStateAndTheDropOverlay) {
    // The picture is a real JPEG of 900 by 600, because its thumbnail is waited for below. The
    // second file is 48,000 equal bytes under a PDF type, with a long name for its tile to show.
    const QList<ChatAttachment> two = {
        files.write(QStringLiteral("beach.jpg"), QStringLiteral("image/jpeg"),
                    testimages::encode(testimages::photo(900, 600, 8), "JPEG"), "jpg"),
        files.write(QStringLiteral("quarterly-report-final-v2.pdf"),
                    QStringLiteral("application/pdf"), QByteArray(48'000, 'p'), "pdf")};
    for (const bool dark : {false, true}) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, dark));
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const IosPalette& colours = IosColors::current();
        struct State {
            const char* name;
            std::function<void(ChatComposerFields&)> set;
        };
        const State states[] = {
            {"typing",
             [&](ChatComposerFields&) {
                 document.setPlainText(QStringLiteral("Could you summarise the attached notes\n"
                                                      "in three short points?"));
             }},
            {"voice",
             [&](ChatComposerFields& f) {
                 document.clear();
                 f.voiceMode = true;
                 f.voicePressed = true;
             }},
            {"tiles",
             [&](ChatComposerFields& f) {
                 document.setPlainText(QStringLiteral("What is in these?"));
                 f.attachments = two;
             }},
            {"replying",
             [&](ChatComposerFields& f) {
                 document.clear();
                 f.busy = true;
             }},
        };
        for (const State& state : states) {
            ChatComposer composer(thumbnails);
            // The setter runs on a fresh copy of the common fields, so voice mode or the busy flag
            // of one state cannot reach the next.
            ChatComposerFields f = base();
            state.set(f);
            composer.setFields(std::move(f));
            // The size hint is asked for after the fields are in, so the height can follow the
            // state's text and tiles.
            composer.resize(640, composer.sizeHint().height());
            composer.show();
            if (QString::fromLatin1(state.name) == "tiles") {
                // Tile 0 is the JPEG, as the tiles follow the order of the list. Its thumbnail is
                // not there at once, and a frame saved earlier would lack it.
                ASSERT_TRUE(
                    spinUntil([&] { return composer.strip()->tiles()[0]->showsThumbnail(); }));
            }
            // The event loop runs for 200 milliseconds so that painting and running transitions
            // can settle before the frame is saved and pixels are read.
            QTest::qWait(200);
            saveFrame(composer, QStringLiteral("composer-%1-%2").arg(state.name, look));
            if (QString::fromLatin1(state.name) == "replying") {
                EXPECT_EQ(IosColors::hex(centreOf(composer.stopButton())),
                          IosColors::hex(colours.destructive));
            }
            // The typing state has text to send and no reply under way, so its send button carries
            // the palette's blue.
            if (QString::fromLatin1(state.name) == "typing") {
                EXPECT_EQ(IosColors::hex(centreOf(composer.sendButton())),
                          IosColors::hex(colours.blue));
            }
        }

        auto* page = new QLabel(QStringLiteral("The chat page lies here."));
        DesktopAttachmentDrop area([] { return true; }, [](QList<DroppedItem>) {}, page);
        area.resize(640, 420);
        area.show();
        QMimeData data;
        // The PDF's file in the store is used because the drag needs the URL of a local file that
        // exists.
        data.setUrls({QUrl::fromLocalFile(store.file(two[1]))});
        QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&area, &enter);
        // The overlay belongs to a hovering drag. If the area had refused the event, the frame and
        // the pixel below would show the plain page.
        ASSERT_TRUE(area.hovering());
        saveFrame(area, QStringLiteral("drop-overlay-%1").arg(look));
        const QImage shot = area.grab().toImage();
        // The point lies halfway across the 640 wide area and 13 below its top, where the overlay
        // shows blue. It counts image pixels, which match widget coordinates at a device pixel
        // ratio of 1.
        EXPECT_EQ(IosColors::hex(shot.pixelColor(320, 13)), IosColors::hex(colours.blue));
    }
}

} // namespace
