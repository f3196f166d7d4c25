#include "voice/widgets/VoiceRecordingOverlay.h"

#include "i18n/I18n.h"
#include "platform/SystemAppearance.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"
#include "ui/Motion.h"
#include "ui/TabularDigits.h"
#include "voice/VoiceOverlayGeometry.h"
#include "voice/widgets/SendAreaClipper.h"
#include "voice/widgets/VoiceTargetClipper.h"
#include "voice/widgets/WaveformPainter.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace overlayStyle = IosStyle::voiceOverlay;

namespace {

// A shape kept until its size changes or its clipper says it must be made again.
template <typename Clipper> class VoiceOverlayShape final {
public:
    const QPainterPath& path(const Clipper& clipper, QSizeF size) {
        if (!clipper_ || size != size_ || clipper.shouldReclip(*clipper_)) {
            clipper_ = clipper;
            size_ = size;
            path_ = clipper.clip(size);
        }
        return path_;
    }

private:
    std::optional<Clipper> clipper_;
    QSizeF size_;
    QPainterPath path_;
};

QColor voiceOverlayMix(const QColor& from, const QColor& to, double t) {
    return IosColors::compositeOver(to, t, from);
}

QFont voiceOverlayFont(const IosStyle::TextStyle& text, qreal scale) {
    QFont font = IosStyle::font(text);
    font.setPixelSize(std::max(1, int(std::lround(text.pixelSize * scale))));
    return font;
}

// The widest a line may be at height y inside a circle of the given diameter: the chord there.
qreal voiceOverlayChord(qreal diameter, const QRectF& line) {
    const qreal r = diameter / 2;
    const qreal dy = std::max(std::abs(line.top() - r), std::abs(line.bottom() - r));
    return dy >= r ? 0 : 2 * std::sqrt(r * r - dy * dy) * 0.94;
}

} // namespace

// The wave runs through the bars once per motionMs from the moment the overlay first shows.
struct VoiceRecordingOverlay::Motion {
    qint64 startMs;
    bool animate;
    std::unique_ptr<TimerHandle> frame;
    std::unique_ptr<TimerHandle> firing; // a timer's callback may not destroy its own handle
};

// The bars on the circle's ground. It is opaque, so a new level or phase repaints it alone.
class VoiceRecordingOverlay::Waveform final : public QWidget {
public:
    explicit Waveform(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("voice-overlay-waveform"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void show(const WaveformPainter& painter) {
        if (painter_ && !painter.shouldRepaint(*painter_))
            return;
        painter_ = painter;
        update();
    }
    void repaintAll() { update(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), IosColors::current().surface);
        if (painter_)
            painter_->paint(painter, size());
    }

private:
    std::optional<WaveformPainter> painter_;
};

// The circle in the middle: the action's icon and title, the waveform, the time and the hint,
// scaled down with the circle when the window is small.
class VoiceRecordingOverlay::Circle final : public QWidget {
public:
    Circle(const VoiceRecordingOverlay& overlay, QWidget* parent)
        : QWidget(parent)
        , overlay_(overlay) {
        setObjectName(QStringLiteral("voice-overlay-circle"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Where the waveform goes for the current diameter.
    // Rounded as a whole, so that at full size the canvas is exactly the waveform's.
    QRect waveArea() const {
        const QRectF wave = rows().wave;
        return {int(std::lround(wave.x())), int(std::lround(wave.y())),
                int(std::lround(wave.width())), int(std::lround(wave.height()))};
    }

    // A new time repaints its row alone, inside the ring when it fits there. Ticks that come
    // before the paint add nothing: the paint reads the time then.
    void showTime() {
        if (timeDue_ || !isVisible())
            return;
        timeDue_ = true;
        const QRect row = rows().time.toAlignedRect();
        const qreal centre = width() / 2.0;
        const qreal dy =
            std::max(std::abs(row.top() - centre), std::abs(row.bottom() + 1 - centre));
        const qreal half = std::sqrt(std::max<qreal>(0, ringInside() * ringInside() - dy * dy));
        const QString text = voiceOverlay::elapsedText(overlay_.elapsedMs());
        if (tabularWidth(QFontMetrics(timeFont()), text) + 2 > 2 * half) {
            update(row);
            return;
        }
        const int left = int(std::ceil(centre - half));
        update(left, row.top(), int(std::floor(centre + half)) - left, row.height());
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        timeDue_ = false;
        const IosPalette& colours = IosColors::current();
        const QColor colour = overlay_.colour();
        const Rows at = rows();
        const qreal d = width();
        // Only the parts the repaint reaches: a new time needs no icon tinted again.
        const auto reached = [event](const QRectF& part) {
            return event->region().intersects(part.toAlignedRect());
        };
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect bounds = event->region().boundingRect();
        if (farthestFromCentre(QRectF(bounds)) <= ringInside() * ringInside()) {
            // All of it lies on the circle's ground: no need to stroke the whole ring.
            painter.fillRect(bounds, colours.surface);
        } else {
            const qreal border = overlayStyle::circleBorder * scale();
            painter.setPen(QPen(colour, border));
            painter.setBrush(colours.surface);
            painter.drawEllipse(
                QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2));
        }
        const int icon = std::max(1, int(std::lround(at.icon.height())));
        if (reached(at.icon))
            painter.drawPixmap(QPointF(at.icon.center().x() - icon / 2.0, at.icon.top()),
                               KitIcons::tinted(KitIcons::icon(overlay_.glyph()), icon, colour,
                                                devicePixelRatioF()));
        if (reached(at.title))
            line(painter, at.title, titleFont(), overlay_.title(), colours.label, d);
        if (reached(at.time))
            tabular(painter, at.time, timeFont(), voiceOverlay::elapsedText(overlay_.elapsedMs()),
                    colours.label);
        if (reached(at.hint))
            line(painter, at.hint, hintFont(), overlay_.hint(), overlay_.hintColour(), d);
    }

private:
    struct Rows {
        QRectF icon, title, wave, time, hint;
    };

    qreal scale() const { return width() / qreal(overlayStyle::circleMax); }
    // How far from the centre the ground reaches, a pixel short of the ring's smoothed edge.
    qreal ringInside() const { return width() / 2.0 - overlayStyle::circleBorder * scale() - 1.5; }
    // The square of the distance from the centre to the area's farthest corner.
    qreal farthestFromCentre(const QRectF& area) const {
        const qreal centre = width() / 2.0;
        const qreal dx = std::max(std::abs(area.left() - centre), std::abs(area.right() - centre));
        const qreal dy = std::max(std::abs(area.top() - centre), std::abs(area.bottom() - centre));
        return dx * dx + dy * dy;
    }
    QFont titleFont() const { return voiceOverlayFont(overlayStyle::title, scale()); }
    QFont timeFont() const { return voiceOverlayFont(overlayStyle::time, scale()); }
    QFont hintFont() const { return voiceOverlayFont(overlayStyle::hint, scale()); }

    Rows rows() const {
        const qreal s = scale();
        const qreal d = width();
        const qreal gap = overlayStyle::gap * s;
        const qreal heights[] = {overlayStyle::icon * s, qreal(QFontMetricsF(titleFont()).height()),
                                 voiceOverlay::waveformSize.height() * s,
                                 qreal(QFontMetricsF(timeFont()).height()),
                                 qreal(QFontMetricsF(hintFont()).height())};
        qreal y =
            (d - (heights[0] + heights[1] + heights[2] + heights[3] + heights[4] + 4 * gap)) / 2;
        QRectF placed[5];
        for (int i = 0; i < 5; ++i) {
            const qreal w = i == 2 ? voiceOverlay::waveformSize.width() * s : d;
            placed[i] = QRectF((d - w) / 2, y, w, heights[i]);
            y += heights[i] + gap;
        }
        return {placed[0], placed[1], placed[2], placed[3], placed[4]};
    }

    static void line(QPainter& painter, const QRectF& area, const QFont& font, const QString& text,
                     const QColor& colour, qreal diameter) {
        const QString cut =
            QFontMetricsF(font).elidedText(text, Qt::ElideRight, voiceOverlayChord(diameter, area));
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, cut);
    }

    static int tabularWidth(const QFontMetrics& metrics, const QString& text) {
        int total = 0;
        tabularDigits::layOut(
            text, metrics, tabularDigits::cell(metrics),
            [&total](int x, const QString&, int advance) { total = x + advance; });
        return total;
    }

    // The time in tabular figures, centred on its row.
    static void tabular(QPainter& painter, const QRectF& area, const QFont& font,
                        const QString& text, const QColor& colour) {
        const QFontMetrics metrics(font);
        const int cell = tabularDigits::cell(metrics);
        const int total = tabularWidth(metrics, text);
        painter.setFont(font);
        painter.setPen(colour);
        const qreal left = area.center().x() - total / 2.0;
        const qreal baseline =
            area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
        tabularDigits::layOut(text, metrics, cell, [&](int x, const QString& part, int advance) {
            painter.drawText(
                QPointF(left + x + tabularDigits::inset(part, advance, metrics), baseline), part);
        });
    }

    const VoiceRecordingOverlay& overlay_;
    bool timeDue_ = false; // a repaint of the time row is asked for and has not come yet
};

// The bottom band: the arched send area and the two release targets above it.
class VoiceRecordingOverlay::Band final : public QWidget {
public:
    Band(const VoiceRecordingOverlay& overlay, QWidget* parent)
        : QWidget(parent)
        , overlay_(overlay) {
        setObjectName(QStringLiteral("voice-overlay-band"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // The boxes of the targets and of the send area in the band.
    QRectF targetBox(bool right) const {
        const qreal scale = height() / qreal(overlayStyle::bandHeight + overlayStyle::bottomInset);
        const qreal w = std::max(0.0, width() / 2.0 - overlayStyle::targetInset);
        return {right ? width() / 2.0 : qreal(overlayStyle::targetInset), 0, w,
                overlayStyle::targetHeight * scale};
    }
    QRectF sendBox() const {
        const qreal scale = height() / qreal(overlayStyle::bandHeight + overlayStyle::bottomInset);
        const qreal h = (overlayStyle::sendAreaHeight + overlayStyle::bottomInset) * scale;
        return {0, height() - h, qreal(width()), h};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const IosPalette& colours = IosColors::current();
        const bool contrast = platform::systemAppearance().highContrast();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);

        const QRectF send = sendBox();
        QColor sendFill(Qt::white);
        sendFill.setAlphaF(overlayStyle::sendAreaDim +
                           (overlayStyle::sendAreaBright - overlayStyle::sendAreaDim) *
                               overlay_.sendActive());
        // An antialiased path costs its whole area, and only the arch is curved: the path ends
        // on the first whole row below it, and the rest is a plain rectangle.
        const double archEnd = std::min(
            send.bottom(), std::ceil(send.top() + voiceOverlay::sendArchBase(send.size())));
        painter.save();
        painter.translate(send.topLeft());
        painter.fillPath(sendShape_.path(SendAreaClipper(archEnd - send.top()), send.size()),
                         sendFill);
        painter.restore();
        painter.fillRect(QRectF(send.left(), archEnd, send.width(), send.bottom() - archEnd),
                         sendFill);

        target(painter, voiceOverlay::cancelColour(colours.dark),
               QStringLiteral("i18n.slide_left_to_cancel"), false, overlay_.cancelActive());
        target(painter, voiceOverlay::reviewColour(colours.dark, contrast),
               QStringLiteral("i18n.slide_right_to_transcribe"), true, overlay_.reviewActive());
    }

private:
    // One release target: its outline filled with faint white, the colour over it as far as
    // it is active, and its label tilted outwards near the bottom.
    void target(QPainter& painter, const QColor& colour, const QString& labelKey, bool mirrored,
                double active) {
        const QRectF box = targetBox(mirrored);
        if (box.isEmpty())
            return;
        painter.save();
        painter.translate(box.topLeft());
        const QPainterPath& outline =
            (mirrored ? rightShape_ : leftShape_).path(VoiceTargetClipper(mirrored), box.size());
        // Only what shows is filled: a large outline costs its area each time.
        if (active < 1) {
            QColor faint(Qt::white);
            faint.setAlphaF(overlayStyle::faintWhite * (1 - active));
            painter.fillPath(outline, faint);
        }
        if (active > 0) {
            QColor fill = colour;
            fill.setAlphaF(active);
            painter.fillPath(outline, fill);
        }

        const QFont font = voiceOverlayFont(overlayStyle::targetLabel,
                                            box.height() / qreal(overlayStyle::targetHeight));
        const qreal x = (mirrored ? 0.58 : 0.42) * box.width();
        painter.translate(x, 0.56 * box.height());
        painter.rotate((mirrored ? overlayStyle::labelTilt : -overlayStyle::labelTilt) * 180 /
                       std::numbers::pi);
        const qreal room = 0.8 * box.width();
        painter.setFont(font);
        painter.setPen(voiceOverlayMix(colour, Qt::white, active));
        const QString text = QFontMetricsF(font).elidedText(T(labelKey), Qt::ElideRight, room);
        painter.drawText(QRectF(-room / 2, -box.height() / 2, room, box.height()),
                         Qt::AlignCenter | Qt::TextSingleLine, text);
        painter.restore();
    }

    const VoiceRecordingOverlay& overlay_;
    VoiceOverlayShape<SendAreaClipper> sendShape_;
    VoiceOverlayShape<VoiceTargetClipper> leftShape_;
    VoiceOverlayShape<VoiceTargetClipper> rightShape_;
};

namespace {

KitIcons::Glyph voiceOverlayGlyph(VoiceReleaseAction action) {
    switch (action) {
    case VoiceReleaseAction::send:
        return KitIcons::Glyph::microphone;
    case VoiceReleaseAction::cancel:
        return KitIcons::Glyph::close;
    case VoiceReleaseAction::review:
        return KitIcons::Glyph::textAlign;
    }
    return KitIcons::Glyph::microphone;
}

} // namespace

VoiceRecordingOverlay::VoiceRecordingOverlay(const VoiceOverlayValues& values, QWidget* window,
                                             Clock& clock, TimerSource& timers)
    : QWidget(window)
    , values_(values)
    , clock_(clock)
    , timers_(timers)
    , action_(values.action())
    , circle_(new Circle(*this, this))
    , waveform_(new Waveform(circle_))
    , band_(new Band(*this, this)) {
    setObjectName(QStringLiteral("voice-recording-overlay"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);
    // It paints every pixel, so the page below is never painted again while it shows.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (window != nullptr) {
        window->installEventFilter(this);
        setGeometry(window->rect());
    }
    raise();
    connect(&values_, &VoiceOverlayValues::levelChanged, this, [this] { levelChanged(); });
    connect(&values_, &VoiceOverlayValues::elapsedMsChanged, circle_,
            [this] { circle_->showTime(); });
    connect(&values_, &VoiceOverlayValues::actionChanged, this, [this] { startChange(); });
    placeParts();
    refreshWaveform();
}

VoiceRecordingOverlay::~VoiceRecordingOverlay() = default;

VoiceRecordingOverlay::Look VoiceRecordingOverlay::look() const {
    const IosPalette& colours = IosColors::current();
    const Look target{voiceOverlay::actionColour(action_, colours.blue, colours.dark,
                                                 platform::systemAppearance().highContrast()),
                      double(action_ == VoiceReleaseAction::cancel),
                      double(action_ == VoiceReleaseAction::review),
                      double(action_ == VoiceReleaseAction::send)};
    if (change_ == nullptr)
        return target;
    const double t =
        motion::easeOutCubic(double(clock_.nowMs() - change_->startMs) / voiceOverlay::changeMs);
    const Look& from = change_->from;
    const auto toward = [t](double a, double b) { return a + (b - a) * t; };
    return {voiceOverlayMix(from.colour, target.colour, t), toward(from.cancel, target.cancel),
            toward(from.review, target.review), toward(from.send, target.send)};
}

bool VoiceRecordingOverlay::changing() const {
    return change_ != nullptr && clock_.nowMs() - change_->startMs < voiceOverlay::changeMs;
}

QColor VoiceRecordingOverlay::colour() const {
    return look().colour;
}

KitIcons::Glyph VoiceRecordingOverlay::glyph() const {
    return voiceOverlayGlyph(action_);
}

QString VoiceRecordingOverlay::title() const {
    return T(QString::fromLatin1(voiceOverlay::actionTexts(action_).titleKey));
}

QString VoiceRecordingOverlay::hint() const {
    return T(QString::fromLatin1(voiceOverlay::actionTexts(action_).hintKey));
}

QColor VoiceRecordingOverlay::hintColour() const {
    return voiceOverlay::actionTexts(action_).hintInActionColour ? colour()
                                                                 : IosColors::current().secondary;
}

double VoiceRecordingOverlay::cancelActive() const {
    return look().cancel;
}

double VoiceRecordingOverlay::reviewActive() const {
    return look().review;
}

double VoiceRecordingOverlay::sendActive() const {
    return look().send;
}

double VoiceRecordingOverlay::motionProgress() const {
    if (motion_ == nullptr || !motion_->animate)
        return 0;
    return double((clock_.nowMs() - motion_->startMs) % voiceOverlay::motionMs) /
           voiceOverlay::motionMs;
}

void VoiceRecordingOverlay::startChange() {
    if (values_.action() == action_)
        return;
    // The new look starts from wherever the last change had got to.
    const Look from = look();
    action_ = values_.action();
    if (motion::animationsEnabled() && isVisible()) {
        change_ = std::make_unique<Change>(Change{clock_.nowMs(), from});
        if (motion_ != nullptr && motion_->frame == nullptr)
            scheduleTick();
    } else {
        change_.reset();
    }
    circle_->update();
    band_->update();
    refreshWaveform();
}

void VoiceRecordingOverlay::levelChanged() {
    // While the wave runs, its next frame takes the new level: reports come far more often than
    // frames, and each frame reads the clock once.
    if (motion_ != nullptr && motion_->frame != nullptr)
        return;
    refreshWaveform();
}

void VoiceRecordingOverlay::refreshWaveform() {
    waveform_->show(WaveformPainter(motionProgress(), values_.level(), colour()));
}

void VoiceRecordingOverlay::tick() {
    refreshWaveform();
    if (change_ != nullptr) {
        circle_->update();
        band_->update();
        if (!changing())
            change_.reset();
    }
    if (motion_->animate || change_ != nullptr)
        scheduleTick();
}

void VoiceRecordingOverlay::scheduleTick() {
    motion_->frame = timers_.start(IosStyle::gate::frameMs, [this] {
        motion_->firing = std::move(motion_->frame);
        tick();
    });
}

void VoiceRecordingOverlay::placeParts() {
    const int w = width();
    const int h = height();
    // On a window too low for the whole band the band takes half of it, so the circle keeps room.
    const int bandHeight = std::min(overlayStyle::bandHeight + overlayStyle::bottomInset, h / 2);
    band_->setGeometry(0, h - bandHeight, w, bandHeight);
    const int above = h - bandHeight;
    const int diameter = std::min({overlayStyle::circleMax, w - 2 * overlayStyle::circleMargin,
                                   above - 2 * overlayStyle::circleMargin});
    circle_->setVisible(diameter > 0);
    if (diameter > 0) {
        circle_->setGeometry((w - diameter) / 2, (above - diameter) / 2, diameter, diameter);
        waveform_->setGeometry(circle_->waveArea());
    }
}

void VoiceRecordingOverlay::capture() {
    QWidget* window = parentWidget();
    if (window == nullptr || window->width() <= 0 || window->height() <= 0) {
        backdrop_ = QImage();
        return;
    }
    const qreal ratio = devicePixelRatioF();
    QImage shot(window->size() * ratio, QImage::Format_RGB32);
    shot.setDevicePixelRatio(ratio);
    // A window paints its whole background first unless it leaves that to what it holds.
    if (window->testAttribute(Qt::WA_OpaquePaintEvent) ||
        window->testAttribute(Qt::WA_NoSystemBackground))
        shot.fill(IosColors::current().background);
    {
        // The window and what lies in it, this overlay left out. The children are drawn as the
        // window draws them, over its background: each filling a background of its own again
        // would cost a window's area apiece.
        QPainter painter(&shot);
        window->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        for (QObject* child : window->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (widget != nullptr && widget != this && widget->isVisible() && !widget->isWindow())
                widget->render(&painter, widget->pos(), QRegion(), QWidget::DrawChildren);
        }
    }
    // Shrinking with smoothing averages each block: a cheap blur. It is kept small and dimmed
    // small; painting grows it back smoothly, so no full-size copy of the window is made.
    const QSize small(std::max(1, int(shot.width() * overlayStyle::blurScale)),
                      std::max(1, int(shot.height() * overlayStyle::blurScale)));
    backdrop_ = shot.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    backdrop_.setDevicePixelRatio(1); // drawn into the overlay's rectangle, not at a ratio
    QPainter dim(&backdrop_);
    dim.fillRect(backdrop_.rect(), dimColour());
}

QColor VoiceRecordingOverlay::dimColour() {
    QColor dim(Qt::black);
    dim.setAlphaF(IosColors::current().dark ? overlayStyle::dimDark : overlayStyle::dimLight);
    return dim;
}

bool VoiceRecordingOverlay::event(QEvent* event) {
    switch (event->type()) {
    // Presses, the wheel and touches stop here, so nothing below reacts; the press that
    // started the recording keeps its implicit grab and never comes this way.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::ContextMenu:
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

bool VoiceRecordingOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void VoiceRecordingOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (backdrop_.isNull()) {
        painter.fillRect(rect(), IosColors::current().background);
        painter.fillRect(rect(), dimColour());
        return;
    }
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), backdrop_);
}

void VoiceRecordingOverlay::showEvent(QShowEvent* event) {
    capture();
    if (motion_ == nullptr)
        motion_ =
            std::make_unique<Motion>(Motion{clock_.nowMs(), motion::animationsEnabled(), {}, {}});
    if (motion_->frame == nullptr && (motion_->animate || change_ != nullptr))
        scheduleTick();
    QWidget::showEvent(event);
}

void VoiceRecordingOverlay::hideEvent(QHideEvent* event) {
    if (motion_ != nullptr)
        motion_->frame.reset();
    change_.reset();
    QWidget::hideEvent(event);
}

void VoiceRecordingOverlay::resizeEvent(QResizeEvent* event) {
    placeParts();
    if (isVisible())
        capture();
    QWidget::resizeEvent(event);
}

void VoiceRecordingOverlay::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange) {
        // The new look shows at once; the window below is taken again in its new colours.
        change_.reset();
        if (event->type() == QEvent::PaletteChange && isVisible())
            capture();
        placeParts();
        update();
        waveform_->repaintAll();
        refreshWaveform();
    }
    QWidget::changeEvent(event);
}
