/*
 * Records the state a painter reports and passes its drawing on to the target painter, holding
 * back plain filled rectangles so that many go out in one call. updateState() only stores values,
 * except for clips; sync() brings the target to them just before something is drawn. flush() sends
 * the held rectangles in the state they were gathered in and leaves the target in that state, so a
 * drawing method calls flush() first, if it needs it, and sync() after it. end() flushes what is
 * left.
 */
#include "agent/PdfPaintRelay.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextItem>

#include <algorithm>

namespace {

QPaintEngine::PaintEngineFeatures pdfRelayFeatures(const QPaintEngine& engine) {
    QPaintEngine::PaintEngineFeatures features;
    // Features are probed one bit at a time; the loop ends when the shift pushes the bit out of
    // the unsigned value and leaves zero.
    for (unsigned bit = 1; bit != 0; bit <<= 1) {
        const auto feature = QPaintEngine::PaintEngineFeature(bit);
        if (engine.hasFeature(feature))
            features |= feature;
    }
    return features;
}

} // namespace

// The target's engine is dereferenced while the base class is built, so the target must already be
// painting.
PdfPaintRelay::PdfPaintRelay(QPainter& target)
    : QPaintEngine(pdfRelayFeatures(*target.paintEngine()))
    , target_(target) {}

// A painter tells its engine only what it changes, so each painting starts from the state a new
// painter has.
bool PdfPaintRelay::begin(QPaintDevice*) {
    pen_ = QPen();
    brush_ = QBrush();
    brushOrigin_ = QPointF();
    transform_ = QTransform();
    hints_ = QPainter::TextAntialiasing;
    compositionMode_ = QPainter::CompositionMode_SourceOver;
    opacity_ = 1;
    background_ = QBrush(Qt::white);
    backgroundMode_ = Qt::TransparentMode;
    return true;
}

bool PdfPaintRelay::end() {
    flush();
    return true;
}

// Only flagged values are read, and the target is not touched for them. A change that is undone
// before the next rectangle therefore leaves the state equal again, and the rectangle can still
// join the gathered ones.
void PdfPaintRelay::updateState(const QPaintEngineState& state) {
    const DirtyFlags flags = state.state();
    if (flags & DirtyPen)
        pen_ = state.pen();
    if (flags & DirtyBrush)
        brush_ = state.brush();
    if (flags & DirtyBrushOrigin)
        brushOrigin_ = state.brushOrigin();
    if (flags & DirtyBackground)
        background_ = state.backgroundBrush();
    if (flags & DirtyBackgroundMode)
        backgroundMode_ = state.backgroundMode();
    if (flags & DirtyTransform)
        transform_ = state.transform();
    if (flags & DirtyHints)
        hints_ = state.renderHints();
    if (flags & DirtyCompositionMode)
        compositionMode_ = state.compositionMode();
    if (flags & DirtyOpacity)
        opacity_ = state.opacity();
    // A clip is passed on at once, in the transform it was given in, as the painter gives it.
    if (flags & (DirtyClipPath | DirtyClipRegion | DirtyClipEnabled)) {
        // The gathered rectangles were painted under the old clip, so they must reach the target
        // before the clip changes.
        flush();
        if (target_.worldTransform() != transform_)
            target_.setWorldTransform(transform_);
        if (flags & DirtyClipPath)
            target_.setClipPath(state.clipPath(), state.clipOperation());
        else if (flags & DirtyClipRegion)
            target_.setClipRegion(state.clipRegion(), state.clipOperation());
        else
            target_.setClipping(state.isClipEnabled());
    }
}

// flush() draws with no pen, source-over and opacity 1 whatever the recorded state says, so these
// conditions and the ones set there must stay in step. A solid brush does not depend on the brush
// origin, which is why that is not compared or kept.
bool PdfPaintRelay::isPlainFill() const {
    return pen_.style() == Qt::NoPen && brush_.style() == Qt::SolidPattern &&
           compositionMode_ == QPainter::CompositionMode_SourceOver && opacity_ == 1;
}

void PdfPaintRelay::drawRects(const QRectF* rects, int count) {
    // A plain fill joins when nothing is gathered yet, or when brush, transform and hints all
    // equal those of the gathered ones, since one call draws them all in one state.
    const bool joins = isPlainFill() &&
                       (fills_.isEmpty() || (fillBrush_ == brush_ && fillTransform_ == transform_ &&
                                             fillHints_ == hints_));
    if (!joins) {
        // Another fill is drawn at once, before the gathered ones, where it covers none of them.
        bool covers = false;
        for (int i = 0; i < count && !covers; ++i)
            covers = coversFills(transform_.mapRect(rects[i]));
        if (covers)
            flush();
        // A drawing that is not a plain fill always goes out here. A plain fill of another colour
        // does so only while the old ones are still held; if it covered one of them, the flush has
        // emptied the list and it starts a new gathering below.
        if (!isPlainFill() || !fills_.isEmpty()) {
            sync();
            target_.drawRects(rects, count);
            return;
        }
    }
    if (fills_.isEmpty()) {
        fillBrush_ = brush_;
        fillTransform_ = transform_;
        fillHints_ = hints_;
        // flush() leaves the old bounds behind, so they are cleared when a new gathering starts;
        // otherwise they would still span the previous one.
        fillBounds_ = QRectF();
    }
    // The rectangle is kept twice: as given, for drawing under the fill transform, and in device
    // coordinates, for overlap tests against drawings made under other transforms.
    for (int i = 0; i < count; ++i) {
        fills_.append(rects[i]);
        const QRectF onDevice = transform_.mapRect(rects[i]);
        fillsOnDevice_.append(onDevice);
        fillBounds_ = fillBounds_.united(onDevice);
    }
}

bool PdfPaintRelay::coversFills(const QRectF& onDevice) const {
    // The united bounds give a quick no for most of the page; inside them the gaps between fills
    // still count as free, so each fill is then tested.
    if (fills_.isEmpty() || !fillBounds_.intersects(onDevice))
        return false;
    // The rectangles are normal ones, as mapRect gives them, so the plain comparisons hold.
    const qreal left = onDevice.left();
    const qreal right = onDevice.right();
    const qreal top = onDevice.top();
    const qreal bottom = onDevice.bottom();
    // The comparisons are strict, so touching edges do not overlap: a fill from 0 to 10 and a
    // drawing from 10 to 20 can swap order.
    return std::any_of(fillsOnDevice_.begin(), fillsOnDevice_.end(), [&](const QRectF& fill) {
        return fill.left() < right && left < fill.right() && fill.top() < bottom &&
               top < fill.bottom();
    });
}

void PdfPaintRelay::flush() {
    if (fills_.isEmpty())
        return;
    if (target_.worldTransform() != fillTransform_)
        target_.setWorldTransform(fillTransform_);
    if (target_.renderHints() != fillHints_) {
        // setRenderHints() changes only the hints it is given, so the unwanted ones are switched
        // off first and the wanted ones on after.
        target_.setRenderHints(~fillHints_, false);
        target_.setRenderHints(fillHints_, true);
    }
    if (target_.pen().style() != Qt::NoPen)
        target_.setPen(Qt::NoPen);
    if (target_.brush() != fillBrush_)
        target_.setBrush(fillBrush_);
    if (target_.compositionMode() != QPainter::CompositionMode_SourceOver)
        target_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (target_.opacity() != 1)
        target_.setOpacity(1);
    target_.drawRects(fills_.constData(), int(fills_.size()));
    fills_.clear();
    fillsOnDevice_.clear();
}

// Compares with the target's own state rather than a record of what was last sent, so it stays
// right after flush() has changed the pen, brush or transform.
void PdfPaintRelay::sync() {
    if (target_.worldTransform() != transform_)
        target_.setWorldTransform(transform_);
    if (target_.renderHints() != hints_) {
        target_.setRenderHints(~hints_, false);
        target_.setRenderHints(hints_, true);
    }
    if (target_.pen() != pen_)
        target_.setPen(pen_);
    if (target_.brush() != brush_)
        target_.setBrush(brush_);
    if (target_.brushOrigin() != brushOrigin_)
        target_.setBrushOrigin(brushOrigin_);
    if (target_.compositionMode() != compositionMode_)
        target_.setCompositionMode(compositionMode_);
    if (target_.opacity() != opacity_)
        target_.setOpacity(opacity_);
    if (target_.background() != background_)
        target_.setBackground(background_);
    if (target_.backgroundMode() != backgroundMode_)
        target_.setBackgroundMode(backgroundMode_);
}

// Like the other shapes and images below, lines are not tested for overlap: the gathered fills go
// out first, which keeps the painting order without working out the shape's extent.
void PdfPaintRelay::drawLines(const QLineF* lines, int count) {
    flush();
    sync();
    target_.drawLines(lines, count);
}

void PdfPaintRelay::drawEllipse(const QRectF& rect) {
    flush();
    sync();
    target_.drawEllipse(rect);
}

void PdfPaintRelay::drawPath(const QPainterPath& path) {
    flush();
    sync();
    target_.drawPath(path);
}

void PdfPaintRelay::drawPoints(const QPointF* points, int count) {
    flush();
    sync();
    target_.drawPoints(points, count);
}

void PdfPaintRelay::drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) {
    flush();
    sync();
    // The mode carries what the target needs from separate calls: a polyline is open and unfilled,
    // and the last two differ only in the fill rule.
    switch (mode) {
    case PolylineMode:
        target_.drawPolyline(points, count);
        break;
    case ConvexMode:
        target_.drawConvexPolygon(points, count);
        break;
    case WindingMode:
        target_.drawPolygon(points, count, Qt::WindingFill);
        break;
    case OddEvenMode:
        target_.drawPolygon(points, count, Qt::OddEvenFill);
        break;
    }
}

void PdfPaintRelay::drawPixmap(const QRectF& rect, const QPixmap& pixmap, const QRectF& source) {
    flush();
    sync();
    target_.drawPixmap(rect, pixmap, source);
}

void PdfPaintRelay::drawTextItem(const QPointF& point, const QTextItem& item) {
    // The text's box, widened by a quarter of its height for ink beyond the advances: text beside
    // the gathered fills (a cell's text within its rules) is drawn before them.
    const qreal height = item.ascent() + item.descent();
    // With ascent 9 and descent 3 the height is 12, so the box starts 3 left of the point, is 6
    // wider than the text and runs from 12 above the baseline to 6 below it.
    const QRectF box(point.x() - height / 4, point.y() - item.ascent() - height / 4,
                     item.width() + height / 2, height * 1.5);
    if (coversFills(transform_.mapRect(box)))
        flush();
    // Fills the text does not touch stay gathered; their own transform and brush are set again
    // when they are flushed.
    sync();
    target_.drawTextItem(point, item);
}

void PdfPaintRelay::drawTiledPixmap(const QRectF& rect, const QPixmap& pixmap,
                                    const QPointF& offset) {
    flush();
    sync();
    target_.drawTiledPixmap(rect, pixmap, offset);
}

void PdfPaintRelay::drawImage(const QRectF& rect, const QImage& image, const QRectF& source,
                              Qt::ImageConversionFlags flags) {
    flush();
    sync();
    target_.drawImage(rect, image, source, flags);
}

QPaintEngine::Type PdfPaintRelay::type() const {
    return User;
}
