/*
 * Checks where the detail frame and the modal overlay place their content, then drives popups and
 * stacked pages in live widgets. A popup or page is built by a factory callback, and many of the
 * page tests use that callback to capture the page they later close. Closing it with a value, or
 * dismissing it, hands an optional to the opener's callback, where an empty optional means that no
 * value came back. Most expectations follow the closing call directly, so results have to arrive
 * before that call returns. The platform guard has to be in place before a push, because the
 * platform decides whether a page gets a frame.
 */
#include "ui/AppRoutes.h"

#include "ui/IosKit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "support/ModalBarrier.h"
#include "support/PlatformGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Popup content whose size hint the test picks, so that the overlay's limits alone decide the
// final geometry, with no font or layout involved.
class FixedSizeContent final : public QWidget {
public:
    explicit FixedSizeContent(QSize wanted)
        : wanted_(wanted) {}
    QSize sizeHint() const override { return wanted_; }

private:
    QSize wanted_;
};

TEST(DesktopDetailFrame, CentresAtMost920WideAtFullHeight) {
    struct Case {
        QSize frame;
        QRect child;
    };
    // At 1200 wide the spare 280 is split evenly, which gives x = 140. At 921 the single spare
    // pixel halves to 0 in whole numbers, so the child starts at the left edge and the last column
    // stays empty.
    const Case cases[] = {
        {{1200, 700}, {140, 0, 920, 700}},
        {{800, 600}, {0, 0, 800, 600}},
        {{920, 500}, {0, 0, 920, 500}},
        {{921, 500}, {0, 0, 920, 500}},
    };
    for (const Case& c : cases) {
        auto* page = new QLabel(QStringLiteral("page"));
        DesktopDetailFrame frame(page);
        frame.resize(c.frame);
        frame.show();
        EXPECT_EQ(page->geometry(), c.child) << c.frame.width();
        // The static calculation is held to the same table as the shown widget, so the two cannot
        // drift apart.
        EXPECT_EQ(DesktopDetailFrame::childGeometry(c.frame), c.child);
    }
}

TEST(ModalOverlay, DesktopGeometryLimits) {
    struct Case {
        QSize overlay;
        QSize wanted;
        QRect expected;
    };
    // In the second case the width is cut from 900 to 560 and the height from 2000 to 700 - 48 =
    // 652. Centring then gives x = (1000 - 560) / 2 = 220 and y = (700 - 652) / 2 = 24.
    const Case cases[] = {
        {{1000, 700}, {300, 200}, {350, 250, 300, 200}}, // small content: centred as is
        {{1000, 700}, {900, 2000}, {220, 24, 560, 652}}, // at most 560 wide, height - 48 high
        {{400, 300}, {500, 100}, {0, 100, 400, 100}},    // never wider than the window
    };
    for (const Case& c : cases) {
        // The last argument selects the desktop rule. With false, as below, the content keeps its
        // height of 250 and its top lands at 800 - 250 = 550.
        EXPECT_EQ(ModalOverlay::contentGeometry(c.overlay, c.wanted, true), c.expected);
    }
    // Phones: full width, rising from the bottom.
    EXPECT_EQ(ModalOverlay::contentGeometry({400, 800}, {300, 250}, false),
              QRect(0, 550, 400, 250));
}

// Opens popups over a 1000 x 700 window and records what the callback hears. The calls are counted
// apart from the result, because an empty result alone looks the same as a callback that never
// ran.
class ModalPopupWidget : public testing::Test {
protected:
    void SetUp() override {
        window.resize(1000, 700);
        window.show();
    }

    // The default size exceeds both desktop limits, so a plain open() shows content cut to 560 x
    // 652.
    ModalOverlay* open(QSize wanted = {900, 2000}) {
        return showAppModalPopup<int>(
            &window, [wanted] { return new FixedSizeContent(wanted); }, &window,
            [this](std::optional<int> value) {
                ++calls;
                result = value;
            });
    }

    QWidget window;
    int calls = 0;
    std::optional<int> result;
};

TEST_F(ModalPopupWidget, ShowsCentredWithinTheLimitsOverTheBarrier) {
    // Has to be grabbed before the popup opens, as the undimmed reference for the pixel
    // comparison.
    const QImage before = window.grab().toImage();
    ModalOverlay* overlay = open();
    EXPECT_EQ(overlay->geometry(), window.rect());
    EXPECT_EQ(overlay->content()->geometry(), QRect(220, 24, 560, 652));
    // Beside the content the window shows dimmed by the barrier.
    const QImage dimmed = window.grab().toImage();
    // The content covers x 220 to 779 and y 24 to 675, so both points lie on the bare barrier, at
    // opposite corners of the window.
    for (const QPoint at : {QPoint(10, 10), QPoint(990, 690)}) {
        EXPECT_EQ(dimmed.pixelColor(at),
                  testsupport::throughBarrier(before.pixelColor(at), dimmed.format()))
            << at.x();
        // Rules out a barrier that leaves the colours as they were.
        EXPECT_NE(dimmed.pixelColor(at), before.pixelColor(at)) << at.x();
    }
    // The overlay follows the window's size.
    window.resize(600, 400);
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 600, 400));
    // Worked out afresh from the wanted size: 560 still fits, x = (600 - 560) / 2 = 20, and the
    // height becomes 400 - 48 = 352.
    EXPECT_EQ(overlay->content()->geometry(), QRect(20, 24, 560, 352));
}

TEST_F(ModalPopupWidget, TapOnTheBarrierDismissesAndATapInsideDoesNot) {
    ModalOverlay* overlay = open({300, 200});
    // The content covers x 350 to 649 and y 250 to 449. The click is sent to the overlay itself
    // and not to the content, so the overlay has to tell inside from outside by position.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(500, 350)); // inside the content
    EXPECT_EQ(calls, 0);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result.has_value());
}

TEST_F(ModalPopupWidget, EscapeDismissesAndContentClosesWithAValue) {
    ModalOverlay* first = open({300, 200});
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the overlay, so the test does not depend on the window being active or on
    // where the focus is.
    QApplication::sendEvent(first, &escape);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result.has_value());

    ModalOverlay* second = open({300, 200});
    // The content is passed, not the overlay: a popup's content can close itself knowing only its
    // own widget.
    EXPECT_TRUE(appRoutes::closeWith(second->content(), 42));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(result, 42);
    // Closing twice is harmless.
    EXPECT_TRUE(appRoutes::closeWith(second->content(), 7));
    // The repeated close still returns true but does not run the callback again. The content is
    // used after the first close, so the overlay must not be destroyed within the call that closes
    // it.
    EXPECT_EQ(calls, 2);
}

// A window with two fields, the second one focused, and a popup with a field of its own.
class ModalPopupFocus : public testing::Test {
protected:
    void SetUp() override {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(first);
        column->addWidget(second);
        window.resize(600, 400);
        window.show();
        window.activateWindow();
        // A widget only has the focus while its window is active. A failed assertion here keeps
        // the test body from running on a false start.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The second field is chosen because the first one is where a plain walk through the focus
        // chain could end up by itself.
        second->setFocus();
        ASSERT_TRUE(second->hasFocus());
    }
    ModalOverlay* open() {
        // A line edit accepts the focus, so opening the popup really takes it away from the
        // window's field.
        return showAppModalPopup<int>(
            &window, [] { return new QLineEdit; }, &window, [](std::optional<int>) {});
    }

    // Declared before the fields, whose initialisers take its address as their parent. As the
    // parent it also deletes them.
    QWidget window;
    QLineEdit* first = new QLineEdit(&window);
    QLineEdit* second = new QLineEdit(&window);
};

TEST_F(ModalPopupFocus, ClosingGivesTheFocusBackToTheWidgetThatHadIt) {
    ModalOverlay* overlay = open();
    // Without the focus having moved into the popup, the check after closing would prove nothing.
    ASSERT_TRUE(overlay->isAncestorOf(QApplication::focusWidget()));
    // The key goes to the focused widget inside the popup, as real typing would, and has to reach
    // the overlay from there.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), second);
}

TEST_F(ModalPopupFocus, WhenThatWidgetIsGoneTheFocusGoesNowhere) {
    ModalOverlay* overlay = open();
    ASSERT_TRUE(overlay->isAncestorOf(QApplication::focusWidget()));
    // A hidden widget cannot take the focus. The popup already holds it, so hiding the field moves
    // nothing yet.
    second->hide();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), nullptr) << "not the next widget in the chain";
}

TEST(PageStack, PushedPagesReturnTypedResultsToTheirOpeners) {
    // Set before the pushes, so that both pages are built under the desktop rule.
    PlatformGuard desktop(PlatformKind::windows);
    auto* root = new QLabel(QStringLiteral("root"));
    PageStack stack(root);
    stack.resize(1200, 800);
    stack.show();

    std::optional<QString> first;
    std::optional<int> second;
    int firstCalls = 0;
    QWidget* pageA = nullptr;
    QWidget* pageB = nullptr;
    // The factory stores the page it makes. It has to run within push(), since the pointer is
    // checked right after.
    stack.push(appPageRoute<QString>([&] { return pageA = new QLabel(QStringLiteral("A")); }),
               &stack, [&](std::optional<QString> value) {
                   ++firstCalls;
                   first = value;
               });
    ASSERT_NE(pageA, nullptr);
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_TRUE(root->isHidden());
    // On desktop each page sits in the detail frame, top-centred.
    auto* frame = qobject_cast<DesktopDetailFrame*>(stack.topShown());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(pageA->geometry(), QRect(140, 0, 920, 800));

    stack.push(appPageRoute<int>([&] { return pageB = new QLabel(QStringLiteral("B")); }), &stack,
               [&](std::optional<int> value) { second = value; });
    EXPECT_EQ(stack.depth(), 2);
    // Closing B must answer only B's opener and uncover A, which stays open at depth 1.
    EXPECT_TRUE(appRoutes::closeWith(pageB, 5));
    EXPECT_EQ(second, 5);
    EXPECT_EQ(stack.topPage(), pageA);
    EXPECT_TRUE(pageA->isVisible());

    // A result of the wrong type reads as none; so does a plain dismissal.
    EXPECT_TRUE(appRoutes::closeWith(pageA, 3));
    // A's route promises a QString and is closed with an int. The opener is still called once,
    // with an empty optional.
    EXPECT_EQ(firstCalls, 1);
    EXPECT_FALSE(first.has_value());
    EXPECT_EQ(stack.depth(), 0);
    EXPECT_TRUE(root->isVisible());
    // The root was never pushed, so there is nothing to dismiss and the call reports false.
    EXPECT_FALSE(appRoutes::dismiss(root));
}

TEST(PageStack, AResultReachesItsReceiverOnlyWhileTheReceiverExists) {
    PlatformGuard desktop(PlatformKind::linuxDesktop);
    enum class Receiver { kept, deleted, none };
    for (const Receiver receiver : {Receiver::kept, Receiver::deleted, Receiver::none}) {
        SCOPED_TRACE(int(receiver));
        PageStack stack(new QLabel(QStringLiteral("root")));
        auto opener = std::make_unique<QObject>();
        std::optional<int> result;
        QWidget* page = nullptr;
        // With a null receiver the callback is tied to no object's lifetime and runs, as the none
        // case expects.
        stack.push(appPageRoute<int>([&] { return page = new QLabel; }),
                   receiver == Receiver::none ? nullptr : opener.get(),
                   [&](std::optional<int> value) { result = value; });
        if (receiver == Receiver::deleted) {
            opener.reset();
        }
        // The page closes and the call returns true even when the receiver is gone; only the
        // result is dropped.
        EXPECT_TRUE(appRoutes::closeWith(page, 4));
        EXPECT_EQ(result, receiver == Receiver::deleted ? std::nullopt : std::optional<int>(4));
    }
}

TEST(PageStack, PhonePagesFillTheStackWithoutAFrame) {
    PlatformGuard phone(PlatformKind::android);
    PageStack stack(new QLabel(QStringLiteral("root")));
    stack.resize(400, 800);
    QWidget* page = nullptr;
    // The callback is an empty std::function, so the pop() below also shows that closing a page
    // without a callback works.
    stack.push(appPageRoute<>([&] { return page = new QLabel(QStringLiteral("A")); }), nullptr,
               std::function<void(std::optional<std::monostate>)>());
    EXPECT_EQ(stack.topShown(), page);
    EXPECT_EQ(page->geometry(), QRect(0, 0, 400, 800));
    stack.pop();
    EXPECT_EQ(stack.depth(), 0);
}

TEST(PageStack, ClosingAPageBelowClosesThoseAboveWithoutResults) {
    PlatformGuard desktop(PlatformKind::linuxDesktop);
    PageStack stack(new QLabel(QStringLiteral("root")));
    QWidget* lower = nullptr;
    int upperCalls = 0;
    std::optional<int> lowerResult;
    stack.push(appPageRoute<int>([&] { return lower = new QLabel; }), nullptr,
               [&](std::optional<int> v) { lowerResult = v; });
    stack.push(appPageRoute<int>([&] { return new QLabel; }), nullptr,
               [&](std::optional<int>) { ++upperCalls; });
    // Two pages are open and the lower one is closed, so the depth drops from 2 to 0. Only the
    // lower opener hears of it.
    EXPECT_TRUE(appRoutes::closeWith(lower, 9));
    EXPECT_EQ(lowerResult, 9);
    EXPECT_EQ(upperCalls, 0);
    EXPECT_EQ(stack.depth(), 0);
}

TEST(PageStack, PoppingToTheRootAnswersEveryOpenerNoneTopmostFirst) {
    PlatformGuard desktop(PlatformKind::linuxDesktop);
    auto* root = new QLabel(QStringLiteral("root"));
    PageStack stack(root);
    stack.show();
    // Keeps the push index with each result, so the order of the answers can be checked as well as
    // their values.
    std::vector<std::pair<int, std::optional<int>>> heard;
    for (int page = 0; page < 3; ++page) {
        // The index is captured by value, because the callbacks run after the loop has ended.
        stack.push(appPageRoute<int>([] { return new QLabel; }), nullptr,
                   [&heard, page, &stack](std::optional<int> v) {
                       // Each opener hears of it with the root already back in view.
                       EXPECT_EQ(stack.depth(), 0);
                       heard.emplace_back(page, v);
                   });
    }
    stack.popToRoot();
    EXPECT_EQ(stack.depth(), 0);
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(heard, (std::vector<std::pair<int, std::optional<int>>>{
                         {2, std::nullopt}, {1, std::nullopt}, {0, std::nullopt}}));
    stack.popToRoot(); // nothing above the root: nothing happens
    EXPECT_EQ(heard.size(), 3u);
}

TEST(PageStack, PoppingToTheRootWithNoPageLeavesTheFocusWhereItIs) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* root = new QLineEdit;
    auto* stack = new PageStack(root);
    // Sits outside the stack and holds the focus. The root is a line edit too, so a popToRoot()
    // that focused the root needlessly would be noticed.
    auto* beside = new QLineEdit;
    column->addWidget(stack);
    column->addWidget(beside);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    beside->setFocus();
    stack->popToRoot();
    EXPECT_TRUE(beside->hasFocus());
}

} // namespace
