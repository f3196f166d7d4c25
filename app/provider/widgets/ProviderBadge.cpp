/*
 * Draws the badge as a pixmap and keeps it at two levels. Painting asks pixmapFor, which reuses
 * the widget's own pixmap while palette and scale stay the same; otherwise render looks in the
 * application-wide QPixmapCache and calls draw on a miss. Whether an icon or a letter appears is
 * settled by iconPreset, which showsIcon shares, so the two agree. Parsed icons live in a static
 * table that has no lock, so this code belongs on the GUI thread.
 */
#include "provider/widgets/ProviderBadge.h"

#include "core/AppPaths.h"
#include "core/ProviderPreset.h"
#include "ui/IosStyle.h"

#include <QDir>
#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QTextBoundaryFinder>

#include <memory>

namespace {

using namespace IosStyle::providerBadge;

// The preset's icon, kept once read; null while the asset is missing or unreadable.
QSvgRenderer* presetIcon(const ProviderPreset& preset) {
    // The table owns the renderers and drops none, so the raw pointers handed out stay valid even
    // when the hash grows and moves its entries.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> icons;
    if (const auto found = icons.constFind(preset.id); found != icons.constEnd()) {
        return found->get();
    }
    // Cuts the length of "assets/" without checking for it: "assets/icons/a.svg" becomes
    // "icons/a.svg" below the assets directory.
    const QString relative = preset.iconAsset().mid(QStringLiteral("assets/").size());
    auto renderer = std::make_shared<QSvgRenderer>(QDir(appPaths::assetsDir()).filePath(relative));
    // A failure is not stored, so the next call tries the file again.
    if (!renderer->isValid()) {
        return nullptr;
    }
    return icons.insert(preset.id, std::move(renderer))->get();
}

// The preset whose icon the badge shows, or nullptr for the letter.
const ProviderPreset* iconPreset(const std::optional<QString>& presetId) {
    // No id, an unknown id and an unreadable icon all end as nullptr, which leaves the callers a
    // single case to test for the letter.
    if (!presetId) {
        return nullptr;
    }
    const ProviderPreset* preset = presetById(*presetId);
    return preset != nullptr && presetIcon(*preset) != nullptr ? preset : nullptr;
}

// The letter stands on the palette's accent, while an icon gets a fixed colour that depends on
// light or dark, except for one preset with the same colour in both.
QColor background(const ProviderPreset* preset, const IosPalette& palette) {
    if (preset == nullptr) {
        return palette.blue;
    }
    if (preset->id == QLatin1String("moonshot")) {
        return QColor(moonshotBackground);
    }
    return QColor(palette.dark ? presetBackgroundDark : presetBackgroundLight);
}

QPixmap draw(const ProviderPreset* preset, const QString& letter, int size, qreal ratio,
             const IosPalette& palette) {
    // A size of 30 at a scale of 1.5 gives 45 device pixels. The lower bound of 1 avoids a null
    // pixmap, on which QPainter cannot paint.
    const int device = qMax(1, qRound(size * ratio));
    QPixmap pixmap(device, device);
    // From here on the painter works in logical pixels, so the geometry below uses size and not
    // device.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, and the corners outside the rounded shape are not
    // painted later.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, size, size);
    const qreal radius = radiusRatio * size;
    // The hairline sits inside the edge, so the badge is exactly size wide.
    const qreal half = borderThickness / 2;
    const QRectF outline = square.adjusted(half, half, -half, -half);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background(preset, palette));
    painter.drawRoundedRect(outline, radius, radius);
    if (preset != nullptr) {
        const qreal inset = insetRatio * size;
        QPainterPath clip;
        clip.addRoundedRect(outline, radius, radius);
        // The clip keeps square icon corners inside the rounded shape; it is lifted again so that
        // it cannot trim the border.
        painter.setClipPath(clip);
        // Dereferenced without a test because iconPreset has already loaded this icon; a caller
        // passing a preset by another way would have to check first.
        presetIcon(*preset)->render(&painter, square.adjusted(inset, inset, -inset, -inset));
        painter.setClipping(false);
    } else {
        QFont font = IosStyle::font({qMax(1, qRound(letterRatio * size)), QFont::Bold});
        painter.setFont(font);
        painter.setPen(QColor(palette.dark ? letterDark : letterLight));
        painter.drawText(square, Qt::AlignCenter | Qt::TextSingleLine, letter);
    }
    // The border comes last to lie over the icon's edge, and without a brush, which would fill
    // over the picture.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(palette.dark ? borderDark : borderLight), borderThickness));
    painter.drawRoundedRect(outline, radius, radius);
    return pixmap;
}

} // namespace

ProviderBadge::ProviderBadge(const QString& name, const std::optional<QString>& presetId, int size,
                             QWidget* parent)
    : QWidget(parent)
    , name_(name)
    , presetId_(presetId)
    , size_(size) {
    setFixedSize(size, size);
    setAccessibleName(name);
}

bool ProviderBadge::showsIcon() const {
    return iconPreset(presetId_) != nullptr;
}

QString ProviderBadge::letterFor(const QString& name) {
    if (name.isEmpty()) {
        return QStringLiteral("?");
    }
    // Cutting at a grapheme keeps a letter with its combining accent, or a surrogate pair, in one
    // piece. Upper case can be longer than the input: "ß" gives "SS".
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper();
}

QPixmap ProviderBadge::render(const QString& name, const std::optional<QString>& presetId, int size,
                              qreal devicePixelRatio, const IosPalette& palette) {
    const ProviderPreset* preset = iconPreset(presetId);
    const QString letter = preset != nullptr ? QString() : letterFor(name);
    // The key has to name everything draw depends on, or a stale picture would be served. A letter
    // badge might read "provider-badge:l:A:40:2:1:" followed by the accent number; "p" or "l"
    // keeps a preset id apart from an equal letter.
    const QString key = QStringLiteral("provider-badge:%1:%2:%3:%4:%5:%6")
                            .arg(preset != nullptr ? QStringLiteral("p") : QStringLiteral("l"),
                                 preset != nullptr ? preset->id : letter)
                            .arg(size)
                            .arg(devicePixelRatio)
                            .arg(palette.dark ? 1 : 0)
                            .arg(palette.blue.rgba());
    QPixmap pixmap;
    // QPixmapCache may discard entries when it is full; a miss then costs one more drawing.
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = draw(preset, letter, size, devicePixelRatio, palette);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

const QPixmap& ProviderBadge::pixmapFor(qreal devicePixelRatio) const {
    const IosPalette& palette = IosColors::current();
    const Look look{palette.dark, palette.blue.rgba(), devicePixelRatio};
    // The null test covers the first paint, when look_ still holds its defaults.
    if (pixmap_.isNull() || !(look == look_)) {
        pixmap_ = render(name_, presetId_, size_, devicePixelRatio, palette);
        look_ = look;
    }
    return pixmap_;
}

void ProviderBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, pixmapFor(devicePixelRatioF()));
}

void ProviderBadge::changeEvent(QEvent* event) {
    // Asking for a repaint is enough: pixmapFor compares the palette itself and fetches a new
    // picture if it differs.
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}
