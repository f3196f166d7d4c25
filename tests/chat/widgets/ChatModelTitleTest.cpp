/*
 * Lays out a chat title inside a real window and measures its parts: the title's button may take
 * at most 62 percent of the page, a long text gives way, and the badge and chevron keep their
 * size. A helper window puts the title in the page's top row, with or without a sidebar, and
 * forces the layouts to settle before anything is measured. The fixture points the application's
 * folders at a temporary place and the real assets, and puts them back afterwards. Other cases
 * cover a short title, the badge's fallback and a title without a tap action.
 */
#include "chat/widgets/ChatModelTitle.h"

#include "core/AppPaths.h"
#include "provider/widgets/ProviderBadge.h"
#include "ui/KitGlyph.h"
#include "ui/KitText.h"

#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The 400 letters make the text wider than the widest page tested, 1400 pixels, so it has to be
// cut in every case that uses it.
const QString longId = QStringLiteral("Vendor · ") + QString(400, QLatin1Char('m'));

// A window with an optional sidebar beside the chat page, whose top row holds the title.
struct Window {
    QWidget window;
    QWidget* page = nullptr;
    ChatModelTitle* title = nullptr;

    // Takes over the title: setParent makes the page its owner, and the page belongs to the window
    // member, so everything is deleted with this struct. A sidebar of 0 adds no widget, and the
    // page then fills the window.
    Window(int sidebar, ChatModelTitle* made) {
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        if (sidebar > 0) {
            auto* side = new QWidget(&window);
            side->setFixedWidth(sidebar);
            row->addWidget(side);
        }
        page = new QWidget(&window);
        row->addWidget(page, 1);
        auto* bar = new QHBoxLayout(page);
        bar->setContentsMargins(0, 0, 0, 0);
        title = made;
        title->setParent(page);
        // Aligned left, with a stretch after it, so the title gets the width it asks for and is
        // not widened to fill the row.
        bar->addWidget(title, 0, Qt::AlignTop | Qt::AlignLeft);
        bar->addStretch(1);
        // The limit follows the page and not the window, which is what the case with a sidebar
        // tells apart.
        title->followWidthOf(page);
    }

    // Resizing posts layout requests that would otherwise be handled later. Activating the outer
    // layout first settles the page's width, and the inner one then places the title within it, so
    // measurements can follow directly.
    void showAt(int width) {
        window.resize(width, 300);
        window.show();
        QCoreApplication::processEvents();
        window.layout()->activate();
        page->layout()->activate();
    }
};

class ChatModelTitleTest : public ::testing::Test {
protected:
    // The current folders are saved before the new ones are set. The asset folder stays the real
    // one, so the badge can find its icons.
    ChatModelTitleTest()
        : saved_(appPaths::folders()) {
        appPaths::configure({temp_.path(), temp_.path(), QStringLiteral(TAVRINE_ASSETS_DIR)});
    }
    // The folders are shared by the whole process, so leaving them changed would point later tests
    // at a temporary folder that has been removed.
    ~ChatModelTitleTest() override { appPaths::configure(saved_); }

private:
    QTemporaryDir temp_;
    appPaths::Folders saved_;
};

TEST_F(ChatModelTitleTest, ALongIdIsCutWhileTheBadgeAndChevronKeepTheirSize) {
    struct Case {
        int window;
        int sidebar;
    };
    // Three widths without a sidebar, then 900 with a sidebar of 300, where the page is 600 wide
    // and the button's limit is int(600 * 0.62) = 372. Measured from the window it would be 558,
    // so that case fails if the wrong width is followed.
    for (const Case c : {Case{400, 0}, Case{900, 0}, Case{1400, 0}, Case{900, 300}}) {
        Window window(c.sidebar,
                      new ChatModelTitle(
                          longId, [] {}, QStringLiteral("Vendor"), QStringLiteral("openai")));
        window.showAt(c.window);
        ChatModelTitle* title = window.title;
        const int pageWidth = c.window - c.sidebar;
        ASSERT_EQ(window.page->width(), pageWidth);
        const std::string what = std::to_string(c.window) + "/" + std::to_string(c.sidebar);
        EXPECT_LE(title->button()->width(), int(pageWidth * 0.62)) << what;
        // Together with the line above, this leaves one pixel of play: a text this long must use
        // its whole share.
        EXPECT_GE(title->button()->width(), int(pageWidth * 0.62) - 1) << what;
        EXPECT_EQ(title->badge()->size(), QSize(23, 23)) << what;
        EXPECT_EQ(title->chevron()->size(), QSize(14, 14)) << what;
        // Narrower than its size hint means that the text is the part that was cut.
        EXPECT_LT(title->titleText()->width(), title->titleText()->sizeHint().width()) << what;
        // Badge, gap 7, the title, gap 6, the chevron, in a row that ends inside the button.
        EXPECT_EQ(title->titleText()->x(), 23 + 7) << what;
        // QRect's right() is the last pixel inside, x + width - 1, so 1 is added to reach the edge
        // before the gap of 6.
        EXPECT_EQ(title->chevron()->x(), title->titleText()->geometry().right() + 1 + 6) << what;
        EXPECT_LE(title->chevron()->geometry().right(), title->button()->width() - 1) << what;
    }
}

// A one-letter title shows both ends: the button is at least 44 pixels each way, yet stays under
// 200 although the page of 900 would allow 558.
TEST_F(ChatModelTitleTest, AShortTitleTakesOnlyItsRoomAndTapsAreAtLeast44) {
    int taps = 0;
    Window window(0, new ChatModelTitle(
                         QStringLiteral("m"), [&] { ++taps; }, std::nullopt, std::nullopt));
    window.showAt(900);
    ChatModelTitle* title = window.title;
    EXPECT_EQ(title->badge(), nullptr);
    // No badge, no gap: the title starts the row.
    EXPECT_EQ(title->titleText()->x(), 0);
    EXPECT_GE(title->titleText()->width(), title->titleText()->sizeHint().width());
    EXPECT_GE(title->button()->width(), 44);
    EXPECT_GE(title->button()->height(), 44);
    EXPECT_LT(title->button()->width(), 200);
    QTest::mouseClick(title->button(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
}

// A missing preset and an unknown one must both still give a badge, only without an icon. The last
// title, with a known preset, shows that the check can turn out the other way.
TEST_F(ChatModelTitleTest, AServiceWithoutAKnownPresetShowsItsLetter) {
    for (const std::optional<QString>& preset :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("unknown-preset"))}) {
        ChatModelTitle title(
            QStringLiteral("m"), [] {}, QStringLiteral("my service"), preset);
        ASSERT_NE(title.badge(), nullptr);
        EXPECT_FALSE(title.badge()->showsIcon());
    }
    ChatModelTitle known(
        QStringLiteral("m"), [] {}, QStringLiteral("Kimi"), QStringLiteral("moonshot"));
    EXPECT_TRUE(known.badge()->showsIcon());
}

// An empty tap action leaves out the button, the badge and the chevron, even though a service name
// is given. The text must still be cut to fit the page of 400.
TEST_F(ChatModelTitleTest, WithoutATapActionItIsPlainText) {
    Window window(0, new ChatModelTitle(longId, {}, QStringLiteral("Vendor"), std::nullopt));
    window.showAt(400);
    ChatModelTitle* title = window.title;
    EXPECT_EQ(title->button(), nullptr);
    EXPECT_EQ(title->badge(), nullptr);
    EXPECT_EQ(title->chevron(), nullptr);
    EXPECT_TRUE(title->findChildren<QAbstractButton*>().isEmpty());
    EXPECT_EQ(title->titleText()->font().pixelSize(), 17);
    EXPECT_EQ(title->titleText()->font().weight(), QFont::DemiBold);
    EXPECT_LE(title->titleText()->width(), 400);
}

} // namespace
