/*
 * Draws the glyphs as vector shapes and turns them into coloured pixmaps. icon() wraps a
 * GlyphEngine in a QIcon; when that icon is painted or asked for a pixmap, the engine maps the 24
 * unit grid onto the target rectangle and draw() adds the shape for its glyph. The shapes are
 * plain black because tinted() keeps just their coverage and replaces the colour, so one icon
 * serves any palette. The pen and brush set in paint() are the starting state that the cases in
 * draw() rely on.
 */
#include "ui/KitIcons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace KitIcons {
namespace {

// The closed outline through points, as one path so that every corner (the first one too) gets
// the round join.
QPainterPath closedOutline(const QPolygonF& points) {
    QPainterPath path;
    path.addPolygon(points);
    // addPolygon leaves the path open when the last point differs from the first; closing it adds
    // the final edge and turns the two loose ends into a join.
    path.closeSubpath();
    return path;
}

// Glyphs are drawn on a 24 x 24 grid with a 1.8 wide round stroke.
class GlyphEngine final : public QIconEngine {
public:
    explicit GlyphEngine(Glyph glyph)
        : glyph_(glyph) {}

    // Mode and state are ignored, so a disabled or selected icon looks the same as a normal one.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        // The pen scales with the grid: in a 48 x 48 rectangle the factor is 2 and the 1.8 stroke
        // becomes 3.6 wide. A rectangle that is not square stretches the glyph.
        painter->scale(rect.width() / 24.0, rect.height() / 24.0);
        QPen pen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        draw(*painter);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap result(size);
        // A new pixmap starts with undefined content, so it must be cleared before a glyph that
        // covers just part of it is drawn.
        result.fill(Qt::transparent);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }

    // The caller owns the copy. The glyph is the engine's whole state, so nothing else has to be
    // carried over.
    QIconEngine* clone() const override { return new GlyphEngine(glyph_); }

private:
    // Expects a painter already scaled to the grid, with the black round pen set and no brush.
    // Cases may leave pen and brush changed, since paint() restores the painter afterwards. A
    // glyph without a case draws nothing.
    void draw(QPainter& p) const {
        switch (glyph_) {
        case Glyph::chevronRight:
            p.drawPolyline(QPolygonF({{9, 5}, {16, 12}, {9, 19}}));
            break;
        case Glyph::chevronDown:
            p.drawPolyline(QPolygonF({{5, 9}, {12, 16}, {19, 9}}));
            break;
        case Glyph::back:
            p.drawPolyline(QPolygonF({{15, 5}, {8, 12}, {15, 19}}));
            break;
        case Glyph::plus:
            p.drawLine(QPointF(12, 5), QPointF(12, 19));
            p.drawLine(QPointF(5, 12), QPointF(19, 12));
            break;
        case Glyph::more:
            p.setBrush(Qt::black);
            // Without the pen the dots keep their radius of 1.7 and stand 2.6 apart; the stroke
            // would add 0.9 to each radius and shrink the gaps to 0.8.
            p.setPen(Qt::NoPen);
            for (const qreal x : {6.0, 12.0, 18.0}) {
                p.drawEllipse(QPointF(x, 12), 1.7, 1.7);
            }
            break;
        case Glyph::close:
            p.drawLine(QPointF(6, 6), QPointF(18, 18));
            p.drawLine(QPointF(18, 6), QPointF(6, 18));
            break;
        case Glyph::trash: {
            p.drawLine(QPointF(4.5, 6.5), QPointF(19.5, 6.5));
            p.drawPolyline(QPolygonF({{9.5, 6.5}, {9.5, 4}, {14.5, 4}, {14.5, 6.5}}));
            QPainterPath can;
            // The can stays open at the top, where the lid line at y 6.5 already closes it. The
            // two quadTo calls round the bottom corners.
            can.moveTo(6.5, 6.5);
            can.lineTo(7.5, 19);
            can.quadTo(7.7, 20, 8.8, 20);
            can.lineTo(15.2, 20);
            can.quadTo(16.3, 20, 16.5, 19);
            can.lineTo(17.5, 6.5);
            p.drawPath(can);
            p.drawLine(QPointF(10.3, 10), QPointF(10.6, 16.5));
            p.drawLine(QPointF(13.7, 10), QPointF(13.4, 16.5));
            break;
        }
        case Glyph::pin:
            p.drawPath(closedOutline({{9, 4}, {15, 4}, {14, 10}, {17, 14}, {7, 14}, {10, 10}}));
            p.drawLine(QPointF(12, 14), QPointF(12, 20.5));
            break;
        case Glyph::edit:
            p.drawPath(closedOutline({{5, 19}, {6, 15}, {15.5, 5.5}, {18.5, 8.5}, {9, 18}}));
            p.drawLine(QPointF(13.5, 7.5), QPointF(16.5, 10.5));
            break;
        case Glyph::gear: {
            p.drawEllipse(QPointF(12, 12), 3, 3);
            QPainterPath ring;
            for (int i = 0; i < 8; ++i) {
                // Saving and restoring inside the loop makes each rotation start from the unturned
                // grid; otherwise the translations and angles would add up. At i = 2 the turn is
                // 90 degrees and the upward tooth points right.
                p.save();
                p.translate(12, 12);
                p.rotate(i * 45);
                // Teeth start on the ring of radius 6.2 drawn below and reach out to 8.6.
                p.drawLine(QPointF(0, -6.2), QPointF(0, -8.6));
                p.restore();
            }
            p.drawEllipse(QPointF(12, 12), 6.2, 6.2);
            break;
        }
        case Glyph::share:
            p.drawPolyline(QPolygonF({{8, 8}, {12, 4}, {16, 8}}));
            p.drawLine(QPointF(12, 4), QPointF(12, 15));
            p.drawPolyline(QPolygonF({{8, 11}, {6, 11}, {6, 20}, {18, 20}, {18, 11}, {16, 11}}));
            break;
        case Glyph::copy:
            p.drawRoundedRect(QRectF(8, 8, 11, 12), 2, 2);
            // The rear sheet is an open line from the front sheet's top edge at (16, 8) round to
            // its left edge at (8, 16), so the corner hidden behind the front sheet is not drawn.
            p.drawPolyline(QPolygonF(
                {{16, 8}, {16, 5.5}, {15, 4}, {6.5, 4}, {5, 5.5}, {5, 15}, {6.5, 16}, {8, 16}}));
            break;
        case Glyph::check:
            p.drawPolyline(QPolygonF({{5, 12.5}, {10, 17.5}, {19, 7}}));
            break;
        case Glyph::globe:
            p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
            p.drawEllipse(QPointF(12, 12), 3.8, 8.5);
            p.drawLine(QPointF(3.5, 12), QPointF(20.5, 12));
            break;
        case Glyph::speaker:
            p.drawPath(closedOutline(
                {{4, 9.5}, {8, 9.5}, {12.5, 5.5}, {12.5, 18.5}, {8, 14.5}, {4, 14.5}}));
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock. Starting at -60 and spanning 120 ends at +60, so both waves bulge to the
            // right, away from the cone.
            p.drawArc(QRectF(11, 8.5, 7, 7), -60 * 16, 120 * 16);
            p.drawArc(QRectF(10, 5, 12, 14), -60 * 16, 120 * 16);
            break;
        case Glyph::sparkles: {
            // Draws a four-pointed star with tips at distance r from c. Using the centre as the
            // control point of each curve pulls the sides inwards. The last curve ends on the
            // first tip, so the outline closes by itself.
            const auto star = [&p](QPointF c, qreal r) {
                QPainterPath path;
                path.moveTo(c.x(), c.y() - r);
                path.quadTo(c, QPointF(c.x() + r, c.y()));
                path.quadTo(c, QPointF(c.x(), c.y() + r));
                path.quadTo(c, QPointF(c.x() - r, c.y()));
                path.quadTo(c, QPointF(c.x(), c.y() - r));
                p.drawPath(path);
            };
            star(QPointF(10, 13), 7);
            star(QPointF(18, 6), 3);
            break;
        }
        case Glyph::bubbles:
            p.drawRoundedRect(QRectF(3.5, 4, 12, 9), 3, 3);
            // The second bubble is left open where the first one covers it: it starts right of the
            // first bubble's edge at x 15.5 and ends below its bottom at y 13.
            p.drawPolyline(QPolygonF(
                {{18.5, 9}, {20.5, 9}, {20.5, 18}, {18.5, 20.5}, {17.5, 18}, {10, 18}, {10, 16}}));
            break;
        case Glyph::stack:
            p.drawPath(closedOutline({{12, 4}, {20.5, 8.5}, {12, 13}, {3.5, 8.5}}));
            // The lower sheets show just their front edges, which repeat the top sheet's lower
            // edges shifted down by 4 and by 8.
            p.drawPolyline(QPolygonF({{3.5, 12.5}, {12, 17}, {20.5, 12.5}}));
            p.drawPolyline(QPolygonF({{3.5, 16.5}, {12, 21}, {20.5, 16.5}}));
            break;
        case Glyph::refresh:
            // The arc runs counter-clockwise from 30 to 320 degrees and leaves a gap of 70 on the
            // right. Its start lies near (18.5, 8.3), next to the corner of the arrowhead at (19,
            // 9), so the two must be moved together.
            p.drawArc(QRectF(4.5, 4.5, 15, 15), 30 * 16, 290 * 16);
            p.drawPolyline(QPolygonF({{19.5, 4.5}, {19, 9}, {14.5, 8.5}}));
            break;
        case Glyph::download:
            p.drawLine(QPointF(12, 4), QPointF(12, 15));
            p.drawPolyline(QPolygonF({{7.5, 10.5}, {12, 15}, {16.5, 10.5}}));
            p.drawPolyline(QPolygonF({{5, 16}, {5, 20}, {19, 20}, {19, 16}}));
            break;
        case Glyph::folder:
            p.drawPath(closedOutline(
                {{3.5, 6.5}, {9.5, 6.5}, {11.5, 8.5}, {20.5, 8.5}, {20.5, 18.5}, {3.5, 18.5}}));
            break;
        case Glyph::link:
            // Two links of a chain, turned by 45 degrees, overlapping in the middle.
            p.save();
            p.translate(12, 12);
            p.rotate(-45);
            // The links span -8.5 to 1 and -1 to 8.5 along the turned axis, so they share 2 units.
            // The radius of 3.2 is half the height, which makes the ends semicircles.
            p.drawRoundedRect(QRectF(-8.5, -3.2, 9.5, 6.4), 3.2, 3.2);
            p.drawRoundedRect(QRectF(-1, -3.2, 9.5, 6.4), 3.2, 3.2);
            p.restore();
            break;
        case Glyph::eye:
        case Glyph::eyeSlash: {
            QPainterPath lids;
            lids.moveTo(3, 12);
            // A quadratic curve reaches halfway to its control point, so the lids peak at y 7.5
            // and 16.5, not at 3 and 21. That leaves 1.5 units between them and the iris of radius
            // 3.
            lids.quadTo(12, 3, 21, 12);
            lids.quadTo(12, 21, 3, 12);
            p.drawPath(lids);
            p.drawEllipse(QPointF(12, 12), 3, 3);
            if (glyph_ == Glyph::eyeSlash) {
                p.drawLine(QPointF(4.5, 4.5), QPointF(19.5, 19.5));
            }
            break;
        }
        case Glyph::qrCode: {
            // Three finder squares and a few modules, as a code's corners show them.
            for (const QPointF corner : {QPointF(4, 4), QPointF(14, 4), QPointF(4, 14)}) {
                p.drawRoundedRect(QRectF(corner, QSizeF(6, 6)), 1, 1);
            }
            // The modules are filled without a stroke so that they stay exactly 2 units wide and
            // meet at their corners. They fill the 6 x 6 area from (14, 14), the one corner
            // without a finder square.
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            for (const QPointF module : {QPointF(14, 14), QPointF(18, 14), QPointF(16, 16),
                                         QPointF(14, 18), QPointF(18, 18)}) {
                p.drawRect(QRectF(module, QSizeF(2, 2)));
            }
            break;
        }
        case Glyph::microphone:
            p.drawRoundedRect(QRectF(9, 3.5, 6, 11), 3, 3);
            // Starting at 180 degrees and spanning 180 more draws the lower half of the ellipse.
            // Its lowest point is at y 18, where the stand begins.
            p.drawArc(QRectF(5.5, 6.5, 13, 11.5), 180 * 16, 180 * 16);
            p.drawLine(QPointF(12, 18), QPointF(12, 21));
            break;
        case Glyph::keyboard:
            p.drawRoundedRect(QRectF(3, 6.5, 18, 11), 2, 2);
            for (const qreal x : {7.0, 10.3, 13.7, 17.0}) {
                // A point drawn with the round pen becomes a dot as wide as the stroke, 1.8 units.
                // Other glyphs use the same trick for their small dots.
                p.drawPoint(QPointF(x, 10));
            }
            p.drawLine(QPointF(8, 14), QPointF(16, 14));
            break;
        case Glyph::stop:
            p.setBrush(Qt::black);
            // The pen is still on, so the filled square grows by 0.9 on each side, to 11.8 units.
            p.drawRoundedRect(QRectF(7, 7, 10, 10), 2, 2);
            break;
        case Glyph::plusCircle:
            // This ring has its centre at (12, 12) and a radius of 8.5. The other circle glyphs
            // repeat the same rectangle, so swapping one for another does not move the outline.
            p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
            p.drawLine(QPointF(12, 8), QPointF(12, 16));
            p.drawLine(QPointF(8, 12), QPointF(16, 12));
            break;
        case Glyph::closeCircle:
            p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
            p.drawLine(QPointF(9, 9), QPointF(15, 15));
            p.drawLine(QPointF(15, 9), QPointF(9, 15));
            break;
        case Glyph::photo:
            p.drawRoundedRect(QRectF(3.5, 5, 17, 14), 2, 2);
            p.drawEllipse(QRectF(7, 8, 3, 3));
            p.drawPolyline(QPolygonF({{4, 17}, {9.5, 12.5}, {13, 15.5}, {16, 13}, {20, 16.5}}));
            break;
        case Glyph::document:
            p.drawPath(closedOutline({{6, 3.5}, {14, 3.5}, {18.5, 8}, {18.5, 20.5}, {6, 20.5}}));
            // The fold joins both ends of the cut corner, (14, 3.5) and (18.5, 8), so it has to
            // follow any change to the outline above.
            p.drawPolyline(QPolygonF({{14, 3.5}, {14, 8}, {18.5, 8}}));
            break;
        case Glyph::documentRich:
            p.drawPath(closedOutline({{6, 3.5}, {14, 3.5}, {18.5, 8}, {18.5, 20.5}, {6, 20.5}}));
            p.drawPolyline(QPolygonF({{14, 3.5}, {14, 8}, {18.5, 8}}));
            p.drawLine(QPointF(9, 12), QPointF(15.5, 12));
            p.drawLine(QPointF(9, 15), QPointF(15.5, 15));
            p.drawLine(QPointF(9, 18), QPointF(13, 18));
            break;
        case Glyph::documents:
            p.drawPath(closedOutline({{8, 3.5}, {15, 3.5}, {19.5, 8}, {19.5, 17.5}, {8, 17.5}}));
            // Just the left and bottom edges of the rear sheet are drawn, as the front sheet hides
            // the rest.
            p.drawPolyline(QPolygonF({{5, 7}, {5, 20.5}, {15.5, 20.5}}));
            break;
        case Glyph::bubble:
            p.drawPath(closedOutline({{6.5, 4.5},
                                      {17.5, 4.5},
                                      {20.5, 7.5},
                                      {20.5, 13.5},
                                      {17.5, 16.5},
                                      {11, 16.5},
                                      {6.5, 20.5},
                                      {7, 16.5},
                                      {6.5, 16.5},
                                      {3.5, 13.5},
                                      {3.5, 7.5}}));
            break;
        case Glyph::watch:
            p.drawRoundedRect(QRectF(6.5, 6.5, 11, 11), 3, 3);
            p.drawPolyline(QPolygonF({{8.5, 6.5}, {9.5, 2.5}, {14.5, 2.5}, {15.5, 6.5}}));
            p.drawPolyline(QPolygonF({{8.5, 17.5}, {9.5, 21.5}, {14.5, 21.5}, {15.5, 17.5}}));
            p.drawPolyline(QPolygonF({{12, 9.5}, {12, 12}, {14, 13}}));
            break;
        case Glyph::magnifier:
            p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
            // The lens edge lies at about 14.7 on the diagonal, so a handle starting at 15 touches
            // the rim without entering the lens.
            p.drawLine(QPointF(15, 15), QPointF(20, 20));
            break;
        case Glyph::banknote:
            p.drawRoundedRect(QRectF(3, 6.5, 18, 11), 2, 2);
            p.drawEllipse(QPointF(12, 12), 2.6, 2.6);
            p.drawPoint(QPointF(6.5, 12));
            p.drawPoint(QPointF(17.5, 12));
            break;
        case Glyph::location: {
            // A map pin: a round head narrowing to its point, with a hole in the head.
            QPainterPath pin;
            pin.moveTo(12, 21);
            pin.cubicTo(7, 15.5, 5.5, 12.5, 5.5, 9.5);
            // The arc begins at the left of its circle, (5.5, 9.5), exactly where the curve before
            // it ends; arcTo would otherwise add a connecting line. The negative sweep goes
            // clockwise over the top to (18.5, 9.5), where the next curve takes over.
            pin.arcTo(QRectF(5.5, 3, 13, 13), 180, -180);
            pin.cubicTo(18.5, 12.5, 17, 15.5, 12, 21);
            p.drawPath(pin);
            p.drawEllipse(QPointF(12, 9.5), 2.5, 2.5);
            break;
        }
        case Glyph::quote:
            // Two filled opening marks: a dot with a tail curving up to the left.
            p.setBrush(Qt::black);
            for (const qreal x : {8.0, 16.0}) {
                p.drawEllipse(QPointF(x, 13.5), 2.6, 2.6);
                QPainterPath tail;
                tail.moveTo(x - 2.6, 13.5);
                tail.quadTo(x - 2.6, 8.5, x + 1.2, 6.5);
                // The tail must be stroked without a brush, since drawPath fills even an open
                // curve as if it were closed. The brush is then set again for the next dot.
                p.setBrush(Qt::NoBrush);
                p.drawPath(tail);
                p.setBrush(Qt::black);
            }
            break;
        case Glyph::sliders:
            // Three rails, each with its knob at another place.
            for (const auto& [y, knob] :
                 {std::pair{7.0, 15.0}, std::pair{12.0, 8.5}, std::pair{17.0, 13.5}}) {
                // The rail stops at the knob's edge on both sides because the knob is not filled
                // and would show the line through it. For y 7 the pieces run from 4 to 12.8 and
                // from 17.2 to 20.
                p.drawLine(QPointF(4, y), QPointF(knob - 2.2, y));
                p.drawLine(QPointF(knob + 2.2, y), QPointF(20, y));
                p.drawEllipse(QPointF(knob, y), 2.2, 2.2);
            }
            break;
        case Glyph::waveform:
            // Bars of a sound level, tallest in the middle.
            for (const auto& [x, half] :
                 {std::pair{4.0, 2.0}, std::pair{8.0, 5.0}, std::pair{12.0, 8.0},
                  std::pair{16.0, 5.0}, std::pair{20.0, 2.0}}) {
                // half is the bar's reach above and below the middle line, so the bar in the
                // centre runs from y 4 to 20.
                p.drawLine(QPointF(x, 12 - half), QPointF(x, 12 + half));
            }
            break;
        case Glyph::phone:
            p.drawRoundedRect(QRectF(7, 3, 10, 18), 2.5, 2.5);
            p.drawLine(QPointF(10.5, 18), QPointF(13.5, 18));
            break;
        case Glyph::info:
            p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
            p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
            p.drawPoint(QPointF(12, 7.8));
            break;
        case Glyph::lockShield: {
            // A shield with a small padlock inside.
            QPainterPath shield;
            shield.moveTo(12, 3);
            shield.lineTo(19.5, 6);
            // The two curves mirror each other about x 12: 19.5 pairs with 4.5 and 16.5 with 7.5.
            // Change them together to keep the shield even.
            shield.cubicTo(19.5, 14, 16.5, 18.5, 12, 21);
            shield.cubicTo(7.5, 18.5, 4.5, 14, 4.5, 6);
            shield.closeSubpath();
            p.drawPath(shield);
            p.drawRoundedRect(QRectF(9, 11, 6, 4.5), 1, 1);
            // This is the upper half of an ellipse centred at y 11, so the shackle's ends land on
            // the top edge of the lock's body.
            p.drawArc(QRectF(10, 8, 4, 6), 0, 180 * 16);
            break;
        }
        case Glyph::paintbrush: {
            // A handle running down to the left into a rounded brush head.
            p.drawLine(QPointF(20, 4), QPointF(11.5, 12.5));
            QPainterPath head;
            head.moveTo(11.5, 11);
            head.cubicTo(8, 10.5, 6.5, 13, 6.5, 15);
            head.cubicTo(6.5, 17.5, 5.5, 19, 4, 20);
            head.cubicTo(8, 20.5, 13, 19.5, 13, 14.5);
            head.closeSubpath();
            p.drawPath(head);
            break;
        }
        case Glyph::moonStars: {
            // A crescent, and a small star beside it.
            QPainterPath moon;
            moon.moveTo(14, 4.5);
            moon.cubicTo(6, 4.5, 3.5, 13, 8, 17.5);
            moon.cubicTo(12, 21.5, 18.5, 19.5, 20, 15);
            // The third curve returns to the starting point and bends inwards, which hollows the
            // disc into a crescent.
            moon.cubicTo(13.5, 16.5, 9.5, 10, 14, 4.5);
            p.drawPath(moon);
            p.drawLine(QPointF(18, 5), QPointF(18, 9));
            p.drawLine(QPointF(16, 7), QPointF(20, 7));
            break;
        }
        case Glyph::mail:
            p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
            p.drawPolyline(QPolygonF({{3.5, 7}, {12, 13}, {20.5, 7}}));
            break;
        case Glyph::person: {
            // A round head over the curve of the shoulders.
            p.drawEllipse(QPointF(12, 8), 3.8, 3.8);
            QPainterPath shoulders;
            shoulders.moveTo(4.5, 20);
            // The two curves meet at (12, 13.5) with level control points, so the shoulders pass
            // smoothly under the head. The path stays open at the bottom.
            shoulders.cubicTo(4.5, 15.5, 8, 13.5, 12, 13.5);
            shoulders.cubicTo(16, 13.5, 19.5, 15.5, 19.5, 20);
            p.drawPath(shoulders);
            break;
        }
        case Glyph::textAlign:
            // Four lines of text, left aligned, of two lengths.
            for (const auto& [y, end] : {std::pair{6.0, 20.0}, std::pair{10.0, 14.0},
                                         std::pair{14.0, 20.0}, std::pair{18.0, 14.0}}) {
                p.drawLine(QPointF(4, y), QPointF(end, y));
            }
            break;
        case Glyph::menu:
            for (double y : {7.0, 12.0, 17.0}) {
                p.drawLine(QPointF(4, y), QPointF(20, y));
            }
            break;
        case Glyph::arrowDown:
            p.drawLine(QPointF(12, 4), QPointF(12, 19));
            p.drawPolyline(QPolygonF({{6, 13}, {12, 19}, {18, 13}}));
            break;
        case Glyph::circle:
            p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
            break;
        case Glyph::minusCircle:
            p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
            p.drawLine(QPointF(8, 12), QPointF(16, 12));
            break;
        case Glyph::pauseCircle:
            p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
            p.drawLine(QPointF(10, 9), QPointF(10, 15));
            p.drawLine(QPointF(14, 9), QPointF(14, 15));
            break;
        case Glyph::exclamationCircle:
            p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
            p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
            p.drawPoint(QPointF(12, 16.3));
            break;
        case Glyph::checkCircleFilled: {
            // The mark is cut out of the disc, so it shows whatever lies beneath.
            QPainterPath mark;
            mark.addPolygon(QPolygonF({{7.5, 12.5}, {10.5, 15.5}, {16.5, 8.5}}));
            // The stroker copies width, caps and joins from the pen, so it has to be built before
            // the pen is switched off below. It turns the open check line into an area that can be
            // subtracted.
            QPainterPathStroker stroker(p.pen());
            QPainterPath disc;
            // There is no stroke here, so the disc is 18.8 wide, which is the 17 of the ring
            // glyphs plus their 1.8 stroke. The outer size therefore matches theirs.
            disc.addEllipse(QRectF(2.6, 2.6, 18.8, 18.8));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawPath(disc.subtracted(stroker.createStroke(mark)));
            break;
        }
        }
    }

    Glyph glyph_;
};

} // namespace

QIcon icon(Glyph glyph) {
    // QIcon takes ownership of the engine. Nothing is drawn until the icon is painted.
    return QIcon(new GlyphEngine(glyph));
}

// Returns the icon's shape filled with colour, for a square of size logical units. The icon's own
// colours are lost and just its alpha is used.
QPixmap tinted(const QIcon& icon, int size, const QColor& colour, qreal devicePixelRatio) {
    // Rounded to whole device pixels: size 18 at a ratio of 1.25 gives 22.5, so 23. The minimum of
    // 1 avoids a null pixmap, which could not be painted on.
    const int device = qMax(1, qRound(size * devicePixelRatio));
    QPixmap result(device, device);
    result.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed and returned.
        QPainter painter(&result);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        icon.paint(&painter, QRect(0, 0, device, device));
        // SourceIn keeps the alpha already in the pixmap and takes the colour from the fill, so a
        // half covered edge pixel becomes a half transparent pixel of colour. It must be set after
        // the icon is painted, because on the empty pixmap it would let nothing through.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), colour);
    }
    // Set last, because a painter on a pixmap with a ratio works in logical units, and the
    // rectangles above are in device pixels.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

} // namespace KitIcons
