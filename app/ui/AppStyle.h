// The application's style: the platform style (Fusion) with the kit's thin scroll bars drawn
// directly, which spares every widget the style-sheet machinery.
#pragma once

#include <QColor>
#include <QProxyStyle>

class AppStyle final : public QProxyStyle {
    Q_OBJECT
public:
    // Takes ownership of base.
    explicit AppStyle(QStyle* base);

    // The handle's colour at rest and under the pointer; scroll bars repaint when they change.
    void setScrollBarColours(const QColor& handle, const QColor& handleHover);
    QColor scrollBarHandle() const { return handle_; }
    QColor scrollBarHandleHover() const { return hover_; }

    // Masked text shows U+2022 for every character.
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;

private:
    QColor handle_;
    QColor hover_;
};

// The application's AppStyle; installed over the current style on the first call.
AppStyle& appStyle();
