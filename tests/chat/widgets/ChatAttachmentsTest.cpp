/*
 * Tests the attachment tiles and the preview page a tap on a tile opens, on real files written to
 * a test folder. Tiles take their pictures from a shared thumbnail cache, while the preview reads
 * the file through the store and then puts an image, a text view or a message in place of its
 * spinner. Both load in the background, so the tests wait for the result before judging it.
 * Broken, cut and badly named files are included, since each has to end in a message rather than
 * in an empty page.
 */
#include "chat/widgets/ChatAttachments.h"

#include "chat/AttachmentImages.h"
#include "chat/widgets/AttachmentTile.h"
#include "chat/widgets/ChatAttachmentPreview.h"
#include "chat/widgets/PanZoomImage.h"
#include "core/AttachmentStore.h"
#include "core/Platform.h"
#include "ui/AppRoutes.h"
#include "ui/FlowLayout.h"
#include "ui/IosActivityIndicator.h"
#include "ui/KitText.h"

#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/TestImages.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

class AttachmentViewsTest : public ::testing::Test {
protected:
    ChatAttachment photo(const char* name = "photo.jpg") {
        return files.write(QString::fromLatin1(name), QStringLiteral("image/jpeg"),
                           testimages::encode(testimages::photo(800, 600, 4), "JPEG"), "jpg");
    }
    // Keeps the first third of a sound JPEG and still declares it as one, so the type looks right
    // and only decoding can show the damage.
    ChatAttachment truncated() {
        const QByteArray bytes = testimages::encode(testimages::photo(800, 600, 4), "JPEG");
        return files.write(QStringLiteral("cut.jpg"), QStringLiteral("image/jpeg"),
                           bytes.left(bytes.size() / 3), "jpg");
    }
    // Stores any bytes under any declared type, matching or not, which is how the undecodable
    // cases are made.
    ChatAttachment of(const char* name, const char* mime, const QByteArray& bytes) {
        return files.write(QString::fromLatin1(name), QString::fromLatin1(mime), bytes, "bin");
    }
    // The preview's body once it settled (no spinner any more).
    QWidget* settledBody(ChatAttachmentPreview& preview) {
        EXPECT_TRUE(spinUntil(
            [&] { return qobject_cast<IosActivityIndicator*>(preview.body()) == nullptr; }));
        return preview.body();
    }
    // Gives the text key, not the translated words. A body that is not a message, or is null,
    // gives "no message", so a failed comparison stays readable.
    QString messageOf(QWidget* body) {
        auto* text = qobject_cast<WrappedText*>(body);
        return text != nullptr ? text->key() : QStringLiteral("no message");
    }

    PlatformGuard desktop{PlatformKind::linuxDesktop};
    EnglishTexts texts;
    AttachmentFiles files;
    // The order of these members matters: the store needs the folder of files, and the thumbnails
    // need the store. They are destroyed in reverse, so neither outlives what it uses.
    AttachmentStore store{files.folder()};
    AttachmentThumbnails thumbnails{store};
};

TEST_F(AttachmentViewsTest, TilesShowThumbnailsIconsNamesAndSizes) {
    const ChatAttachment pdf = of("report.pdf", "application/pdf", QByteArray(1025, 'p'));
    ChatAttachments strip({photo(), truncated(), pdf}, nullptr, thumbnails,
                          ChatAttachments::Arrangement::row);
    strip.show();
    const QList<AttachmentTile*>& tiles = strip.tiles();
    ASSERT_EQ(tiles.size(), 3);
    for (AttachmentTile* tile : tiles) {
        EXPECT_EQ(tile->width(), AttachmentTile::tileWidth);
        EXPECT_EQ(tile->removeButton(), nullptr);
    }
    EXPECT_TRUE(spinUntil([&] { return tiles[0]->showsThumbnail(); }));
    // A failed decode is recorded in the cache as well. Waiting for that entry, then letting the
    // tile handle its events, makes the next check mean "decoded and refused"; without the wait it
    // would pass merely because nothing had finished yet.
    EXPECT_TRUE(spinUntil([&] { return thumbnails.cached(tiles[1]->attachment().fileName); }));
    QApplication::processEvents();
    EXPECT_FALSE(tiles[1]->showsThumbnail());
    EXPECT_FALSE(tiles[2]->showsThumbnail());
    EXPECT_EQ(tiles[2]->nameText(), QStringLiteral("report.pdf"));
    // Sizes are rounded up: 1025 bytes are just over 1 KB and show as 2 KB.
    EXPECT_EQ(tiles[2]->sizeText(), QStringLiteral("2 KB"));
}

TEST_F(AttachmentViewsTest, ARebuiltStripDecodesNothingAgain) {
    const QList<ChatAttachment> list = {photo("a.jpg"), photo("b.jpg")};
    {
        // The first strip is gone before the second is built, so only the thumbnails object can
        // carry the pictures over.
        ChatAttachments first(list, nullptr, thumbnails, ChatAttachments::Arrangement::row);
        EXPECT_TRUE(spinUntil([&] {
            return first.tiles()[0]->showsThumbnail() && first.tiles()[1]->showsThumbnail();
        }));
    }
    ChatAttachments again(list, nullptr, thumbnails, ChatAttachments::Arrangement::row);
    // No wait here: a cached picture has to be in the tile as soon as the strip is built.
    EXPECT_TRUE(again.tiles()[0]->showsThumbnail());
    EXPECT_TRUE(again.tiles()[1]->showsThumbnail());
    // Two photos shown in two strips cost two decodes; without the cache it would be four.
    EXPECT_EQ(thumbnails.decodes(), 2);
}

TEST_F(AttachmentViewsTest, InABubbleTheTilesWrapEightApart) {
    ChatAttachments wrapped({photo()}, nullptr, thumbnails, ChatAttachments::Arrangement::wrapped);
    auto* flow = dynamic_cast<FlowLayout*>(wrapped.layout());
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->horizontalGap(), 8);
    EXPECT_EQ(flow->verticalGap(), 8);
}

TEST_F(AttachmentViewsTest, ATapPushesThePreview) {
    auto* root = new QWidget;
    PageStack stack(root);
    stack.resize(900, 600);
    auto* strip = new ChatAttachments({of("a.zip", "application/zip", "PK")}, nullptr, thumbnails,
                                      ChatAttachments::Arrangement::row, root);
    stack.show();
    QTest::mouseClick(strip->tiles().first(), Qt::LeftButton, {}, QPoint(20, 20));
    // The root page is not counted, so a depth of one means exactly one page was pushed by the
    // tap.
    ASSERT_EQ(stack.depth(), 1);
    auto* preview = qobject_cast<ChatAttachmentPreview*>(stack.topPage());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(messageOf(preview->body()), "i18n.attachment_file_preview");
}

TEST_F(AttachmentViewsTest, ThePreviewShowsEachTypeItsWay) {
    struct Case {
        const char* what;
        ChatAttachment attachment;
        const char* message;
    };
    // In the invalid text, C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot
    // continue it. The bad name climbs out of the folder with "../" and has to end in the same
    // message as a file that cannot be read.
    const Case cases[] = {
        {"pdf", of("a.pdf", "application/pdf", "%PDF-1.4"), "i18n.attachment_pdf_preview"},
        {"zip", of("a.zip", "application/zip", "PK"), "i18n.attachment_file_preview"},
        {"invalid UTF-8", of("a.txt", "text/plain", "ok \xC3\x28 no"),
         "i18n.attachment_unavailable"},
        {"undecodable image", of("a.png", "image/png", "not a png"), "i18n.attachment_unavailable"},
        {"truncated image", truncated(), "i18n.attachment_unavailable"},
        {"bad name", ChatAttachment{"x", "../x.txt", "text/plain", 1, 1},
         "i18n.attachment_unavailable"},
    };
    for (const Case& c : cases) {
        ChatAttachmentPreview preview(c.attachment, store);
        EXPECT_EQ(messageOf(settledBody(preview)), c.message) << c.what;
    }
}

TEST_F(AttachmentViewsTest, TextShowsSelectableAndWhole) {
    const QByteArray text = "first line\nzweite Zeile \xC3\xA4\n";
    ChatAttachmentPreview preview(of("a.txt", "text/plain", text), store);
    auto* view = qobject_cast<QPlainTextEdit*>(settledBody(preview));
    ASSERT_NE(view, nullptr);
    // The text ends in a line break and holds a two-byte letter, so a trimmed end or a wrong
    // decoding would both show up here.
    EXPECT_EQ(view->toPlainText(), QString::fromUtf8(text));
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(AttachmentViewsTest, AnImagePansAndZooms) {
    ChatAttachmentPreview preview(photo(), store);
    preview.resize(800, 700);
    preview.show();
    auto* image = qobject_cast<PanZoomImage*>(settledBody(preview));
    ASSERT_NE(image, nullptr);
    // The view keeps the picture at its full 800 by 600; fitting it to the page is left to zoom
    // and offset.
    EXPECT_EQ(image->image().size(), QSize(800, 600));
    const QPointF centre = QRectF(image->rect()).center();
    // Qt counts 120 units for one notch of a common wheel, so 240 stands for two notches away from
    // the user, at the middle of the view.
    QWheelEvent wheel(centre, image->mapToGlobal(centre), {}, QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(image, &wheel);
    EXPECT_GT(image->zoom(), 1.0);
    QTest::mousePress(image, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(image, QPoint(130, 110));
    // This move is built by hand so that it states the left button as held; the drag then does not
    // depend on what the simulated moves before it report.
    QMouseEvent drag(QEvent::MouseMove, QPointF(140, 120), image->mapToGlobal(QPointF(140, 120)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(image, &drag);
    EXPECT_NE(image->offset(), QPointF());
    // The key has to undo the wheel and the drag together, and exactly: both values are compared
    // without any tolerance.
    QTest::keyClick(image, Qt::Key_0);
    EXPECT_EQ(image->zoom(), 1.0);
    EXPECT_EQ(image->offset(), QPointF());
    QTest::keyClick(image, Qt::Key_Plus);
    EXPECT_GT(image->zoom(), 1.0);
}

} // namespace
