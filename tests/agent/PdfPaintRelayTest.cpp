/*
 * Checks PdfRelayDevice, which stands between a QPainter and a target painter, holds back the thin
 * rules of table cells and passes them on together in one fill. The first test paints small scenes
 * onto a device that only logs the calls and compares their order. The second compares pixels,
 * since the new order must not change the picture. Both build nested painters whose scope has to
 * end before the result is read, because rules still held back reach the target only by then.
 */
#include "agent/PdfRelayDevice.h"

#include <QFont>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QTextItem>

#include <gtest/gtest.h>

#include <functional>

namespace pdfpaintrelaytest {
namespace {

// A target that writes down what reaches it: each fill with its colour and rectangle count, each
// text with its characters.
class RelayTestRecorder final : public QPaintEngine {
public:
    // Claiming all features keeps QPainter from emulating some of them, which would turn one call
    // into other ones and blur the log.
    RelayTestRecorder()
        : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    // The brush arrives here, apart from the drawing call that uses it, so it is kept for the next
    // fill. It may be read only when its dirty flag is set.
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & DirtyBrush)
            brush_ = state.brush();
    }
    using QPaintEngine::drawRects;
    // The line reads like "fill #d9d9d9 8". The count shows whether rectangles came together or
    // one by one; integer rectangles reach this overload through the base class.
    void drawRects(const QRectF*, int count) override {
        calls << QStringLiteral("fill %1 %2").arg(brush_.color().name()).arg(count);
    }
    void drawPath(const QPainterPath&) override { calls << QStringLiteral("path"); }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {
        calls << QStringLiteral("pixmap");
    }
    void drawTextItem(const QPointF&, const QTextItem& item) override {
        calls << QStringLiteral("text ") + item.text();
    }
    Type type() const override { return User; }

    QStringList calls;

private:
    QBrush brush_;
};

class RelayTestDevice final : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &engine; }
    // Mutable because paintEngine is const but has to hand out an engine that can be changed.
    mutable RelayTestRecorder engine;

protected:
    // The numbers must agree with each other, as painters work out font sizes and scales from
    // them: 400 pixels at 96 to the inch are 105.8 mm, given as 106.
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 400;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmWidthMM:
        case PdmHeightMM:
            return 106;
        case PdmNumColors:
            return 0;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return QPaintDevice::metric(metric);
    }
};

const QColor relayTestRule(217, 217, 217);
const QColor relayTestShade(220, 234, 247);

// Rules around a cell as the document layout draws them: four rectangles, each with its own save
// and restore, then the cell's text inside its padding.
void relayTestCell(QPainter& painter, const QRect& cell, const QString& text) {
    // The four strips lie just outside the cell and do not overlap. For the cell {10, 10, 80, 36}
    // they are the columns x = 9 and x = 90 and the rows y = 9 and y = 46, which leaves the inside
    // from 10 to 89 and 10 to 45 free.
    const QRect edges[] = {{cell.left() - 1, cell.top() - 1, 1, cell.height() + 2},
                           {cell.left(), cell.top() - 1, cell.width() + 1, 1},
                           {cell.right() + 1, cell.top(), 1, cell.height()},
                           {cell.left(), cell.bottom() + 1, cell.width() + 1, 1}};
    for (const QRect& edge : edges) {
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(relayTestRule);
        painter.drawRect(edge);
        painter.restore();
    }
    painter.setPen(Qt::black);
    painter.drawText(cell.topLeft() + QPoint(8, 24), text);
}

using RelayTestScene = std::function<void(QPainter&)>;

// One line a call, so that a failure shows the order.
QString relayTestCalls(const RelayTestScene& scene) {
    RelayTestDevice device;
    {
        // The order of these three matters: they are destroyed from the last to the first, so the
        // painter finishes on the relay and the relay on a target that is still active.
        QPainter target(&device);
        PdfRelayDevice relay(target);
        QPainter painter(&relay);
        painter.setFont(QFont(QStringLiteral("Sans"), 9));
        scene(painter);
    }
    // Read after the block, since rules with nothing drawn after them come out only when it ends.
    return device.engine.calls.join(u'\n');
}

TEST(PdfPaintRelay, GathersTheRulesAndDrawsWhatLiesOnThemAfterThem) {
    struct Case {
        const char* name;
        RelayTestScene scene;
        QStringList calls;
    };
    const QString rules = QStringLiteral("fill ") + relayTestRule.name();
    // Each cell adds four rules, hence 8 for two cells. What touches no held rule may go ahead of
    // them, while what overlaps one has to wait until they are drawn.
    const Case cases[] = {
        {"the text within its rules is drawn first, all rules in one fill",
         [](QPainter& p) {
             relayTestCell(p, {10, 10, 80, 36}, QStringLiteral("a"));
             relayTestCell(p, {92, 10, 80, 36}, QStringLiteral("b"));
         },
         {QStringLiteral("text a"), QStringLiteral("text b"), rules + QStringLiteral(" 8")}},
        {"a text over a rule waits for the rules",
         [](QPainter& p) {
             relayTestCell(p, {10, 10, 80, 36}, QStringLiteral("a"));
             // The baseline at y = 12 puts the letters across the rules at x = 9 and y = 9.
             p.drawText(QPointF(0, 12), QStringLiteral("over"));
         },
         {QStringLiteral("text a"), rules + QStringLiteral(" 4"), QStringLiteral("text over")}},
        {"a shade beside the rules goes first, one over them after them",
         [](QPainter& p) {
             relayTestCell(p, {10, 10, 80, 36}, QStringLiteral("a"));
             p.setPen(Qt::NoPen);
             // Exactly the inside of the cell, so it meets no rule. The next one covers 0 to 19
             // both ways and crosses the left and top rules.
             p.fillRect(QRect(10, 10, 80, 36), relayTestShade);
             p.fillRect(QRect(0, 0, 20, 20), relayTestShade);
         },
         {QStringLiteral("text a"), QStringLiteral("fill ") + relayTestShade.name() + " 1",
          rules + QStringLiteral(" 4"), QStringLiteral("fill ") + relayTestShade.name() + " 1"}},
        {"a change of clip draws the rules gathered under the old one",
         [](QPainter& p) {
             relayTestCell(p, {10, 10, 80, 36}, QStringLiteral("a"));
             // Drawn after this change, the old rules would be cut at x = 50, and the right one at
             // x = 90 would be lost.
             p.setClipRect(QRect(0, 0, 50, 50));
             relayTestCell(p, {10, 60, 80, 36}, QStringLiteral("b"));
         },
         {QStringLiteral("text a"), rules + QStringLiteral(" 4"), QStringLiteral("text b"),
          rules + QStringLiteral(" 4")}},
        {"a path is never drawn before them",
         [](QPainter& p) {
             relayTestCell(p, {10, 10, 80, 36}, QStringLiteral("a"));
             QPainterPath path;
             // Far from the cell, so it is not an overlap that makes the path wait.
             path.addEllipse(QRectF(300, 300, 10, 10));
             p.setBrush(Qt::red);
             p.drawPath(path);
         },
         {QStringLiteral("text a"), rules + QStringLiteral(" 4"), QStringLiteral("path")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relayTestCalls(c.scene), c.calls.join(u'\n')) << c.name;
}

// The same scenes painted straight onto an image and through the relay give the same pixels.
TEST(PdfPaintRelay, ThePageLooksAsIfPaintedDirectly) {
    const RelayTestScene scenes[] = {
        [](QPainter& p) {
            // The steps of 82 and 38 are the cell size plus one rule on either side, so
            // neighbouring rules lie side by side without overlapping.
            for (int row = 0; row < 4; ++row) {
                for (int column = 0; column < 3; ++column)
                    relayTestCell(p, {10 + column * 82, 10 + row * 38, 80, 36},
                                  QStringLiteral("cell %1").arg(row * 3 + column));
            }
        },
        [](QPainter& p) {
            relayTestCell(p, {10, 10, 80, 36}, QStringLiteral("a"));
            // Half transparent and across two rules, so drawing it before them would give other
            // colours.
            p.fillRect(QRect(5, 5, 30, 30), QColor(200, 0, 0, 128));
            p.setPen(Qt::blue);
            p.drawText(QPointF(2, 14), QStringLiteral("over the rule"));
            p.setClipRect(QRect(0, 0, 60, 200));
            relayTestCell(p, {10, 60, 80, 36}, QStringLiteral("clipped"));
            p.setPen(QPen(Qt::darkGreen, 3));
            p.drawLine(0, 50, 200, 50);
        },
    };
    for (const RelayTestScene& scene : scenes) {
        QImage direct(300, 180, QImage::Format_ARGB32_Premultiplied);
        direct.fill(Qt::white);
        // A copy of the white image; it gets its own pixels on the first painting, so both ways
        // start alike.
        QImage relayed = direct;
        {
            QPainter painter(&direct);
            scene(painter);
        }
        {
            QPainter target(&relayed);
            PdfRelayDevice relay(target);
            QPainter painter(&relay);
            scene(painter);
        }
        // Compared exactly, without tolerance for smoothed edges of text.
        EXPECT_EQ(relayed, direct);
    }
}

} // namespace
} // namespace pdfpaintrelaytest
