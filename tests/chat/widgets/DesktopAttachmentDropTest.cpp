/*
 * Sends hand-made drag events to a drop area and checks what it accepts, what it shows and what it
 * hands on. make() builds the area with a callback that adds each delivery to `drops`, urls()
 * builds the dragged data, and enter(), leave() and drop() deliver the events synchronously. An
 * accepted enter has to come before a drop, since the area works out the items on entering and
 * hands them over on the drop. SetUp() lays out a file, a folder, a link to the file and a broken
 * link for the cases that tell these apart.
 */
#include "chat/widgets/DesktopAttachmentDrop.h"

#include "core/Platform.h"
#include "ui/AppRoutes.h"

#include "support/PlatformGuard.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

class DesktopDropTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        QDir().mkpath(folderPath());
        QFile::link(filePath(), temp.filePath(QStringLiteral("link.txt")));
        // The target is never created, so this is a link that leads nowhere.
        QFile::link(temp.filePath(QStringLiteral("missing")),
                    temp.filePath(QStringLiteral("broken")));
    }
    QString filePath() const { return temp.filePath(QStringLiteral("a.txt")); }
    QString folderPath() const { return temp.filePath(QStringLiteral("folder")); }
    // The caller keeps the data. The drag events hold only a pointer to it, so it has to live
    // until the last event that uses it has been sent.
    static std::unique_ptr<QMimeData> urls(const QStringList& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> list;
        for (const QString& path : paths) {
            list.append(QUrl::fromLocalFile(path));
        }
        data->setUrls(list);
        return data;
    }
    DesktopAttachmentDrop* make(bool enabled, QWidget* parent = nullptr) {
        auto* area =
            new DesktopAttachmentDrop([enabled] { return enabled; },
                                      [this](QList<DroppedItem> items) { drops.append(items); },
                                      new QLabel(QStringLiteral("chat")), parent);
        // Without a parent the fixture owns the area; with one, the parent deletes it. The reset
        // also deletes the area of an earlier make() call, so a pointer from that call must not be
        // used afterwards.
        owned.reset(parent == nullptr ? area : nullptr);
        area->resize(500, 400);
        return area;
    }
    // The result is the area's answer to the drag, read from the event after the handler has run.
    static bool enter(QWidget* area, const QMimeData* data) {
        QDragEnterEvent event(QPoint(50, 50), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &event);
        return event.isAccepted();
    }
    static void leave(QWidget* area) {
        QDragLeaveEvent event;
        QApplication::sendEvent(area, &event);
    }
    static void drop(QWidget* area, const QMimeData* data) {
        QDropEvent event(QPointF(50, 50), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &event);
    }

    PlatformGuard desktop{PlatformKind::linuxDesktop};
    QTemporaryDir temp;
    // There is one inner list for each call of the callback, so the outer size tells how many
    // drops were handed on and not how many files.
    QList<QList<DroppedItem>> drops;
    std::unique_ptr<QWidget> owned;
};

TEST_F(DesktopDropTest, EnterShowsTheOverlayLeaveHidesItAndADropHandsTheItemsOnOnce) {
    DesktopAttachmentDrop* area = make(true);
    area->show();
    const auto data = urls({filePath()});
    EXPECT_TRUE(enter(area, data.get()));
    EXPECT_TRUE(area->hovering());
    EXPECT_TRUE(area->overlay()->isVisible());
    EXPECT_EQ(area->overlay()->geometry(), area->rect());
    // The overlay covers the whole area, so it has to let mouse events through to the widgets
    // below it.
    EXPECT_TRUE(area->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    leave(area);
    EXPECT_FALSE(area->overlay()->isVisible());
    // A second enter after the leave shows that leaving ends the drag without making the area
    // refuse the next one.
    EXPECT_TRUE(enter(area, data.get()));
    drop(area, data.get());
    EXPECT_FALSE(area->hovering());
    EXPECT_FALSE(area->overlay()->isVisible());
    ASSERT_EQ(drops.size(), 1);
    EXPECT_EQ(drops[0], QList<DroppedItem>({{filePath(), false, {}}}));
}

// The items are worked out when the drag enters, not again on every move of the pointer: a file
// removed meanwhile is still the file that was dragged, and its import reports it.
TEST_F(DesktopDropTest, TheItemsAreThoseOfTheDragAsItEntered) {
    DesktopAttachmentDrop* area = make(true);
    area->show();
    const auto data = urls({filePath()});
    ASSERT_TRUE(enter(area, data.get()));
    ASSERT_TRUE(QFile::remove(filePath()));
    for (int step = 0; step < 3; ++step) {
        // The pointer moves from x = 60 to 62 with the file already removed. A check of the disk
        // on each move would refuse these events.
        QDragMoveEvent move(QPoint(60 + step, 50), Qt::CopyAction, data.get(), Qt::LeftButton,
                            Qt::NoModifier);
        QApplication::sendEvent(area, &move);
        EXPECT_TRUE(move.isAccepted());
    }
    drop(area, data.get());
    ASSERT_EQ(drops.size(), 1);
    EXPECT_EQ(drops[0], QList<DroppedItem>({{filePath(), false, {}}}));
    // A drop that no accepted drag began hands nothing on.
    drop(area, data.get());
    // The first drop used up the items of the drag, so the same data dropped again without a new
    // enter leaves the count at 1.
    EXPECT_EQ(drops.size(), 1);
}

TEST_F(DesktopDropTest, DisabledOrCoveredAreasTakeNoDrag) {
    DesktopAttachmentDrop* disabled = make(false);
    disabled->show();
    const auto data = urls({filePath()});
    EXPECT_FALSE(enter(disabled, data.get()));
    // A drop is sent although the enter was refused. The check of `drops` at the end of the test
    // covers this area and the covered one together.
    drop(disabled, data.get());
    EXPECT_FALSE(disabled->overlay()->isVisible());

    auto* chat = new QWidget;
    DesktopAttachmentDrop* area = make(true, chat);
    PageStack stack(chat);
    stack.resize(900, 600);
    stack.show();
    EXPECT_TRUE(area->active());
    // The pushed page lies over the chat, and the area stops being active although its own switch
    // still says enabled. The pop below makes it active again.
    stack.push(appPageRoute([] { return new QLabel(QStringLiteral("settings")); }), &stack,
               nullptr);
    EXPECT_FALSE(area->active());
    EXPECT_FALSE(enter(area, data.get()));
    drop(area, data.get());
    EXPECT_FALSE(area->overlay()->isVisible());
    EXPECT_TRUE(drops.isEmpty());
    stack.pop();
    EXPECT_TRUE(area->active());
}

TEST_F(DesktopDropTest, OnlyLocalFilesAndFoldersAreTaken) {
    auto link = std::make_unique<QMimeData>();
    link->setUrls({QUrl(QStringLiteral("https://example.com/a.png"))});
    auto mixed = urls({filePath()});
    // One remote address among local files is enough to refuse the whole drag; the local file is
    // not taken alone.
    mixed->setUrls(mixed->urls() + QList<QUrl>{QUrl(QStringLiteral("https://example.com/b"))});
    auto text = std::make_unique<QMimeData>();
    // A path that comes as plain text is no URL, so it does not count as a file.
    text->setText(QStringLiteral("/etc/passwd"));
    auto empty = std::make_unique<QMimeData>();
    DesktopAttachmentDrop* area = make(true);
    for (const QMimeData* data : {link.get(), mixed.get(), text.get(), empty.get()}) {
        EXPECT_FALSE(enter(area, data));
        EXPECT_FALSE(area->hovering());
        drop(area, data);
    }
    EXPECT_TRUE(drops.isEmpty());
}

TEST_F(DesktopDropTest, AnythingButAPlainFileIsMarkedAsAFolder) {
    // The flag means anything that is not a plain file. A link is followed, so link.txt counts as
    // the file it points to, while the broken link and the device count as folders.
    const std::pair<QString, bool> cases[] = {
        {filePath(), false},
        {temp.filePath(QStringLiteral("link.txt")), false},
        {folderPath(), true},
        {temp.filePath(QStringLiteral("broken")), true},
        {QStringLiteral("/dev/null"), true},
    };
    for (const auto& [path, isFolder] : cases) {
        // The temporary data lives until the end of this statement, which is long enough because
        // the items are a result of their own.
        const auto items = DesktopAttachmentDrop::droppedItems(urls({path}).get());
        ASSERT_TRUE(items.has_value()) << path.toStdString();
        EXPECT_EQ(items->first().isFolder, isFolder) << path.toStdString();
    }
}

} // namespace
