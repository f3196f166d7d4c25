/*
 * Drives the library page on a real page stack, over a temporary message database and a temporary
 * folder of attachment files. A test fills the store first, then pushes the page, waits until its
 * state holds days or a failure, and only then reads rows or sends mouse and key events. The
 * page's outcome arrives through the push callback, which sets two fixture fields: whether it
 * closed, and the file it handed back. Long presses run on a clock the test moves by hand. The
 * last test saves pictures of the page in light and dark.
 */
#include "settings/widgets/ResourceLibraryScreen.h"

#include "chat/widgets/ChatAttachmentPreview.h"
#include "core/AttachmentStore.h"
#include "core/PageRequests.h"
#include "settings/LibraryListModel.h"
#include "settings/widgets/DesktopLibraryMenu.h"
#include "ui/AppTheme.h"
#include "ui/IosColors.h"
#include "ui/KitText.h"
#include "ui/WidgetPageHost.h"

#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/FakeClipboard.h"
#include "support/FakeFileManager.h"
#include "support/FakeLinkOpener.h"
#include "support/ManualClock.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/TestImages.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QListView>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// 24 × 60 × 60 × 1000. The 64-bit type matters for the older dates: 400 days are 34,560,000,000
// ms, more than 32 bits can hold.
constexpr qint64 dayMs = 86'400'000;

// Puts the application's theme back when a test that switched it ends, however it ends.
struct ThemeRestore final {
    // Copied when the guard is made, so the guard has to stand before the first applyAppTheme call
    // of its test.
    IosPalette saved = IosColors::current();
    ~ThemeRestore() { applyAppTheme(saved); }
};

// Member order counts here: the stack is declared after the table, clock and stores that its pages
// use, so it is destroyed before them.
class ResourceLibraryScreenTest : public testing::Test {
protected:
    ResourceLibraryScreenTest() {
        // The library asks for a preview by request type, and this entry turns the request into a
        // page. The preview reads from the same attachment store that the library lists.
        pages.add<AttachmentPreviewRequest>([this](const AttachmentPreviewRequest& request) {
            return appPageRoute<std::monostate>([this, request]() -> QWidget* {
                return new ChatAttachmentPreview(request.attachment, attachments);
            });
        });
        // The stack must be shown, as isVisible() on a page inside it is false while any parent is
        // hidden. The size also fixes where the list's rows lie.
        stack.resize(900, 640);
        stack.show();
    }

    // Stores one user message and returns its row id. The files go into the attachments column in
    // the encoded form that the page later decodes.
    qint64 addMessage(qint64 topic, qint64 createdAt, const QList<ChatAttachment>& files) {
        const std::optional<QString> encoded = ChatAttachment::encode(files);
        auto job = [=](SqliteConnection& c) {
            c.execute("INSERT INTO messages (topic_id, role, content, created_at, attachments) "
                      "VALUES (?, 'user', 'hi', ?, ?)",
                      topic, createdAt, encoded);
            // Read in the same job as the insert, so the id belongs to this message.
            return c.lastInsertRowId();
        };
        return temp.query(job);
    }
    // Writes a real JPEG of the given size, not filler bytes, so that a thumbnail can be decoded
    // from it.
    ChatAttachment image(const QString& name, int width, int height) {
        return files.write(name, QStringLiteral("image/jpeg"),
                           testimages::encode(testimages::photo(width, height, 6), "JPEG"), "jpg");
    }
    // Today, yesterday and an older day, with images, a PDF and a text file.
    void fillLibrary() {
        // Gives eight list rows: 0 today, 1 beach, 2 mountain, 3 yesterday, 4 the PDF, 5 the older
        // day, 6 notes, 7 the empty file. The tests address rows by these numbers, so a change
        // here shifts them.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 trip = temp.addTopic(QStringLiteral("Weekend trip planning"));
        const qint64 work = temp.addTopic(QStringLiteral("Quarterly numbers"));
        addMessage(trip, now - 60'000,
                   {image(QStringLiteral("beach.jpg"), 900, 600),
                    image(QStringLiteral("mountain-view-from-the-cabin-window.jpg"), 600, 900)});
        addMessage(
            work, now - dayMs,
            {files.write(QStringLiteral("quarterly-report-final-v2.pdf"),
                         QStringLiteral("application/pdf"), QByteArray(48'000, 'p'), "pdf")});
        // Sizes at the edges: 2049 bytes is one more than 2 × 1024, and the other file has no
        // bytes at all.
        addMessage(work, now - 40 * dayMs,
                   {files.write(QStringLiteral("notes.txt"), QStringLiteral("text/plain"),
                                QByteArray(2049, 'n'), "txt"),
                    files.write(QStringLiteral("empty.txt"), QStringLiteral("text/plain"),
                                QByteArray(), "txt")});
    }
    // Opens the library on the stack and returns it while it is still loading; callers wait with
    // loaded() before they look at rows.
    ResourceLibraryScreen* push() {
        // The store is looked up at each push, which lets the gallery test swap in another one
        // beforehand.
        ResourceLibraryScreenParts parts{{*temp.store, attachments, fileManager, tempBase.path()},
                                         [this](QWidget* page) -> std::unique_ptr<PageHost> {
                                             // Each page gets its own host, but all hosts share
                                             // the route table, links, clipboard and clock of the
                                             // fixture.
                                             return std::make_unique<WidgetPageHost>(
                                                 page, pages, links, clipboard, clock);
                                         },
                                         clock};
        stack.push(resourceLibraryRoute(std::move(parts)), nullptr,
                   [this](std::optional<StoredChatFile> file) {
                       // Nothing sets this back to false, so a test that reads it pushes the
                       // library once.
                       closed = true;
                       result = std::move(file);
                   });
        // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        auto* screen = qobject_cast<ResourceLibraryScreen*>(stack.topPage());
        EXPECT_NE(screen, nullptr);
        return screen;
    }
    // A failure counts as loaded too; otherwise a damaged store would keep the test waiting until
    // spinUntil gives up. Tests that care check which of the two it was.
    static bool loaded(const ResourceLibraryScreen* screen) {
        return screen->state().days().has_value() || screen->state().failed();
    }
    // Searches everything under the stack and gives null when no menu is open. A menu waiting for
    // its deferred delete is still found.
    DesktopLibraryMenuOverlay* menuOverlay() const {
        return stack.findChild<DesktopLibraryMenuOverlay*>();
    }
    // The row must be scrolled into view first, since the click goes to the centre of its
    // rectangle in the viewport.
    void rightClick(ResourceLibraryScreen* screen, int row) {
        const QRect shown = screen->list()->visualRect(screen->model().index(row));
        QTest::mouseClick(screen->list()->viewport(), Qt::RightButton, {}, shown.center());
        // QTest's click sends only press and release to the widget. The context menu event, which
        // the window system would normally bring about, has to be sent by hand.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, shown.center(),
                               screen->list()->viewport()->mapToGlobal(shown.center()));
        QApplication::sendEvent(screen->list()->viewport(), &menu);
        QApplication::processEvents();
    }
    // The window region of the list's row.
    QRect rowInWindow(ResourceLibraryScreen* screen, int row) const {
        // visualRect() counts from the viewport's corner, while the menu is placed in the stack's
        // coordinates, so the corner is mapped and the size kept.
        const QRect shown = screen->list()->visualRect(screen->model().index(row));
        return {screen->list()->viewport()->mapTo(&stack, shown.topLeft()), shown.size()};
    }

    // Stands first so that the platform is already set when the other members are built. A test
    // may put its own guard on top for a phone.
    PlatformGuard desktop{PlatformKind::linuxDesktop};
    const EnglishTexts english;
    const PaletteGuard palette{IosColors::current()};
    TempChatStore temp;
    AttachmentFiles files;
    // Built on the folder of the member above, which therefore has to be declared first. What
    // files writes is what this store finds.
    AttachmentStore attachments{files.folder()};
    FakeFileManager fileManager;
    QTemporaryDir tempBase;
    PageTable pages;
    FakeLinkOpener links;
    FakeClipboard clipboard;
    // Time passes only through advance(), so a long press can be tested to the millisecond without
    // waiting.
    ManualClock clock;
    QWidget* root = new QWidget;
    // The root page is not counted in depth(): with the library alone on top of it, the depth is
    // 1.
    PageStack stack{root};
    bool closed = false;
    // Tells the two ways of closing apart: a located file fills it, going back leaves it empty.
    std::optional<StoredChatFile> result;
    GalleryFrames gallery;
};

TEST_F(ResourceLibraryScreenTest, TheListHoldsEachDayAndFileAndTheEmptyLibrarySaysSo) {
    ResourceLibraryScreen* empty = push();
    ASSERT_TRUE(spinUntil([&] { return loaded(empty); }));
    EXPECT_TRUE(empty->message()->isVisible());
    EXPECT_EQ(empty->message()->key(), QStringLiteral("i18n.library_empty"));
    // The empty page goes before the store is filled, and its pointer must not be used after this.
    // The second page then loads the filled store from the start.
    stack.pop();

    fillLibrary();
    ResourceLibraryScreen* screen = push();
    ASSERT_TRUE(spinUntil([&] { return loaded(screen); }));
    EXPECT_TRUE(screen->list()->isVisible());
    // Three days and five files.
    ASSERT_EQ(screen->model().rowCount(), 8);
    // Headers and files share one row numbering: the header at 0 is followed by two images, which
    // puts the next header at 3.
    EXPECT_EQ(screen->model().index(0).data().toString(), QStringLiteral("TODAY"));
    EXPECT_EQ(screen->model().index(3).data().toString(), QStringLiteral("YESTERDAY"));
    // The last row is the file of zero bytes, whose size is still written out instead of left
    // blank.
    EXPECT_EQ(screen->model().index(7).data(LibraryListModel::sizeRole).toString(),
              QStringLiteral("0 KB"));
}

TEST_F(ResourceLibraryScreenTest, ADamagedLibraryShowsTheUnavailableText) {
    addMessage(temp.addTopic(QStringLiteral("t")), 1, {});
    // A lone brace is not valid JSON. Without a WHERE clause it lands in each message, here the
    // single one added above.
    auto damage = [](SqliteConnection& c) { c.execute("UPDATE messages SET attachments = '{'"); };
    temp.query(damage);
    ResourceLibraryScreen* screen = push();
    ASSERT_TRUE(spinUntil([&] { return loaded(screen); }));
    // The message widget is visible for an empty library as well, so the state and the key are
    // checked to tell a failure from that.
    EXPECT_TRUE(screen->state().failed());
    EXPECT_TRUE(screen->message()->isVisible());
    EXPECT_EQ(screen->message()->key(), QStringLiteral("i18n.attachment_unavailable"));
}

TEST_F(ResourceLibraryScreenTest, ARightClickNearTheBottomOpensTheMenuAboveTheRow) {
    fillLibrary();
    // Lower than the usual 640, to bring the last row closer to the window's bottom edge.
    stack.resize(900, 560);
    ResourceLibraryScreen* screen = push();
    ASSERT_TRUE(spinUntil([&] { return loaded(screen); }));
    QApplication::processEvents();
    const int last = screen->model().rowCount() - 1;
    screen->list()->scrollToBottom();
    // The scroll has to be carried out before the row's rectangle is read, or the click would go
    // to the old position.
    QApplication::processEvents();
    rightClick(screen, last);
    DesktopLibraryMenuOverlay* overlay = menuOverlay();
    ASSERT_NE(overlay, nullptr);
    const QRect row = rowInWindow(screen, last);
    const QRect menu = overlay->menu()->geometry();
    EXPECT_EQ(overlay->menu()->title(), QStringLiteral("empty.txt"));
    // The anchor is the clicked row itself in window coordinates, not the pointer's position.
    EXPECT_EQ(overlay->menu()->anchor(), std::optional<QRect>(row));
    EXPECT_EQ(menu.size(), QSize(228, 184));
    // Below the row the menu would start 6 pixels under it; QRect::bottom() is the last pixel
    // inside, hence 7. It is 184 high and must end 16 above the window's edge. At height 560 the
    // limit is 544, so a row whose bottom is past 353 has no room below.
    if (row.bottom() + 7 + 184 > stack.height() - 16) {
        // Above the row the same gap of 6 applies: for a row top of 480 the menu's last pixel is
        // at 473.
        EXPECT_EQ(menu.bottom() + 1 + 6, row.top());
    }
    // The menu lines up with the row's left edge but keeps 16 pixels from the window's side.
    EXPECT_EQ(menu.left(), qMax(row.left(), 16));
    EXPECT_GE(stack.height() - menu.bottom() - 1, 16);
    // The barrier is black at alpha 51 over the page.
    const QImage frame = stack.grab().toImage();
    // The page is grabbed by itself to get its colour without the barrier. Alpha 51 of 255 is a
    // fifth, so a grey of 242 would come out near 194.
    const QColor page = screen->grab().toImage().pixelColor(4, 4);
    const QColor dimmed = frame.pixelColor(4, stack.height() - 4);
    EXPECT_LT(dimmed.lightness(), page.lightness());

    // A QPointer turns null when its object is deleted, which is how the closing is proved.
    const QPointer<DesktopLibraryMenuOverlay> watched(overlay);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(overlay, &escape);
    // Carries out pending deleteLater() calls now, so that the check below does not depend on a
    // later event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    // Escape ends only the menu: the page stays open and no file is shown in the file manager.
    EXPECT_FALSE(closed);
    EXPECT_TRUE(fileManager.shown.isEmpty());
}

TEST_F(ResourceLibraryScreenTest, ARowLightsUpUnderThePointerAndLocatingClosesThePage) {
    fillLibrary();
    ResourceLibraryScreen* screen = push();
    ASSERT_TRUE(spinUntil([&] { return loaded(screen); }));
    rightClick(screen, 1);
    DesktopLibraryMenuOverlay* overlay = menuOverlay();
    ASSERT_NE(overlay, nullptr);
    const QList<DesktopMenuRow*> rows = overlay->menu()->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->labelKey(), QStringLiteral("i18n.library_locate"));
    EXPECT_EQ(rows[1]->labelKey(), QStringLiteral("i18n.share"));
    EXPECT_EQ(rows[2]->labelKey(), QStringLiteral("i18n.library_file_path"));

    // Taken before the pointer enters, as the expected colour is worked out from it. The same
    // corner pixel is read again afterwards.
    const QColor plain = rows[0]->grab().toImage().pixelColor(rows[0]->width() - 4, 4);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(rows[0], &enter);
    EXPECT_TRUE(rows[0]->hovering());
    const QColor lit = rows[0]->grab().toImage().pixelColor(rows[0]->width() - 4, 4);
    // Blue at 12 percent over the plain colour: a channel of 0 over 255 gives about 224. The
    // checks allow a difference of 3 for rounding.
    const QColor expected = IosColors::compositeOver(IosColors::current().blue, 0.12, plain);
    EXPECT_NEAR(lit.red(), expected.red(), 3);
    EXPECT_NEAR(lit.blue(), expected.blue(), 3);
    EXPECT_NE(lit, plain);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(rows[0], &leave);
    EXPECT_FALSE(rows[0]->hovering());

    // Locating closes the menu and the library in one go, and the file of row 1 travels back
    // through the push callback.
    QTest::mouseClick(rows[0], Qt::LeftButton, {}, rows[0]->rect().center());
    QApplication::processEvents();
    ASSERT_TRUE(closed);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->attachment.name, QStringLiteral("beach.jpg"));
}

TEST_F(ResourceLibraryScreenTest, APressOutsideTheMenuClosesItWithNothingAndBackClosesThePage) {
    fillLibrary();
    ResourceLibraryScreen* screen = push();
    ASSERT_TRUE(spinUntil([&] { return loaded(screen); }));
    rightClick(screen, 4);
    DesktopLibraryMenuOverlay* overlay = menuOverlay();
    ASSERT_NE(overlay, nullptr);
    const QPointer<DesktopLibraryMenuOverlay> watched(overlay);
    // This corner is sure to be outside the menu, which keeps 16 pixels from the window's left
    // edge.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(2, 2));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    EXPECT_FALSE(closed);
    EXPECT_TRUE(fileManager.shown.isEmpty());

    // Going back runs the same callback as locating, but with no file, so closed is true and
    // result stays empty.
    screen->state().back();
    QApplication::processEvents();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(result.has_value());
}

TEST_F(ResourceLibraryScreenTest, ClickingAnImageOpensItsPreviewAndOtherRowsDoNothing) {
    fillLibrary();
    ResourceLibraryScreen* screen = push();
    ASSERT_TRUE(spinUntil([&] { return loaded(screen); }));
    const auto click = [&](int row) {
        const QRect shown = screen->list()->visualRect(screen->model().index(row));
        QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, shown.center());
        QApplication::processEvents();
    };
    // The PDF's row goes first: once an image's preview is open, it lies over the list and the
    // depth no longer shows what a click did.
    click(4);
    EXPECT_EQ(stack.depth(), 1);
    click(1);
    ASSERT_EQ(stack.depth(), 2);
    EXPECT_NE(qobject_cast<ChatAttachmentPreview*>(stack.topPage()), nullptr);
}

TEST_F(ResourceLibraryScreenTest, OnPhonesALongPressOpensTheActionListAndIsNoClick) {
    // Has to be made before the page is pushed, and hides the fixture's desktop platform until the
    // test ends.
    const PlatformGuard phone(PlatformKind::android);
    fillLibrary();
    ResourceLibraryScreen* screen = push();
    ASSERT_TRUE(spinUntil([&] { return loaded(screen); }));
    const QPoint at = screen->list()->visualRect(screen->model().index(1)).center();
    QTest::mousePress(screen->list()->viewport(), Qt::LeftButton, {}, at);
    // One millisecond short of the limit nothing may open; the next single step reaches it
    // exactly.
    clock.advance(ResourceLibraryScreen::longPressMs - 1);
    EXPECT_EQ(stack.findChild<ModalOverlay*>(), nullptr);
    clock.advance(1);
    QApplication::processEvents();
    auto* popup = stack.findChild<ModalOverlay*>();
    ASSERT_NE(popup, nullptr);
    // The finger lifts at the same point where it went down, which would be a click had the long
    // press not already been taken.
    QTest::mouseRelease(screen->list()->viewport(), Qt::LeftButton, {}, at);
    QApplication::processEvents();
    // The image row's preview does not open under the list.
    EXPECT_EQ(stack.depth(), 1);

    // A short press is a click again.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The popup must be closed and deleted first, or the last check of this test would find it
    // again.
    QApplication::sendEvent(popup, &escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, at);
    // The button is already up, so letting the full time pass shows that the release stopped the
    // long press timer.
    clock.advance(ResourceLibraryScreen::longPressMs);
    QApplication::processEvents();
    EXPECT_EQ(stack.depth(), 2);
    EXPECT_EQ(stack.findChild<ModalOverlay*>(), nullptr);
}

TEST_F(ResourceLibraryScreenTest, ThumbnailsAreDecodedForTheImagesInView) {
    fillLibrary();
    ResourceLibraryScreen* screen = push();
    ASSERT_TRUE(spinUntil([&] { return loaded(screen); }));
    QApplication::processEvents();
    // Of the five files only two are images, so exactly two decodes are expected and the PDF and
    // text files cause none.
    ASSERT_TRUE(spinUntil([&] { return screen->thumbnailDecodes() == 2; }));
    // A thumbnail decode that ends after the page closed is dropped.
    stack.pop();
    QApplication::processEvents();
    SUCCEED();
}

TEST_F(ResourceLibraryScreenTest, GalleryLightAndDark) {
    const ThemeRestore theme;
    fillLibrary();
    // A stored file that is gone still lists, with the placeholder.
    const ChatAttachment gone = image(QStringLiteral("deleted-photo.jpg"), 300, 300);
    // Only the file on disk goes. The attachment record made from it is still stored in the
    // message below.
    ASSERT_TRUE(QFile::remove(attachments.file(gone)));
    addMessage(temp.addTopic(QStringLiteral("Old chat")),
               QDateTime::currentMSecsSinceEpoch() - 400 * dayMs, {gone});
    // Each look gets a newly pushed page, built after its theme was applied.
    for (const bool dark : {false, true}) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, dark));
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        stack.resize(900, 640);
        ResourceLibraryScreen* screen = push();
        ASSERT_TRUE(spinUntil([&] { return loaded(screen); }));
        // At least two, not exactly two, because the list now holds a third image whose file is
        // gone.
        ASSERT_TRUE(spinUntil([&] {
            QApplication::processEvents();
            return screen->thumbnailDecodes() >= 2;
        }));
        QTest::qWait(150);
        gallery.hold();
        gallery.save(stack.grab().toImage(), QStringLiteral("library-list-") + look);

        screen->list()->scrollToBottom();
        QApplication::processEvents();
        // The message from 400 days ago is the oldest, so its deleted photo is the last row, and
        // the menu opens on that.
        const int last = screen->model().rowCount() - 1;
        rightClick(screen, last);
        ASSERT_NE(menuOverlay(), nullptr);
        // The second action, share, is drawn as hovered in the saved picture.
        auto* row = menuOverlay()->menu()->rows().at(1);
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(row, &enter);
        QApplication::processEvents();
        gallery.save(stack.grab().toImage(), QStringLiteral("library-menu-") + look);
        menuOverlay()->choose(LibraryMenuChoice::path);
        QApplication::processEvents();
        stack.pop();
        QApplication::processEvents();
    }
    EXPECT_EQ(fileManager.shown.size(), 0); // the last row's file is gone: nothing to show

    // The empty and the failed page.
    TempChatStore emptyStore;
    for (const bool dark : {false, true}) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, dark));
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // push() reads temp.store, so swapping the two stores makes it open the empty one. They
        // are swapped back after the pop, when that page is closed.
        std::swap(temp.store, emptyStore.store);
        ResourceLibraryScreen* empty = push();
        ASSERT_TRUE(spinUntil([&] { return loaded(empty); }));
        QApplication::processEvents();
        gallery.save(stack.grab().toImage(), QStringLiteral("library-empty-") + look);
        stack.pop();
        std::swap(temp.store, emptyStore.store);
        auto damage = [](SqliteConnection& c) {
            // One message is damaged and the others stay intact. The second round writes the same
            // value again, and the list pictures are already done by then.
            c.execute("UPDATE messages SET attachments = '{' WHERE id = 1");
        };
        temp.query(damage);
        ResourceLibraryScreen* failed = push();
        ASSERT_TRUE(spinUntil([&] { return loaded(failed); }));
        QApplication::processEvents();
        gallery.save(stack.grab().toImage(), QStringLiteral("library-failed-") + look);
        stack.pop();
        QApplication::processEvents();
    }
}

} // namespace
