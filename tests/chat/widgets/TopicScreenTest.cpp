// The chat list panel offscreen: its parts, taps on rows and more buttons, the popup menu, the
// action sheet and the rename popup; and its looks, saved for a look by eye.
#include "chat/widgets/TopicScreen.h"

#include "chat/TopicListStore.h"
#include "chat/widgets/RenameChatPopup.h"
#include "ui/AppTheme.h"
#include "ui/DesktopPopupMenu.h"
#include "ui/IosActionButton.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"

#include "support/EnglishTexts.h"
#include "support/FakePageHost.h"
#include "support/ManualClock.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Answers from fixed lists at once and records the writes.
class FixedTopicStore final : public TopicListStore {
public:
    // The lists are answered by coroutines that finish without waiting. Each call copies the list
    // as it is at that moment, so a later change to a member is seen by the next call, not by an
    // answer already given.
    QCoro::Task<std::vector<ChatTopic>> topics() override { return answer(chats); }
    QCoro::Task<std::vector<ChatProject>> projects() override { return answer(projectList); }
    QCoro::Task<std::vector<ProviderConfig>> providers() override { return answer(services); }
    QCoro::Task<QSet<qint64>> watchTopicIds() override { return answer(watched); }
    QCoro::Task<QSet<qint64>> searchedTopicIds() override { return answer(searched); }
    // The query and the other arguments are ignored: whatever a test types, it gets matches. A
    // test therefore fills matches before the search runs.
    QCoro::Task<std::vector<HistoryMatch>> searchHistory(QString, std::optional<qint64>, bool,
                                                         DatabaseCancellation) override {
        return answer(matches);
    }
    // Pinning, moving and deleting succeed and leave no trace; a rename is the one write that can
    // be checked afterwards, through renamed.
    QCoro::Task<> pinTopic(qint64, bool) override { co_return; }
    QCoro::Task<> moveTopic(qint64, std::optional<qint64>) override { co_return; }
    QCoro::Task<> renameTopic(qint64 topicId, QString title) override {
        renamed.emplace_back(topicId, title);
        co_return;
    }
    QCoro::Task<> deleteTopic(qint64) override { co_return; }

    std::vector<ChatTopic> chats;
    std::vector<ChatProject> projectList;
    std::vector<ProviderConfig> services;
    QSet<qint64> watched;
    QSet<qint64> searched;
    std::vector<HistoryMatch> matches;
    std::vector<std::pair<qint64, QString>> renamed;

private:
    // A copy of the list: a member named in co_return would be moved from.
    template <typename T> static QCoro::Task<T> answer(T value) { co_return value; }
};

// Makes a chat of the fixture's service: the 1 is that service's id, by which a row finds the name
// DeepSeek for its subtitle. A pinnedAt of 0 stands for a chat that is not pinned.
ChatTopic chat(qint64 id, const char* title, std::optional<qint64> project = {},
               qint64 pinnedAt = 0) {
    return {id,      QString::fromUtf8(title), 1, QStringLiteral("deepseek-chat"), id, project,
            pinnedAt};
}

// The fixture fills the store with five chats, and open() builds the panel over it and waits for
// the rows. Taps on chats and on search matches end up in chosen and matched, so a test can tell
// the two apart.
class TopicScreenWidget : public ::testing::Test {
protected:
    TopicScreenWidget() {
        ProviderConfig service;
        service.id = 1;
        service.name = QStringLiteral("DeepSeek");
        store.services = {service};
        store.projectList = {{7, QStringLiteral("Travel"), {}, {}}};
        // The tests address rows by position and rely on this order: row 0 is pinned, row 1 is a
        // watch chat, row 2 belongs to project 7, row 3 has searched the web and row 4 has a long
        // title. In the plain list a row's number is its chat's id less one.
        store.chats = {chat(1, "Pinned plans", std::nullopt, 5), chat(2, "Watch question"),
                       chat(3, "Flights to Lisbon", 7), chat(4, "Weather and news"),
                       chat(5, "A very long chat title that does not fit into the sidebar")};
        store.watched = {2};
        store.searched = {4};
    }

    // Builds the panel in a new window and returns once every chat is listed. Whatever a test
    // changes in the store's chats or in the platform has to be set before this call. A second
    // call destroys the former window and the screen in it.
    TopicScreen* open(bool persistent = true) {
        TopicScreenOperations operations;
        operations.onChoose = [this](qint64 id) { chosen.push_back(id); };
        operations.onSearchMatch = [this](qint64 id, std::optional<qint64> message) {
            matched.emplace_back(id, message);
        };
        TopicScreenInputs inputs;
        inputs.persistent = persistent;
        // The chat in row 2 is the one that is open at the start.
        inputs.currentTopicId = 3;
        window = std::make_unique<QWidget>();
        window->resize(280, 800);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        screen = new TopicScreen({store, clock, host, {}}, operations, inputs);
        column->addWidget(screen);
        window->show();
        // Focus goes to a widget only in an active window, and the keyboard and rename tests
        // depend on focus.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Loading is asynchronous, and the number of chats in the store tells when it is complete.
        // The events handled after it bring the view up to date before rows are measured or
        // tapped.
        EXPECT_TRUE(spinUntil(
            [&] { return screen->state().fields().topics.size() == store.chats.size(); }));
        QApplication::processEvents();
        return screen;
    }
    // The point is in the coordinates of the list's viewport, as rowRect() and moreRect() give it.
    // An item view gets its mouse events there, not on its outer frame.
    void click(const QPoint& at) {
        QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }

    const EnglishTexts english;
    const PaletteGuard palette{IosColors::current()};
    FixedTopicStore store;
    ManualClock clock;
    FakePageHost host;
    // Owns the screen through the layout. It stands after the store, the clock and the host, so it
    // is destroyed before them.
    std::unique_ptr<QWidget> window;
    TopicScreen* screen = nullptr;
    std::vector<qint64> chosen;
    std::vector<std::pair<qint64, std::optional<qint64>>> matched;
};

TEST_F(TopicScreenWidget, IsNamedAfterItsPlaceAndListsEveryChat) {
    PlatformGuard desktop(PlatformKind::linuxDesktop);
    TopicScreen* sidebar = open(true);
    EXPECT_EQ(sidebar->objectName(), "topics_true");
    EXPECT_EQ(sidebar->list()->model()->rowCount(), 5);
    // The body is a stack of pages; the one in front must be the page that holds the list, not the
    // spinner.
    EXPECT_EQ(sidebar->body()->currentWidget(), sidebar->list()->parentWidget());
    EXPECT_EQ(sidebar->headerBar()->height(), 64);
    // A screen reader must meet the filter as a heading with the translated name, not with the
    // key.
    QAccessibleInterface* filter = QAccessible::queryAccessibleInterface(sidebar->filterHeader());
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->role(), QAccessible::Heading);
    EXPECT_EQ(filter->text(QAccessible::Name), T("i18n.all_chats"));
    // From here the sidebar pointer is dead, since open() replaced the window.
    TopicScreen* drawer = open(false);
    EXPECT_EQ(drawer->objectName(), "topics_false");
    // A second guard inside the first. The platform is changed before the panel is built again,
    // and the header shrinks from 64 to 56.
    PlatformGuard phone(PlatformKind::android);
    EXPECT_EQ(open(false)->headerBar()->height(), 56);
}

TEST_F(TopicScreenWidget, ARowTapChoosesTheChatAndAMatchTapShowsTheMatch) {
    PlatformGuard desktop(PlatformKind::linuxDesktop);
    open();
    // Row 2 is the chat with id 3, and the tap reports that id, not the row.
    click(screen->rowRect(2).center() - QPoint(40, 0));
    EXPECT_EQ(chosen, std::vector<qint64>{3});
    store.matches = {{chat(4, "Weather and news"), 41, QStringLiteral("…rain tomorrow…")}};
    screen->searchField()->edit()->setText(QStringLiteral("rain"));
    EXPECT_EQ(screen->body()->currentIndex(), 0); // the spinner
    // Typing puts the spinner up at once, but the search waits for the clock. The clock is moved
    // by hand, so without this step the search would not start and the spin below would fail.
    clock.advance(250);
    ASSERT_TRUE(spinUntil([&] { return !screen->state().fields().searching; }));
    // rowRect() now speaks of the results, so row 0 is the match and no longer the pinned chat.
    click(screen->rowRect(0).center());
    ASSERT_EQ(matched.size(), 1u);
    // A match carries its message along with the chat: 41 is the place to show inside chat 4.
    EXPECT_EQ(matched.front(), std::make_pair(qint64(4), std::optional<qint64>(41)));
}

TEST_F(TopicScreenWidget, TheMoreButtonOpensTheMenuAndRenameAsksForTheTitle) {
    PlatformGuard desktop(PlatformKind::linuxDesktop);
    open();
    click(screen->moreRect(1).center());
    auto* menu = window->findChild<DesktopPopupMenuOverlay*>();
    ASSERT_NE(menu, nullptr);
    // The menu keeps its anchor in window coordinates and moreRect() gives viewport ones, so the
    // corner is mapped first. Overlapping is enough; the rectangles need not be equal.
    EXPECT_TRUE(menu->anchorRect().intersects(
        QRect(screen->list()->viewport()->mapTo(window.get(), screen->moreRect(1).topLeft()),
              screen->moreRect(1).size())));
    // The button lies inside the row, but a tap on it must not open the chat as well.
    EXPECT_TRUE(chosen.empty());
    // Entries are chosen by position, so this number has to follow any change to the order of the
    // menu.
    menu->choose(2); // rename
    QApplication::processEvents();
    auto* popup = window->findChild<RenameChatPopup*>();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->field()->text(), "Watch question");
    // The user can type straight away. This holds only because open() waited for the window to
    // become active.
    EXPECT_EQ(QApplication::focusWidget(), popup->field()->edit());
    // The text is tidied in two steps. In the field the line break and the tab each become a
    // space, giving "  Line one "; saving then trims the ends, so the store receives "Line one".
    popup->field()->edit()->setText(QStringLiteral("  Line\none\t"));
    EXPECT_EQ(popup->field()->text(), "  Line one ");
    popup->saveButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !store.renamed.empty(); }));
    EXPECT_EQ(store.renamed.front(), std::make_pair(qint64(2), QStringLiteral("Line one")));
}

TEST_F(TopicScreenWidget, TheKeyboardOpensChatsAndTheirActions) {
    PlatformGuard desktop(PlatformKind::linuxDesktop);
    open();
    QListView* list = screen->list();
    list->setFocus(Qt::TabFocusReason);
    // One step down from the freshly focused list lands on row 1, so Return opens the chat with id
    // 2.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(chosen, std::vector<qint64>{2});

    // The focused row looks focused.
    const QRect row = screen->rowRect(1);
    // The same row is drawn with and without focus and the two pictures are compared, so a focus
    // mark of any shape passes.
    const QImage focused = list->viewport()->grab(row).toImage();
    list->clearFocus();
    EXPECT_NE(list->viewport()->grab(row).toImage(), focused);

    struct Case {
        const char* what;
        std::function<void()> opening;
    };
    // Three ways to the same menu, all for row 1, which the Down key above made current. The right
    // click is sent to the viewport as an event of its own, with both its local and its global
    // position.
    const std::vector<Case> cases = {
        {"menu key", [&] { QTest::keyClick(list, Qt::Key_Menu); }},
        {"Shift+F10", [&] { QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier); }},
        {"right click",
         [&] {
             const QPoint at = screen->rowRect(1).center();
             QContextMenuEvent menu(QContextMenuEvent::Mouse, at,
                                    list->viewport()->mapToGlobal(at));
             QApplication::sendEvent(list->viewport(), &menu);
         }},
    };
    for (const Case& c : cases) {
        // Focus was cleared above and goes to the menu in each round, so the list needs it back
        // before the keys are sent.
        list->setFocus(Qt::TabFocusReason);
        c.opening();
        QApplication::processEvents();
        DesktopPopupMenuOverlay* menu = nullptr;
        // An overlay closed in an earlier round may still be among the children, hidden. Taking
        // the first child found could return that one, so the visible one is picked.
        for (auto* overlay : window->findChildren<DesktopPopupMenuOverlay*>()) {
            menu = overlay->isHidden() ? menu : overlay;
        }
        ASSERT_NE(menu, nullptr) << c.what;
        EXPECT_TRUE(menu->anchorRect().intersects(
            QRect(list->viewport()->mapTo(window.get(), screen->rowRect(1).topLeft()),
                  screen->rowRect(1).size())))
            << c.what;
        // Escape closes the menu without opening a chat: chosen still holds the single entry that
        // Return made.
        QTest::keyClick(menu, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_EQ(chosen.size(), 1u) << c.what;
    }
}

TEST_F(TopicScreenWidget, RowsTellScreenReadersTheirTitleSubtitleAndKind) {
    PlatformGuard desktop(PlatformKind::linuxDesktop);
    open();
    const QAbstractItemModel* rows = screen->list()->model();
    // Reads what the model offers to screen readers, without a screen reader running.
    const auto text = [&](int row, int role) { return rows->index(row, 0).data(role).toString(); };
    // The title comes first, then the pinned mark, the service's name and the model, joined into
    // one text.
    EXPECT_EQ(text(0, Qt::AccessibleTextRole), QStringLiteral("Pinned plans, ") +
                                                   T("i18n.pinned_chat") +
                                                   QStringLiteral(" · DeepSeek · deepseek-chat"));
    EXPECT_EQ(text(0, Qt::AccessibleDescriptionRole), T("i18n.chats"));
    EXPECT_EQ(text(1, Qt::AccessibleDescriptionRole), T("i18n.watch"));
    // Chat 4 is listed in searched, so web search is added to its kind.
    EXPECT_EQ(text(3, Qt::AccessibleDescriptionRole),
              T("i18n.chats") + QStringLiteral(", ") + T("i18n.web_search"));
    // No row may read out a raw key; each kind has to be translated before it reaches the model.
    for (int row = 0; row < rows->rowCount(); ++row) {
        EXPECT_FALSE(text(row, Qt::AccessibleDescriptionRole).contains(QStringLiteral("i18n.")))
            << row;
    }
}

TEST_F(TopicScreenWidget, PhonesShowTheActionsAsASheet) {
    PlatformGuard phone(PlatformKind::iOS);
    open(false);
    click(screen->moreRect(0).center());
    // On a phone the panel hands the actions to its host as a list and leaves the showing to it,
    // so the fake host is where they are found.
    ASSERT_EQ(host.actionLists.size(), 1u);
    EXPECT_EQ(host.actionLists.front().title.text, "Pinned plans");
    // Chat 1 is pinned, so its first action is to unpin. The labels are still keys at this point.
    EXPECT_EQ(host.actionLists.front().entries.front().label.text, "i18n.unpin_chat");
}

TEST_F(TopicScreenWidget, ManyChatsBuildOnlyTheRowsOnScreen) {
    PlatformGuard desktop(PlatformKind::linuxDesktop);
    // Replaced before open(), which waits until the panel has as many chats as the store.
    store.chats.clear();
    for (qint64 id = 1; id <= 10'000; ++id) {
        store.chats.push_back(chat(id, "Chat"));
    }
    open();
    EXPECT_EQ(screen->list()->model()->rowCount(), 10'000);
    // With uniform sizes the view measures one row and takes that for all, instead of asking for
    // each of the 10,000.
    EXPECT_TRUE(screen->list()->uniformItemSizes());
    // A widget for each row would give at least 10,000 children. Fewer than 200 in the whole panel
    // shows that rows are not widgets of their own.
    EXPECT_TRUE(screen->findChildren<QWidget*>().size() < 200);
}

TEST_F(TopicScreenWidget, Gallery) {
    PlatformGuard desktop(PlatformKind::linuxDesktop);
    const GalleryFrames frames{};
    for (const bool dark : {false, true}) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, dark));
        const QString look = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        open();
        frames.save(window->grab().toImage(), QStringLiteral("topics-sidebar") + look);
        // The first match lies in a message, number 41; the second has no message and shows the
        // chat's title instead.
        store.matches = {
            {chat(4, "Weather and news"), 41, QStringLiteral("…will it rain tomorrow in Lisbon…")},
            {chat(3, "Flights to Lisbon", 7), std::nullopt, QStringLiteral("Flights to Lisbon")}};
        screen->searchField()->edit()->setText(QStringLiteral("Lisbon"));
        clock.advance(250);
        ASSERT_TRUE(spinUntil([&] { return !screen->state().fields().searching; }));
        QApplication::processEvents();
        frames.save(window->grab().toImage(), QStringLiteral("topics-search") + look);
        // An empty field brings the chat list back, so that row 1 is again a chat with a more
        // button.
        screen->searchField()->edit()->clear();
        QApplication::processEvents();
        click(screen->moreRect(1).center());
        frames.save(window->grab().toImage(), QStringLiteral("topics-menu") + look);
        // Each round has a new window, so there is a single overlay to find here.
        window->findChild<DesktopPopupMenuOverlay*>()->choose(2);
        QApplication::processEvents();
        frames.save(window->grab().toImage(), QStringLiteral("topics-rename") + look);
        window->findChild<RenameChatPopup*>()->cancelButton()->click();
        QApplication::processEvents();
        // The second round starts from the same store as the first.
        store.matches.clear();
    }
}

} // namespace
