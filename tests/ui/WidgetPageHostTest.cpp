/*
 * Tests the host through which pages, alerts, lists, menus, snack bars, links, copying and sharing
 * are requested, using real widgets on a page stack and fakes for the outside world. A request
 * returns a task that Pending holds; the test then acts as the user and checks that the task has
 * finished with the right answer. Answers are optional inside optional: the outer one says that
 * the task finished, the inner one whether anything was chosen. Closed overlays are deleted later,
 * so tests that open several flush the deferred deletes before they look for the next.
 */
#include "ui/WidgetPageHost.h"

#include "core/Errors.h"
#include "i18n/I18n.h"
#include "settings/widgets/DesktopLibraryMenu.h"
#include "ui/DesktopPopupMenu.h"
#include "ui/IosActionButton.h"
#include "ui/IosActionList.h"
#include "ui/IosAlert.h"
#include "ui/IosSnackBar.h"
#include "ui/KitText.h"

#include "support/FakeClipboard.h"
#include "support/FakeFileShare.h"
#include "support/FakeLinkOpener.h"
#include "support/ManualClock.h"
#include "support/Pending.h"
#include "support/PlatformGuard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using testsupport::Pending;

// A request with a page in the fixture's table. Result fixes the type that open() answers, and the
// text becomes the page's label.
struct NameRequest final {
    using Result = QString;
    QString shown;
};
// Left out of the page table on purpose, to see what open() does with a request that has no route.
struct UnlistedRequest final {
    using Result = bool;
};

// Members are built in the order of declaration and destroyed in reverse. The platform guard comes
// first, so it covers the making and the end of all the others, and the page table, the fakes and
// the stack exist before the host that is given them and outlast it.
class WidgetPageHostTest : public testing::Test {
protected:
    WidgetPageHostTest() {
        pages.add<NameRequest>([this](const NameRequest& request) {
            // The inner lambda holds the request by value, because it may run after the outer one
            // has returned, when the reference need no longer be valid.
            return appPageRoute<QString>([this, request] {
                auto* page = new QLabel(request.shown);
                page->setObjectName(QStringLiteral("name-page"));
                // Remembered so that a test can compare it with the stack's top page and build a
                // second host on it.
                lastPage = page;
                return page;
            });
        });
        stack.resize(900, 700);
        stack.show();
    }

    // Returns null when no overlay is open. A closed overlay is still found until its deferred
    // delete has been delivered, so a test that opens several has to flush in between.
    ModalOverlay* overlay() const {
        return stack.findChild<ModalOverlay*>(QStringLiteral("app-modal-popup"));
    }

    PlatformGuard desktop{PlatformKind::linuxDesktop};
    PageTable pages;
    FakeLinkOpener links;
    FakeClipboard clipboard;
    ManualClock clock;
    QWidget* root = new QWidget;
    PageStack stack{root};
    WidgetPageHost host{root, pages, links, clipboard, clock};
    QWidget* lastPage = nullptr;
};

TEST_F(WidgetPageHostTest, APushedPageAnswersItsTypedResultOrNone) {
    // The task is pending as long as the page is on the stack; pushing the page alone must not
    // finish it.
    Pending<std::optional<QString>> named(host.open(NameRequest{QStringLiteral("first")}));
    ASSERT_EQ(stack.depth(), 1);
    EXPECT_EQ(stack.topPage(), lastPage);
    EXPECT_FALSE(named.done());
    // The page closes itself through its own host, as a controller does.
    WidgetPageHost pageHost(lastPage, pages, links, clipboard, clock);
    pageHost.closePage(QStringLiteral("chosen"));
    ASSERT_TRUE(named.done());
    EXPECT_EQ(named.value(), std::optional<QString>(QStringLiteral("chosen")));
    EXPECT_EQ(stack.depth(), 0);

    Pending<std::optional<QString>> dismissed(host.open(NameRequest{QStringLiteral("second")}));
    // Popping the page gives no result, yet the task must finish: the outer optional is set and
    // the inner one is empty.
    stack.pop();
    ASSERT_TRUE(dismissed.done());
    ASSERT_TRUE(dismissed.value().has_value());
    EXPECT_FALSE(dismissed.value()->has_value());
}

TEST_F(WidgetPageHostTest, ARequestWithoutAPageFailsAndPushesNothing) {
    // The failure has to be there at once, with nothing pushed, so a caller is not left waiting
    // for a page that never opens.
    Pending<std::optional<bool>> unlisted(host.open(UnlistedRequest{}));
    ASSERT_TRUE(unlisted.done());
    EXPECT_TRUE(unlisted.failed());
    EXPECT_EQ(stack.depth(), 0);
}

TEST_F(WidgetPageHostTest, AlertsAreCentredOnEveryPlatformAndEscapeAnswersNone) {
    for (const PlatformKind kind : {PlatformKind::linuxDesktop, PlatformKind::android}) {
        // Nested inside the fixture's desktop guard, and renewed in each round so that both
        // platforms go through the same checks.
        PlatformGuard platform(kind);
        HostAlert alert{HostText::key(QStringLiteral("i18n.could_not_open_a_browser")),
                        HostText::plain(QStringLiteral("https://example.com/keys")),
                        true,
                        {{HostText::key(QStringLiteral("i18n.copy_url"))},
                         {HostText::key(QStringLiteral("i18n.ok"))}}};
        Pending<std::optional<int>> answer(host.showAlert(alert));
        ModalOverlay* shown = overlay();
        ASSERT_NE(shown, nullptr);
        auto* content = qobject_cast<IosAlert*>(shown->content());
        ASSERT_NE(content, nullptr);
        const QRect box = content->geometry();
        EXPECT_EQ(box.center().x(), stack.rect().center().x()) << int(kind);
        // Off by one is allowed, because integer centres round when the heights differ in parity.
        EXPECT_NEAR(box.center().y(), stack.rect().center().y(), 1) << int(kind);
        EXPECT_LT(box.height(), stack.height() / 2);
        EXPECT_EQ(content->bodyText()->shownText(), QStringLiteral("https://example.com/keys"));
        EXPECT_TRUE(content->bodyText()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // The key is sent straight to the overlay, so the result doesn't depend on which widget or
        // window has the focus.
        QApplication::sendEvent(shown, &escape);
        ASSERT_TRUE(answer.done());
        // The inner empty optional is written out in full: it means finished without a choice. A
        // plain empty outer optional would mean that no answer came.
        EXPECT_EQ(answer.value(), std::optional<std::optional<int>>(std::optional<int>()));
        // Removes this round's overlay, so that overlay() finds the new one in the next round and
        // not the one just closed.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(IosAlert, AnAlertThatOnlyAsksHasNoTextLine) {
    for (const bool withText : {true, false}) {
        const IosAlert alert(HostAlert{HostText::key(QStringLiteral("i18n.delete_model_prompt")),
                                       HostText::plain(withText ? QStringLiteral("x") : QString()),
                                       false,
                                       {{HostText::key(QStringLiteral("i18n.cancel"))}}});
        // Asks isHidden() and not isVisible(), because the alert is never shown here and
        // isVisible() would be false in both rounds.
        EXPECT_EQ(alert.bodyText()->isHidden(), !withText);
    }
}

TEST_F(WidgetPageHostTest, AnAlertAnswersTheChosenActionsIndex) {
    // There is no title, so titleText() is expected to be null. The second action carries the
    // extra flag that gives it the destructive role.
    HostAlert alert{std::nullopt,
                    HostText::plain(QStringLiteral("Delete it?")),
                    false,
                    {{HostText::plain(QStringLiteral("Keep"))},
                     {HostText::plain(QStringLiteral("Delete")), true}}};
    Pending<std::optional<int>> answer(host.showAlert(alert));
    auto* content = qobject_cast<IosAlert*>(overlay()->content());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->titleText(), nullptr);
    ASSERT_EQ(content->actions().size(), 2u);
    // A role is a pointer to a member of IosPalette. Comparing it checks which palette entry is
    // used, without depending on that entry's colour in the current skin.
    EXPECT_EQ(content->actions()[1]->role(), &IosPalette::destructive);
    EXPECT_EQ(content->actions()[0]->role(), &IosPalette::blue);
    // A highlighted action keeps the alert's rounded corner.
    const QPoint corner = content->mapTo(&stack, QPoint(1, content->height() - 2));
    const QColor before = stack.grab().toImage().pixelColor(corner);
    content->actions()[0]->setDown(true);
    EXPECT_EQ(stack.grab().toImage().pixelColor(corner), before);
    content->actions()[0]->setDown(false);
    QTest::mouseClick(content->actions()[1], Qt::LeftButton);
    ASSERT_TRUE(answer.done());
    EXPECT_EQ(answer.value(), std::optional<std::optional<int>>(1));
}

TEST_F(WidgetPageHostTest, AnActionListAnswersTheEntryAndNoneForCancel) {
    const HostActionList list{HostText::plain(QStringLiteral("Chat")),
                              {{HostText::plain(QStringLiteral("Rename"))},
                               {HostText::plain(QStringLiteral("Delete")), true}},
                              HostText::plain(QStringLiteral("Cancel"))};
    // The entry clicked is number 1 unless cancel is set, so the expected answer is 1 or an empty
    // choice.
    struct Case {
        PlatformKind platform;
        bool cancel;
        std::optional<int> expected;
    };
    for (const Case& c : {Case{PlatformKind::linuxDesktop, false, 1},
                          Case{PlatformKind::iOS, false, 1}, Case{PlatformKind::iOS, true, {}}}) {
        PlatformGuard platform(c.platform);
        Pending<std::optional<int>> answer(host.showActionList(list));
        auto* content = qobject_cast<IosActionList*>(overlay()->content());
        ASSERT_NE(content, nullptr);
        ASSERT_EQ(content->entries().size(), 2u);
        EXPECT_EQ(content->entries()[1]->role(), &IosPalette::destructive);
        // A sheet at the bottom on phones, centred on the desktop.
        const QRect box = content->geometry();
        if (c.platform == PlatformKind::iOS) {
            EXPECT_EQ(box.bottom(), stack.rect().bottom());
        } else {
            EXPECT_NEAR(box.center().y(), stack.rect().center().y(), 1);
        }
        QTest::mouseClick(c.cancel ? content->cancelButton() : content->entries()[1],
                          Qt::LeftButton);
        ASSERT_TRUE(answer.done());
        EXPECT_EQ(answer.value(), std::optional<std::optional<int>>(c.expected));
        // Without this flush the next round's overlay() could return the list that was just
        // answered.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(WidgetPageHostTest, AChoiceIsTheDesktopMenuAtTheRectangleOrAPhoneListWithCancel) {
    const std::vector<HostChoiceEntry> entries{
        {HostText::plain(QStringLiteral("Markdown (.md)")), HostGlyph::document, false},
        {HostText::plain(QStringLiteral("PDF (.pdf)")), HostGlyph::document, false}};
    const QRect anchor(500, 120, 90, 32);
    // Looks the menu up anew at each call, so it can also show that none is open. The search
    // starts at the window, which holds the menu's barrier.
    const auto menu = [this] {
        return stack.window()->findChild<DesktopPopupMenuOverlay*>(
            QStringLiteral("desktop-popup-menu-barrier"));
    };

    Pending<std::optional<int>> chosen(host.showChoice(anchor, entries));
    ASSERT_NE(menu(), nullptr);
    EXPECT_EQ(menu()->anchorRect(), anchor);
    // Beside the control: right edges aligned, just below it.
    const QRect box = menu()->menuBox()->geometry();
    // QRect counts its last pixel as inside: the anchor ends at x = 500 + 90 - 1 = 589 and y = 120
    // + 32 - 1 = 151. The menu must end at 589 too and start below 151.
    EXPECT_EQ(box.right(), anchor.right());
    EXPECT_GT(box.top(), anchor.bottom());
    menu()->choose(1);
    ASSERT_TRUE(chosen.done());
    EXPECT_EQ(chosen.value(), std::optional<std::optional<int>>(1));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    Pending<std::optional<int>> dismissed(host.showChoice(anchor, entries));
    ASSERT_NE(menu(), nullptr);
    QTest::keyClick(menu()->menuBox(), Qt::Key_Escape);
    ASSERT_TRUE(dismissed.done());
    EXPECT_EQ(dismissed.value(), std::optional<std::optional<int>>(std::optional<int>()));
    // The phone rounds expect menu() to be null, which needs the dismissed desktop menu to be gone
    // by then.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // From here to the end of the test the same host and entries are used as on a phone; only the
    // platform has changed, so the form is chosen at each call.
    const PlatformGuard phone(PlatformKind::android);
    for (const bool cancel : {false, true}) {
        Pending<std::optional<int>> answer(host.showChoice(anchor, entries));
        EXPECT_EQ(menu(), nullptr);
        auto* list = qobject_cast<IosActionList*>(overlay()->content());
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->entries().size(), 2u);
        EXPECT_EQ(list->entries()[1]->label(), QStringLiteral("PDF (.pdf)"));
        // The caller passes only the entries, so the cancel button and its translated label come
        // from the host.
        EXPECT_EQ(list->cancelButton()->label(), T(QStringLiteral("i18n.cancel")));
        QTest::mouseClick(cancel ? list->cancelButton() : list->entries()[0], Qt::LeftButton);
        ASSERT_TRUE(answer.done());
        EXPECT_EQ(answer.value(), std::optional<std::optional<int>>(
                                      cancel ? std::optional<int>() : std::optional<int>(0)));
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(WidgetPageHostTest, TheSnackBarGoesAfterTwoSecondsAndANewOneReplacesIt) {
    host.showSnackBar(HostText::plain(QStringLiteral("Copied")));
    host.showSnackBar(HostText::plain(QStringLiteral("Copied again")));
    QList<IosSnackBar*> bars = stack.findChildren<IosSnackBar*>();
    // Counted before any deferred delete is delivered: the first bar must leave the stack as soon
    // as the second one is shown.
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars[0]->text()->shownText(), QStringLiteral("Copied again"));
    EXPECT_EQ(bars[0]->geometry().center().x(), stack.rect().center().x());
    EXPECT_TRUE(bars[0]->isVisible());
    // The bar stays for 2000 ms: it must still be there at 1999 and be gone after one more. The
    // flush after each step matters, since a bar closed too early would otherwise still be
    // counted.
    clock.advance(1999);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(stack.findChildren<IosSnackBar*>().size(), 1);
    clock.advance(1);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(stack.findChildren<IosSnackBar*>().isEmpty());
    // Neither the replaced bar nor the last one may leave a timer waiting on the clock.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(WidgetPageHostTest, LinksGoToTheOpenerOnlyWhenTheyParse) {
    EXPECT_TRUE(host.openLink(QStringLiteral("https://example.com/keys")));
    // The opener now refuses. The link still reaches it and is recorded, which makes two, and its
    // refusal comes back as false.
    links.opens = false;
    EXPECT_FALSE(host.openLink(QStringLiteral("https://example.com/other")));
    ASSERT_EQ(links.opened.size(), 2);
    EXPECT_EQ(links.opened[0], QUrl(QStringLiteral("https://example.com/keys")));
    // Set back to accepting, so a false below comes from the host's own check of the link and not
    // from the opener.
    links.opens = true;
    for (const QString& bad :
         {QStringLiteral("https://example.com/a b"), QStringLiteral("https://example.com/\x01"),
          QStringLiteral("not a url"), QString(), QStringLiteral("/relative")}) {
        EXPECT_FALSE(host.openLink(bad)) << bad.toStdString();
    }
    // Still the two from above: none of the malformed links reached the opener.
    EXPECT_EQ(links.opened.size(), 2);
}

TEST_F(WidgetPageHostTest, CopyingCompletesOrFails) {
    // Wraps the copy in a coroutine that returns true, so that Pending has a value to hold. The
    // host is passed as a parameter and not captured, because captures live in the lambda object,
    // a temporary that is gone after this statement, while parameters are kept in the coroutine's
    // frame.
    Pending<bool> copied([](WidgetPageHost& h) -> QCoro::Task<bool> {
        co_await h.copyText(QStringLiteral("https://example.com"));
        co_return true;
    }(host));
    EXPECT_TRUE(copied.done());
    EXPECT_EQ(clipboard.texts, QStringList{QStringLiteral("https://example.com")});
    clipboard.fails = true;
    Pending<bool> refused([](WidgetPageHost& h) -> QCoro::Task<bool> {
        co_await h.copyText(QStringLiteral("x"));
        co_return true;
    }(host));
    // The failure comes out of the co_await, so co_return true is not reached and the task itself
    // fails.
    EXPECT_TRUE(refused.failed());
}

TEST_F(WidgetPageHostTest, SharingGoesToThePlatformsSheetWhenThereIsOne) {
    // The fixture's host was made without a sheet, so it must say that sharing is not available.
    EXPECT_FALSE(host.canShareFiles());
    FakeFileShare sheet;
    sheet.present = true;
    // A second host on the same root, differing only in the sheet it is given.
    WidgetPageHost sharing(root, pages, links, clipboard, clock, sheet);
    EXPECT_TRUE(sharing.canShareFiles());
    const QRect anchor(1, 2, 3, 4);
    // The rectangle is a by-value parameter, so the coroutine has its own copy.
    Pending<bool> shared([](WidgetPageHost& h, QRect at) -> QCoro::Task<bool> {
        co_await h.shareFile(QStringLiteral("/nowhere/a.pdf"), QStringLiteral("application/pdf"),
                             at);
        co_return true;
    }(sharing, anchor));
    ASSERT_TRUE(shared.done());
    ASSERT_EQ(sheet.shared.size(), 1u);
    EXPECT_EQ(sheet.shared[0].mimeType, QStringLiteral("application/pdf"));
    // The anchor must reach the sheet unchanged, next to the file's type.
    EXPECT_EQ(sheet.shared[0].anchor, std::optional<QRect>(anchor));
}

TEST_F(WidgetPageHostTest, TheLibraryMenuOpensOverTheWindowAndAnswersTheChoice) {
    Pending<std::optional<LibraryMenuChoice>> choosing(
        host.showLibraryMenu(QRect(40, 80, 300, 64), QStringLiteral("notes.txt")));
    auto* overlay = stack.findChild<DesktopLibraryMenuOverlay*>();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->menu()->title(), QStringLiteral("notes.txt"));
    // The menu keeps the rectangle's left edge and starts 6 pixels below it: 80 + 64 + 6 = 150.
    EXPECT_EQ(overlay->menu()->pos(), QPoint(40, 150));
    EXPECT_FALSE(choosing.done());
    overlay->choose(LibraryMenuChoice::share);
    ASSERT_TRUE(choosing.done());
    EXPECT_EQ(choosing.value(),
              std::optional<std::optional<LibraryMenuChoice>>(LibraryMenuChoice::share));

    Pending<std::optional<LibraryMenuChoice>> centred(
        host.showLibraryMenu(std::nullopt, QStringLiteral("x")));
    // The overlay answered above is still waiting to be deleted, and findChild() could return it
    // in place of the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    overlay = stack.findChild<DesktopLibraryMenuOverlay*>();
    ASSERT_NE(overlay, nullptr);
    // Without a rectangle the menu of 228 by 184 is centred in the 900 by 700 stack, at (336,
    // 258).
    EXPECT_EQ(overlay->menu()->pos(), QPoint((900 - 228) / 2, (700 - 184) / 2));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(overlay, &escape);
    ASSERT_TRUE(centred.done());
    // Escape finishes the task with an empty choice, as for the other overlays.
    EXPECT_FALSE(centred.value()->has_value());
}

} // namespace
