// A paint engine that hands painting on to a painter of the PDF writer, with the plain filled
// rectangles of one colour gathered into one fill. The document layout draws a table's rules as
// four rectangles a cell, each between a save and a restore that the writer would otherwise write
// out in full, state and all, around every rectangle. Gathered fills are drawn when something
// that would lie on them is drawn, or at the end: what covers none of them is drawn before them,
// which leaves the page as it was.
#pragma once

#include <QBrush>
#include <QList>
#include <QPaintEngine>
#include <QRectF>
#include <QTransform>

class QPainter;

class PdfPaintRelay final : public QPaintEngine {
public:
    // The target's painter must outlive the relay; the relay claims the target engine's features,
    // so that the painter in front of it takes the same paths as it would on the writer itself.
    explicit PdfPaintRelay(QPainter& target);

    bool begin(QPaintDevice* device) override;
    bool end() override;
    void updateState(const QPaintEngineState& state) override;

    using QPaintEngine::drawEllipse;
    using QPaintEngine::drawLines;
    using QPaintEngine::drawPoints;
    using QPaintEngine::drawPolygon;
    using QPaintEngine::drawRects;
    void drawRects(const QRectF* rects, int count) override;
    void drawLines(const QLineF* lines, int count) override;
    void drawEllipse(const QRectF& rect) override;
    void drawPath(const QPainterPath& path) override;
    void drawPoints(const QPointF* points, int count) override;
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override;
    void drawPixmap(const QRectF& rect, const QPixmap& pixmap, const QRectF& source) override;
    void drawTextItem(const QPointF& point, const QTextItem& item) override;
    void drawTiledPixmap(const QRectF& rect, const QPixmap& pixmap, const QPointF& offset) override;
    void drawImage(const QRectF& rect, const QImage& image, const QRectF& source,
                   Qt::ImageConversionFlags flags) override;
    Type type() const override;

private:
    bool isPlainFill() const;
    // Whether painting over this rectangle of the device would lie on a gathered fill, so that
    // drawing it before them would change the page.
    bool coversFills(const QRectF& onDevice) const;
    // Draws the gathered rectangles; everything else is drawn after them, in painting order.
    void flush();
    // Gives the target the state the next drawing is made in, changing only what differs.
    void sync();

    QPainter& target_;
    QPen pen_;
    QBrush brush_;
    QPointF brushOrigin_;
    QTransform transform_;
    QPainter::RenderHints hints_;
    QPainter::CompositionMode compositionMode_ = QPainter::CompositionMode_SourceOver;
    qreal opacity_ = 1;
    QBrush background_;
    Qt::BGMode backgroundMode_ = Qt::TransparentMode;

    QList<QRectF> fills_;
    QList<QRectF> fillsOnDevice_;
    QRectF fillBounds_;
    QBrush fillBrush_;
    QTransform fillTransform_;
    QPainter::RenderHints fillHints_;
};
