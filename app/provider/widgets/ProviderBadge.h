// The square badge of a model service: its preset's icon, or the first letter of its name.
#pragma once

#include "ui/IosColors.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

class ProviderBadge final : public QWidget {
    Q_OBJECT
public:
    // size: the edge in logical pixels. A preset id that names no preset shows the letter.
    ProviderBadge(const QString& name, const std::optional<QString>& presetId, int size,
                  QWidget* parent = nullptr);

    int edge() const { return size_; }
    // Whether the badge shows a preset icon (false: the letter).
    bool showsIcon() const;
    // What paintEvent draws: the badge for the current palette at this scale, looked up again
    // only when the palette's appearance or accent or the scale changed since the last paint.
    const QPixmap& pixmapFor(qreal devicePixelRatio) const;

    // The first grapheme of name in upper case, "?" for an empty name.
    static QString letterFor(const QString& name);
    // The badge as painted for one palette and scale. Rasterised once per preset or letter,
    // size, scale and palette; a preset whose icon cannot be loaded shows the letter.
    static QPixmap render(const QString& name, const std::optional<QString>& presetId, int size,
                          qreal devicePixelRatio, const IosPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The palette and scale the kept pixmap was drawn for.
    struct Look {
        bool dark = false;
        QRgb accent = 0;
        qreal ratio = 0;
        friend bool operator==(const Look&, const Look&) = default;
    };

    QString name_;
    std::optional<QString> presetId_;
    int size_;
    mutable Look look_;
    mutable QPixmap pixmap_;
};
