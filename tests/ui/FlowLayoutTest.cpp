/*
 * Checks FlowLayout, which sets widgets side by side and starts a new line when the next one no
 * longer fits. Its first two constructor arguments are the gap between neighbours and the gap
 * between lines. The tests compare the height answered for a width with the positions setGeometry
 * then gives, and try right alignment, hidden items and the height of a host widget.
 */
#include "ui/FlowLayout.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A widget of a fixed size hint.
QWidget* box(QWidget* parent, int width, int height) {
    auto* widget = new QWidget(parent);
    widget->setFixedSize(width, height);
    return widget;
}

TEST(FlowLayout, WrapsWithItsGapsAndItsHeightFollowsTheWidth) {
    QWidget host;
    auto* flow = new FlowLayout(10, 4, &host);
    QList<QWidget*> items;
    for (int i = 0; i < 4; ++i) {
        items.append(box(&host, 50, 20));
        flow->addWidget(items.back());
    }
    EXPECT_TRUE(flow->hasHeightForWidth());
    EXPECT_EQ(flow->sizeHint(), QSize(4 * 50 + 3 * 10, 20));
    EXPECT_EQ(flow->minimumSize(), QSize(50, 20));
    struct Case {
        int width;
        int height;
        int perLine;
    };
    // Four boxes need 4 * 50 + 3 * 10 = 230, so at 229 the fourth moves down and the height is 20
    // + 4 + 20 = 44. At 20, narrower than a box, each line still takes one: 4 * 20 + 3 * 4 = 92.
    for (const Case c : {Case{230, 20, 4}, Case{229, 44, 3}, Case{110, 44, 2}, Case{109, 92, 1},
                         Case{20, 92, 1}}) {
        EXPECT_EQ(flow->heightForWidth(c.width), c.height) << c.width;
        flow->setGeometry(QRect(0, 0, c.width, c.height));
        for (int i = 0; i < items.size(); ++i) {
            const int line = i / c.perLine;
            const int column = i % c.perLine;
            EXPECT_EQ(items[i]->pos(), QPoint(column * 60, line * 24)) << c.width << " " << i;
        }
    }
}

TEST(FlowLayout, RightAlignedLinesEndAtTheRightEdge) {
    QWidget host;
    auto* flow = new FlowLayout(10, 4, &host);
    flow->setLineAlignment(Qt::AlignRight);
    QList<QWidget*> items;
    for (const int width : {50, 50, 50, 50, 300}) {
        items.append(box(&host, width, 20));
        flow->addWidget(items.back());
    }
    flow->setGeometry(QRect(0, 0, 229, 68));
    // Three boxes take 170 of the 229, which leaves 59 before the first. The fourth has a line to
    // itself, as the 300 does not fit beside it, and starts at 229 - 50 = 179.
    const QList<QPoint> expected = {{59, 0}, {119, 0}, {179, 0}, {179, 24}, {0, 48}};
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->pos(), expected[i]) << i; // one wider than the line starts at its left
    }
}

TEST(FlowLayout, HiddenItemsTakeNoRoomAndNoItemsNoHeight) {
    QWidget host;
    auto* flow = new FlowLayout(10, 4, &host);
    EXPECT_EQ(flow->heightForWidth(100), 0);
    EXPECT_EQ(flow->sizeHint(), QSize(0, 0));
    QWidget* first = box(&host, 50, 20);
    QWidget* second = box(&host, 50, 30);
    flow->addWidget(first);
    flow->addWidget(second);
    first->hide();
    flow->invalidate();
    EXPECT_EQ(flow->sizeHint(), QSize(50, 30));
    flow->setGeometry(QRect(0, 0, 100, 30));
    EXPECT_EQ(second->pos(), QPoint(0, 0));
    EXPECT_EQ(flow->count(), 2);
    // takeAt hands the item to the caller, who must delete it; the widget stays with its host.
    delete flow->takeAt(0);
    EXPECT_EQ(flow->count(), 1);
    EXPECT_EQ(flow->takeAt(5), nullptr);
}

TEST(FlowLayout, AWidgetWithItGrowsTallerWhenNarrowed) {
    QWidget host;
    auto* flow = new FlowLayout(8, 6, &host);
    for (int i = 0; i < 6; ++i) {
        flow->addWidget(box(&host, 40, 10));
    }
    EXPECT_EQ(host.heightForWidth(6 * 48 - 8), 10);
    // 136 holds three boxes a line, so there are two lines: 10 + 6 + 10 = 26.
    EXPECT_EQ(host.heightForWidth(3 * 48 - 8), 26);
}

} // namespace
