// An image the user pans by dragging and zooms with the wheel, a pinch or the keys (+, -, 0).
#pragma once

#include <QImage>
#include <QWidget>

class PanZoomImage final : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal minZoom = 1.0; // fitted into the view
    static constexpr qreal maxZoom = 8.0;

    explicit PanZoomImage(QImage image, QWidget* parent = nullptr);

    qreal zoom() const { return zoom_; }
    QPointF offset() const { return offset_; }
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void zoomBy(qreal factor, QPointF anchor);
    QRectF shownRect() const;

    QImage image_;
    qreal zoom_ = 1.0;
    QPointF offset_;
    QPointF lastDrag_;
};
