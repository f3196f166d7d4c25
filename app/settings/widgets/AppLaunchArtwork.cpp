#include "settings/widgets/AppLaunchArtwork.h"

#include "core/AppPaths.h"
#include "i18n/I18n.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"
#include "ui/Motion.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QFuture>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QtConcurrent>

#include <utility>

namespace {
const QString taglineKey = QStringLiteral("i18n.connect_with_your_ai");

// Read by the built-in PNG decoder alone: letting the reader guess the format asks every image
// plug-in first, which loads all of them (and the libraries behind them) before the first frame.
QImage readIconSource() {
    QImageReader reader(
        QDir(appPaths::assetsDir()).filePath(QStringLiteral("branding/tavrine_icon_source.png")),
        QByteArrayLiteral("png"));
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// The icon source at side x side pixels; null when it cannot be read.
QImage scaledIconSource(int side) {
    const QImage source = readIconSource();
    return source.isNull()
               ? QImage()
               : source.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

struct IconPreload {
    int side = 0;
    QFuture<QImage> scaled;
};

IconPreload& iconPreload() {
    static IconPreload preload;
    return preload;
}

int iconSide(qreal ratio) {
    return qRound(IosStyle::launch::iconSize * ratio);
}
} // namespace

void AppLaunchArtwork::preload(qreal devicePixelRatio) {
    const int side = iconSide(devicePixelRatio);
    iconPreload().side = side;
    iconPreload().scaled = QtConcurrent::run([side] { return scaledIconSource(side); });
    // The font database is thread-safe; filling it meanwhile spares the first frame the wait.
    QFuture<void> fonts = QtConcurrent::run([] { (void)QFontDatabase::families(); });
    // A start-up that fails quits at once; the jobs must not outlive the globals they use.
    QObject::connect(
        qApp, &QCoreApplication::aboutToQuit, qApp,
        [icon = QFuture<void>(iconPreload().scaled), fonts]() mutable {
            icon.waitForFinished();
            fonts.waitForFinished();
        },
        Qt::SingleShotConnection);
}

AppLaunchArtwork::AppLaunchArtwork(Clock& clock, TimerSource& timers, QWidget* parent)
    : QWidget(parent)
    , clock_(clock)
    , timers_(timers)
    , startMs_(clock.nowMs())
    , animate_(motion::animationsEnabled()) {
    setObjectName(QStringLiteral("app-launch-artwork"));
    setAccessibleName(QStringLiteral("Tavrine"));
    // The window usually waits for the display server before its first paint; that wait is
    // used to get the icon and the texts' glyphs ready.
    QTimer::singleShot(0, this, [this] { prepareFirstFrame(); });
}

void AppLaunchArtwork::prepareFirstFrame() {
    if (painted_) {
        return;
    }
    (void)icon();
    // Drawing the texts once off screen, in their fonts, shapes them and fills the glyph cache
    // that the first paint draws from.
    const qreal ratio = devicePixelRatioF();
    const QString taglineText = tagline();
    const std::pair<QFont, QString> texts[] = {
        {IosStyle::font(IosStyle::launch::name), QStringLiteral("Tavrine")},
        {IosStyle::font(IosStyle::launch::tagline), taglineText}};
    for (const auto& [font, text] : texts) {
        if (text.isEmpty()) {
            continue;
        }
        const QFontMetrics metrics(font);
        QImage scratch(QSize(metrics.horizontalAdvance(text) + 1, metrics.height()) * ratio,
                       QImage::Format_ARGB32_Premultiplied);
        scratch.setDevicePixelRatio(ratio);
        scratch.fill(Qt::transparent);
        QPainter painter(&scratch);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.drawText(QRect(QPoint(0, 0), scratch.deviceIndependentSize().toSize()),
                         Qt::AlignHCenter | Qt::AlignVCenter, text);
    }
}

AppLaunchArtwork::~AppLaunchArtwork() = default;

double AppLaunchArtwork::entranceProgress() const {
    if (!animate_) {
        return 1.0;
    }
    const double t = double(clock_.nowMs() - startMs_) / IosStyle::launch::entranceMs;
    return motion::easeOutCubic(t);
}

void AppLaunchArtwork::setOpacity(double opacity) {
    opacity_ = std::clamp(opacity, 0.0, 1.0);
    update();
}

QString AppLaunchArtwork::tagline() const {
    return I18n::loaded() ? T(taglineKey) : QString();
}

void AppLaunchArtwork::showEvent(QShowEvent* event) {
    schedule();
    QWidget::showEvent(event);
}

void AppLaunchArtwork::hideEvent(QHideEvent* event) {
    frame_.reset();
    QWidget::hideEvent(event);
}

void AppLaunchArtwork::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}

void AppLaunchArtwork::schedule() {
    const bool entering = animate_ && clock_.nowMs() - startMs_ < IosStyle::launch::entranceMs;
    frame_ = timers_.start(entering ? IosStyle::gate::frameMs : IosActivityIndicator::stepMs,
                           [this] { tick(); });
}

AppLaunchArtwork::Placement AppLaunchArtwork::placement() const {
    using namespace IosStyle::launch;
    const QFontMetrics nameMetrics(IosStyle::font(name));
    const QFontMetrics taglineMetrics(IosStyle::font(IosStyle::launch::tagline));
    const QString taglineText = this->tagline();
    Placement p;
    p.nameHeight = nameMetrics.height();
    p.taglineHeight = taglineText.isEmpty() ? 0 : taglineMetrics.height();
    const int blockHeight = p.nameHeight + (taglineText.isEmpty() ? 0 : nameGap + p.taglineHeight) +
                            indicatorGap + indicatorSize;
    p.top = (height() - (iconSize + iconGap + blockHeight)) / 2;
    const int centreX = width() / 2;
    p.indicator =
        QRect(centreX - indicatorSize / 2, p.top + iconSize + iconGap + blockHeight - indicatorSize,
              indicatorSize, indicatorSize);
    const int columnWidth =
        std::max({iconSize, nameMetrics.horizontalAdvance(QStringLiteral("Tavrine")),
                  taglineText.isEmpty() ? 0 : taglineMetrics.horizontalAdvance(taglineText)});
    // The block settles from blockDrop lower; the margin covers antialiased edges.
    p.column = QRect(centreX - columnWidth / 2, p.top, columnWidth,
                     iconSize + iconGap + blockHeight + blockDrop)
                   .adjusted(-2, -2, 2, 2);
    return p;
}

void AppLaunchArtwork::tick() {
    // Only what moves is painted again: the whole column while it enters (up to and including
    // the frame that shows it settled), then the activity indicator alone.
    const Placement p = placement();
    update(paintedProgress_ < 1.0 ? p.column : p.indicator.adjusted(-2, -2, 2, 2));
    schedule();
}

const QPixmap& AppLaunchArtwork::icon() {
    const qreal ratio = devicePixelRatioF();
    if (icon_.isNull() || iconRatio_ != ratio) {
        iconRatio_ = ratio;
        const int side = iconSide(ratio);
        // Taken once: the preloaded icon when it is of this size, else read here. An unfinished
        // preload is waited for; decoding a second copy meanwhile would only take longer.
        QImage scaled;
        IconPreload preload = std::exchange(iconPreload(), IconPreload{});
        if (preload.side == side) {
            preload.scaled.waitForFinished();
            if (preload.scaled.resultCount() > 0) {
                scaled = preload.scaled.result();
            }
        }
        if (scaled.isNull()) {
            scaled = scaledIconSource(side);
        }
        QPixmap result(side, side);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        const qreal radius = IosStyle::launch::iconRadius * ratio;
        clip.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
        painter.setClipPath(clip);
        if (!scaled.isNull()) {
            painter.drawImage(QRect(0, 0, side, side), scaled);
        } else {
            painter.fillRect(result.rect(), IosColors::current().blue);
        }
        painter.end();
        result.setDevicePixelRatio(ratio);
        icon_ = result;
    }
    return icon_;
}

void AppLaunchArtwork::paintEvent(QPaintEvent*) {
    using namespace IosStyle::launch;
    const IosPalette& colours = IosColors::current();
    painted_ = true;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(opacity_);
    painter.fillRect(rect(), colours.background);

    const double v = entranceProgress();
    paintedProgress_ = v;
    const Placement p = placement();
    const QFont nameFont = IosStyle::font(name);
    const QFont taglineFont = IosStyle::font(IosStyle::launch::tagline);
    const QString taglineText = this->tagline();
    const int top = p.top;
    const int centreX = width() / 2;

    // The icon grows from 90 % to full size about its centre.
    painter.save();
    const QPointF iconCentre(centreX, top + iconSize / 2.0);
    const double scale = iconStartScale + (1.0 - iconStartScale) * v;
    painter.translate(iconCentre);
    painter.scale(scale, scale);
    painter.drawPixmap(QRectF(-iconSize / 2.0, -iconSize / 2.0, iconSize, iconSize), icon(),
                       QRectF(QPointF(0, 0), icon().size()));
    painter.restore();

    // The block fades in while it settles down into place.
    painter.save();
    painter.setOpacity(opacity_ * v);
    painter.translate(0, (1.0 - v) * blockDrop);
    int y = top + iconSize + iconGap;
    painter.setFont(nameFont);
    painter.setPen(QColor::fromRgb(colours.dark ? nameDark : nameLight));
    painter.drawText(QRect(0, y, width(), p.nameHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                     QStringLiteral("Tavrine"));
    y += p.nameHeight;
    if (!taglineText.isEmpty()) {
        y += nameGap;
        painter.setFont(taglineFont);
        painter.setPen(QColor::fromRgb(colours.dark ? taglineDark : taglineLight));
        painter.drawText(QRect(0, y, width(), p.taglineHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                         taglineText);
        y += p.taglineHeight;
    }
    y += indicatorGap;

    IosActivityIndicator::paintSpokes(painter, QPointF(centreX, y + indicatorSize / 2.0),
                                      indicatorSize, colours.blue,
                                      IosActivityIndicator::stepAt(clock_.nowMs() - startMs_));
    painter.restore();
}
