// Draws the launch icon, assets/branding/tavrine_icon_source.png (512 x 512: four times the
// 96-pixel size it is shown at, so it stays sharp on high-density screens and decodes quickly). Run
// once by hand when the icon changes:
//   g++ -std=c++20 -fPIC generate_launch_icon.cpp $(pkg-config --cflags --libs Qt6Gui) -o gen
//   QT_QPA_PLATFORM=offscreen ./gen ../../assets/branding/tavrine_icon_source.png
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int side = 512;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Ground: a diagonal blue-to-violet gradient with a soft light in the upper left.
    QLinearGradient ground(0, 0, side, side);
    ground.setColorAt(0, QColor(0x1E, 0x8B, 0xFF));
    ground.setColorAt(1, QColor(0x5A, 0x3F, 0xD8));
    p.fillRect(image.rect(), ground);
    QRadialGradient glow(side * 0.28, side * 0.22, side * 0.75);
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(image.rect(), glow);

    // A speech bubble with its tail at the lower left.
    QPainterPath bubble;
    const QRectF body(side * 0.20, side * 0.22, side * 0.60, side * 0.46);
    bubble.addRoundedRect(body, side * 0.15, side * 0.15);
    QPainterPath tail;
    tail.moveTo(side * 0.30, side * 0.62);
    tail.cubicTo(side * 0.30, side * 0.72, side * 0.26, side * 0.78, side * 0.21, side * 0.81);
    tail.cubicTo(side * 0.33, side * 0.80, side * 0.42, side * 0.74, side * 0.47, side * 0.66);
    tail.closeSubpath();
    bubble = bubble.united(tail);
    // A faint shadow lifts the bubble off the ground.
    p.save();
    p.translate(0, side * 0.018);
    p.fillPath(bubble, QColor(20, 10, 80, 55));
    p.restore();
    p.fillPath(bubble, QColor(255, 255, 255));

    // Inside: a four-pointed spark in the ground's colours.
    const QPointF c(side * 0.50, side * 0.45);
    const qreal r = side * 0.145;
    const qreal w = side * 0.035;
    QPainterPath spark;
    spark.moveTo(c.x(), c.y() - r);
    spark.quadTo(c.x() + w, c.y() - w, c.x() + r, c.y());
    spark.quadTo(c.x() + w, c.y() + w, c.x(), c.y() + r);
    spark.quadTo(c.x() - w, c.y() + w, c.x() - r, c.y());
    spark.quadTo(c.x() - w, c.y() - w, c.x(), c.y() - r);
    QLinearGradient ink(c.x() - r, c.y() - r, c.x() + r, c.y() + r);
    ink.setColorAt(0, QColor(0x1E, 0x8B, 0xFF));
    ink.setColorAt(1, QColor(0x5A, 0x3F, 0xD8));
    p.fillPath(spark, ink);
    // A small companion spark.
    const QPointF d(side * 0.655, side * 0.335);
    const qreal s = side * 0.05;
    const qreal sw = side * 0.013;
    QPainterPath small;
    small.moveTo(d.x(), d.y() - s);
    small.quadTo(d.x() + sw, d.y() - sw, d.x() + s, d.y());
    small.quadTo(d.x() + sw, d.y() + sw, d.x(), d.y() + s);
    small.quadTo(d.x() - sw, d.y() + sw, d.x() - s, d.y());
    small.quadTo(d.x() - sw, d.y() - sw, d.x(), d.y() - s);
    p.fillPath(small, QColor(0x5A, 0x3F, 0xD8, 200));
    p.end();
    return image.save(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("icon.png")) ? 0
                                                                                               : 1;
}
