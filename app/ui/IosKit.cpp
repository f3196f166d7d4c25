/*
 * Implements the building blocks of the app's pages: sections of rows, buttons, chat bubbles, app
 * bars and the frame that centres a page on a wide window. The widgets paint themselves from the
 * current palette at paint time, so a new skin needs a repaint and no rebuilding. Sections own a
 * rounded box, and rows find that box through their parent to clip their highlights to it. Tap
 * handlers are run from a copy, because they may destroy the widget that calls them. Texts that
 * must follow the language are kept as keys and translated again in changeEvent().
 */
#include "ui/IosKit.h"

#include "core/Platform.h"
#include "i18n/I18n.h"
#include "ui/KitIcons.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The rounded box that holds a section's rows, with hairlines between them.
class SectionBox final : public QWidget {
public:
    explicit SectionBox(QWidget* parent)
        : QWidget(parent) {
        // clipToRoundedBox() recognises the box by this name; the two strings must stay equal, or
        // row highlights would spill over the rounded corners.
        setObjectName(QStringLiteral("ios-section-box"));
    }

protected:
    // Runs before the rows paint, so they lie on top of the surface and the hairlines.
    void paintEvent(QPaintEvent*) override {
        const IosPalette& colours = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.surface);
        painter.drawRoundedRect(QRectF(rect()), IosStyle::section::radius,
                                IosStyle::section::radius);
        // A hairline above every row but the first, indented past the leading icons.
        const auto* column = layout();
        if (column == nullptr) {
            return;
        }
        painter.setPen(QPen(colours.separator, IosStyle::section::separatorThickness));
        bool first = true;
        for (int i = 0; i < column->count(); ++i) {
            QWidget* child = column->itemAt(i)->widget();
            // Spacers have no widget, and hidden rows are passed over without clearing first, so
            // the topmost row shown has no line above it.
            if (child == nullptr || child->isHidden()) {
                continue;
            }
            if (!first) {
                // Half the thickness down keeps the stroke inside the row's top edge, where the
                // fill of a highlighted row covers it.
                const qreal y = child->geometry().top() + IosStyle::section::separatorThickness / 2;
                painter.drawLine(QPointF(IosStyle::section::separatorIndent, y),
                                 QPointF(width(), y));
            }
            first = false;
        }
    }
};

// Clips a painter to the rounded box that holds the widget, so highlights keep its corners.
void clipToRoundedBox(QPainter& painter, QWidget* self, qreal radius) {
    // A widget that is not a direct child of a section box is left unclipped and keeps square
    // corners.
    QWidget* box = self->parentWidget();
    if (box == nullptr || box->objectName() != QLatin1String("ios-section-box")) {
        return;
    }
    QPainterPath path;
    // The painter works in the row's coordinates, so the box is shifted back by the row's
    // position: for a row 44 pixels down, the clip path starts at y = -44.
    const QPoint offset = self->mapTo(box, QPoint(0, 0));
    path.addRoundedRect(QRectF(box->rect()).translated(-offset), radius, radius);
    painter.setClipPath(path);
}

} // namespace

// The role is a pointer to a palette member, resolved at each call, so callers hold a role and not
// a colour that could go stale. Call it from widget's paint event.
void fillWithRole(QWidget* widget, PaletteRole role) {
    QPainter painter(widget);
    painter.fillRect(widget->rect(), IosColors::current().*role);
}

// ---- IosSurface ---------------------------------------------------------------------------

IosSurface::IosSurface(PaletteRole role, int radius, QWidget* parent)
    : QWidget(parent)
    , role_(role)
    , radius_(radius) {}

void IosSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(IosColors::current().*role_);
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

// ---- IosSection ---------------------------------------------------------------------------

IosSection::IosSection(const QString& header, const QString& footer, QWidget* parent)
    : QWidget(parent)
    , outer_(new QVBoxLayout(this))
    , box_(new SectionBox(this))
    , boxLayout_(new QVBoxLayout(box_)) {
    using namespace IosStyle::section;
    // The space above belongs to the section itself, so stacked sections are set apart without
    // spacing from their page.
    outer_->setContentsMargins(0, spacingAbove, 0, 0);
    outer_->setSpacing(0);
    boxLayout_->setContentsMargins(0, 0, 0, 0);
    boxLayout_->setSpacing(0);
    if (!header.isEmpty()) {
        headerText_ = new WrappedText(header, IosStyle::section::header, &IosPalette::secondary, 0,
                                      true, this);
        headerText_->setContentsMargins(textInset, 0, textInset, headerGap);
        outer_->addWidget(headerText_);
    }
    outer_->addWidget(box_);
    if (!footer.isEmpty()) {
        footerText_ = new WrappedText(footer, IosStyle::section::footer, &IosPalette::secondary,
                                      footerLineHeight, false, this);
        footerText_->setContentsMargins(textInset, footerGap, textInset, 0);
        outer_->addWidget(footerText_);
    }
    // An empty section still shows its rounded box.
    box_->setMinimumHeight(2 * radius);
}

// Takes over widget and shows it in place of the text header, which stays hidden even when null is
// passed later to remove the widget. Do not pass the widget already in place: it would be
// scheduled for deletion and then inserted again.
void IosSection::setHeaderWidget(QWidget* widget) {
    if (headerWidget_ != nullptr) {
        // Deferred, so a header may be replaced from within its own event handler.
        headerWidget_->deleteLater();
    }
    headerWidget_ = widget;
    if (headerText_ != nullptr) {
        headerText_->hide();
    }
    if (widget != nullptr) {
        widget->setParent(this);
        outer_->insertWidget(0, widget);
    }
}

void IosSection::addChild(QWidget* child) {
    child->setParent(box_);
    boxLayout_->addWidget(child);
    // The rows now give the box its height, so the minimum for an empty box no longer applies.
    box_->setMinimumHeight(0);
}

// ---- IosRow -------------------------------------------------------------------------------

IosRow::IosRow(IosRowOptions options, QWidget* parent)
    : KeyboardFocus(parent)
    , onTap_(std::move(options.onTap))
    , title_(new ElidedText(options.title, IosStyle::row::title, &IosPalette::label))
    , chevron_(options.chevron) {
    using namespace IosStyle::row;
    setMinimumHeight(minHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setAttribute(Qt::WA_Hover);
    // Test the member here: options.onTap was moved from in the initialiser list. Without an
    // action the row takes no focus and shows no highlight.
    if (onTap_) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    setAccessibleName(title_->text());

    auto* line = new QHBoxLayout(this);
    // The chevron is painted, not laid out, so the right margin keeps its place free; paintEvent()
    // relies on the same sizes.
    line->setContentsMargins(horizontalPadding, verticalPadding,
                             horizontalPadding + (chevron_ ? chevronSize + trailingGap : 0),
                             verticalPadding);
    line->setSpacing(0);
    if (options.leading != nullptr) {
        // A slot of fixed size makes titles line up down a section, whatever the size of their
        // icons.
        auto* slot = new QWidget(this);
        slot->setFixedSize(leadingBox, leadingBox);
        auto* center = new QHBoxLayout(slot);
        center->setContentsMargins(0, 0, 0, 0);
        center->addWidget(options.leading, 0, Qt::AlignCenter);
        line->addWidget(slot, 0, Qt::AlignVCenter);
        line->addSpacing(leadingGap);
    }
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    // This stretch and the one after the subtitle share the spare height, which centres the texts
    // vertically.
    texts->addStretch();
    title_->setParent(this);
    texts->addWidget(title_);
    if (!options.subtitle.isEmpty()) {
        subtitle_ =
            new ElidedText(options.subtitle, IosStyle::row::subtitle, &IosPalette::secondary, this);
        texts->addSpacing(subtitleGap);
        texts->addWidget(subtitle_);
    }
    texts->addStretch();
    // The texts take the spare width, which pushes the trailing widget to the right edge.
    line->addLayout(texts, 1);
    if (options.trailing != nullptr) {
        line->addSpacing(trailingGap);
        options.trailing->setParent(this);
        line->addWidget(options.trailing, 0, Qt::AlignVCenter);
    }
}

void IosRow::paintEvent(QPaintEvent*) {
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // hovered_ is also set on rows without an action, so the action is tested here as well.
    if (onTap_ && (pressed_ || hovered_ || keyboardFocus())) {
        painter.save();
        clipToRoundedBox(painter, this, IosStyle::section::radius);
        // A press is stronger than hover or keyboard focus. With a black label on a white surface,
        // hover gives 0.955 * 255 = 243.5, a grey of 244.
        painter.fillRect(rect(), IosColors::compositeOver(colours.label, pressed_ ? 0.10 : 0.045,
                                                          colours.surface));
        // Ends the clip with the highlight, so that it does not apply to the chevron.
        painter.restore();
    }
    if (chevron_) {
        using namespace IosStyle::row;
        const int size = chevronSize;
        // With a padding of 16 and a size of 20, the chevron of a 300 pixel wide row starts at x =
        // 264, within the margin kept free by the constructor.
        const QRect target(width() - horizontalPadding - size, (height() - size) / 2, size, size);
        painter.drawPixmap(target, KitIcons::tinted(KitIcons::icon(KitIcons::Glyph::chevronRight),
                                                    size, colours.secondary, devicePixelRatioF()));
    }
}

// The common end of mouse and keyboard input; the row may be gone when this returns, so callers
// must not touch its members afterwards.
void IosRow::activate() {
    if (onTap_) {
        // The action may close the page that owns this row; copy it first.
        auto action = onTap_;
        action();
    }
}

void IosRow::mousePressEvent(QMouseEvent* event) {
    if (onTap_ && event->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
        // Accepting the press makes Qt send the matching release here too, even if the pointer has
        // moved off the row.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void IosRow::mouseReleaseEvent(QMouseEvent* event) {
    if (pressed_ && event->button() == Qt::LeftButton) {
        // Reset and repaint before activate(), which may destroy the row; after that call only the
        // event is used.
        pressed_ = false;
        update();
        // Releasing outside the row cancels the tap.
        if (rect().contains(event->position().toPoint())) {
            activate();
        }
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void IosRow::keyPressEvent(QKeyEvent* event) {
    // Keys act on the press and leave pressed_ alone. Other keys, and those on a row without an
    // action, go on to the base class.
    if (onTap_ && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                   event->key() == Qt::Key_Enter)) {
        activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

void IosRow::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void IosRow::leaveEvent(QEvent* event) {
    hovered_ = false;
    // Leaving also drops the press, so a release that comes later does not activate the row.
    pressed_ = false;
    update();
    QWidget::leaveEvent(event);
}

void IosRow::changeEvent(QEvent* event) {
    // The title hears of the change only after the row: look the name up from its key.
    if (event->type() == QEvent::LanguageChange) {
        setAccessibleName(T(title_->key()));
    }
    // An inactive row reads in the secondary colour.
    if (event->type() == QEvent::EnabledChange) {
        // The subtitle has the secondary colour already, so the title alone changes.
        title_->setRole(isEnabled() ? &IosPalette::label : &IosPalette::secondary);
    }
    QWidget::changeEvent(event);
}

// ---- IosNavButton -------------------------------------------------------------------------

IosNavButton* iosBackButton(std::function<void()> onBack) {
    // An empty onBack gives a disabled button. It has no parent yet, so the caller owns it until
    // it is placed in a widget.
    return new IosNavButton(KitIcons::icon(KitIcons::Glyph::back), std::move(onBack),
                            QStringLiteral("i18n.back"));
}

IosNavButton::IosNavButton(const QIcon& icon, std::function<void()> onPressed,
                           const QString& tooltip, QWidget* parent)
    : KeyboardFocus(parent)
    , tooltipKey_(tooltip) {
    setIcon(icon);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setMinimumSize(IosStyle::navButton::minSize, IosStyle::navButton::minSize);
    // Has to read onPressed before the connect below moves it into the lambda.
    setEnabled(bool(onPressed));
    if (onPressed) {
        connect(this, &QAbstractButton::clicked, this, [action = std::move(onPressed)] {
            // The action may destroy this button and its connection; a local copy does not depend
            // on either.
            auto copy = action;
            copy();
        });
    }
    // With an empty key the texts are left to the owner, as the text field does for its eye.
    if (!tooltipKey_.isEmpty()) {
        setToolTip(T(tooltipKey_));
        setAccessibleName(T(tooltipKey_));
    }
}

QSize IosNavButton::sizeHint() const {
    return {IosStyle::navButton::minSize, IosStyle::navButton::minSize};
}

void IosNavButton::paintEvent(QPaintEvent*) {
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isEnabled() && (isDown() || underMouse() || keyboardFocus())) {
        painter.setPen(Qt::NoPen);
        // The accent at an alpha of 46 out of 255, about 18 percent, while pressed, and 22, about
        // 9 percent, for hover or focus.
        painter.setBrush(QColor(colours.blue.red(), colours.blue.green(), colours.blue.blue(),
                                isDown() ? 46 : 22));
        // A square centred in the button, 3 pixels clear of its shorter sides: a 44 by 44 button
        // gets a square of 38.
        const qreal side = qMin(width(), height()) - 6;
        painter.drawRoundedRect(QRectF((width() - side) / 2, (height() - side) / 2, side, side), 10,
                                10);
    }
    const int size = IosStyle::navButton::iconSize;
    const QColor colour = isEnabled()
                              ? colours.blue
                              : IosColors::compositeOver(colours.secondary, 0.55, colours.surface);
    painter.drawPixmap(QRect((width() - size) / 2, (height() - size) / 2, size, size),
                       KitIcons::tinted(icon(), size, colour, devicePixelRatioF()));
}

void IosNavButton::changeEvent(QEvent* event) {
    // Without the check, a tooltip set by the owner would be replaced by the translation of an
    // empty key.
    if (event->type() == QEvent::LanguageChange && !tooltipKey_.isEmpty()) {
        setToolTip(T(tooltipKey_));
        setAccessibleName(T(tooltipKey_));
    }
    QAbstractButton::changeEvent(event);
}

// ---- IosPrimaryButton ---------------------------------------------------------------------

IosPrimaryButton::IosPrimaryButton(const QString& label, std::function<void()> onPressed,
                                   QWidget* parent)
    : KeyboardFocus(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(IosStyle::primaryButton::height);
    setFont(IosStyle::font(IosStyle::primaryButton::label));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setLabel(label);
    setEnabled(bool(onPressed));
    if (onPressed) {
        connect(this, &QAbstractButton::clicked, this, [action = std::move(onPressed)] {
            auto copy = action;
            copy();
        });
    }
}

void IosPrimaryButton::setLabel(const QString& label) {
    // Keeps the key beside the translated text so that changeEvent() can translate it again.
    labelKey_ = label;
    setText(T(label));
    setAccessibleName(text());
    update();
}

QSize IosPrimaryButton::sizeHint() const {
    // Asks for 24 pixels on either side of the text, twice what paintEvent() insists on, so a
    // button at its hinted width does not shorten its label.
    return {QFontMetrics(font()).horizontalAdvance(text()) + 48, IosStyle::primaryButton::height};
}

QSize IosPrimaryButton::minimumSizeHint() const {
    // No minimum width, so a narrow layout can squeeze the button; the label is then elided when
    // painted.
    return {0, IosStyle::primaryButton::height};
}

void IosPrimaryButton::paintEvent(QPaintEvent*) {
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The first state that matches sets the fill: disabled, then pressed, then hovered.
    QColor fill = colours.blue;
    QColor ink = colours.onAccent;
    if (!isEnabled()) {
        // The disabled fill: a quiet grey that still stands apart from the page background,
        // the label in the secondary colour.
        fill =
            IosColors::compositeOver(colours.label, colours.dark ? 0.20 : 0.12, colours.background);
        ink = colours.secondary;
    } else if (isDown()) {
        // Feedback darkens the accent in light mode and lightens it in dark mode. In light mode a
        // channel of 200 becomes 0.86 * 200 = 172 when pressed and 0.94 * 200 = 188 under the
        // mouse.
        fill = IosColors::compositeOver(colours.dark ? QColor(Qt::white) : QColor(Qt::black), 0.14,
                                        colours.blue);
    } else if (underMouse()) {
        fill = IosColors::compositeOver(colours.dark ? QColor(Qt::white) : QColor(Qt::black), 0.06,
                                        colours.blue);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const qreal radius = IosStyle::primaryButton::radius;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    if (keyboardFocus() && isEnabled()) {
        // The focus ring lies inside the button, since painting is cut at the widget's edge; its
        // smaller radius follows the outer corner.
        painter.setPen(QPen(IosColors::compositeOver(colours.onAccent, 0.55, colours.blue), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), radius - 2,
                                radius - 2);
    }
    painter.setPen(ink);
    painter.setFont(font());
    // The 24 is the sum of the two 12 pixel insets; change them together, or the elided text will
    // not fit its rectangle.
    painter.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextSingleLine,
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width() - 24));
}

void IosPrimaryButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // Passes the stored key back in, so the key stays the same while the text and accessible
        // name are translated anew.
        setLabel(labelKey_);
    }
    QAbstractButton::changeEvent(event);
}

// ---- IosChatBubble ------------------------------------------------------------------------

IosChatBubble::IosChatBubble(bool isUser, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , isUser_(isUser) {
    using namespace IosStyle::bubble;
    auto* layout = new QVBoxLayout(this);
    // Room for the tail on the speaker's side.
    const int left = paddingH + (isUser_ ? 0 : tailOverhang);
    const int right = paddingH + (isUser_ ? tailOverhang : 0);
    // With a paddingH of 12 and a tailOverhang of 5, a user's bubble has margins of 12 left and 17
    // right, so the child stays centred in the box and not in the widget.
    layout->setContentsMargins(left, paddingV, right, paddingV);
    if (child != nullptr) {
        child->setParent(this);
        layout->addWidget(child);
    }
}

QColor IosChatBubble::colour() const {
    const IosPalette& colours = IosColors::current();
    return isUser_ ? colours.userBubble : colours.assistantBubble;
}

// The widget's area less the strip kept for the tail, which is on the right for the user and on
// the left for the assistant.
QRect IosChatBubble::bubbleRect() const {
    using IosStyle::bubble::tailOverhang;
    return isUser_ ? rect().adjusted(0, 0, -tailOverhang, 0)
                   : rect().adjusted(tailOverhang, 0, 0, 0);
}

void IosChatBubble::paintEvent(QPaintEvent*) {
    using namespace IosStyle::bubble;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour());
    // QRectF::right() is the true edge, whereas QRect::right() lies one pixel short of it and
    // would shift the user's tail.
    const QRectF box = bubbleRect();
    // The tail: a square turned by 45 degrees whose far corner lies tailOverhang beyond the edge.
    const qreal halfDiagonal = tailSquare * M_SQRT2 / 2;
    // With a square of 10, halfDiagonal is about 7.07; for a user's box ending at x = 200 and an
    // overhang of 4, the centre is at 196.93 and the tip at 204.
    const qreal centreX = isUser_ ? box.right() + tailOverhang - halfDiagonal
                                  : box.left() - tailOverhang + halfDiagonal;
    const qreal centreY = box.top() + tailTop + tailSquare / 2.0;
    painter.save();
    painter.translate(centreX, centreY);
    painter.rotate(45);
    painter.drawRect(QRectF(-tailSquare / 2.0, -tailSquare / 2.0, tailSquare, tailSquare));
    // Undoes the shift and turn before the box is drawn; the box then covers the tail's inner part
    // in the same colour.
    painter.restore();
    painter.drawRoundedRect(box, radius, radius);
}

// ---- IosAppBar ----------------------------------------------------------------------------

IosAppBar::IosAppBar(IosAppBarOptions options, QWidget* parent)
    : QWidget(parent)
    , background_(options.backgroundColor) {
    using namespace IosStyle::appBar;
    const bool desktop = platform::isDesktopApp();
    setFixedHeight(desktop ? desktopHeight : phoneHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* line = new QHBoxLayout(this);
    // A leading slot brings its own width, so the title inset applies just when there is none;
    // setLeadingShown() follows the same rule.
    line->setContentsMargins(options.leading != nullptr ? 0 : titleInset, 0, 8, 0);
    line->setSpacing(0);
    if (options.leading != nullptr) {
        leadingSlot_ = new QWidget(this);
        leadingSlot_->setFixedWidth(desktop ? desktopLeadingWidth : phoneLeadingWidth);
        auto* center = new QHBoxLayout(leadingSlot_);
        center->setContentsMargins(0, 0, 0, 0);
        center->addWidget(options.leading, 0, Qt::AlignCenter);
        line->addWidget(leadingSlot_);
    }
    QWidget* title = options.titleWidget;
    // A given title widget wins, and options.title is then ignored.
    if (title == nullptr) {
        titleText_ = new ElidedText(options.title, desktop ? desktopTitle : phoneTitle,
                                    &IosPalette::label, this);
        title = titleText_;
    }
    title->setParent(this);
    // Phones centre the title between equal side slots; desktop starts it at the left.
    if (!desktop) {
        line->addStretch();
    }
    line->addWidget(title, desktop ? 1 : 0, Qt::AlignVCenter);
    line->addStretch(desktop ? 0 : 1);
    for (QWidget* action : options.actions) {
        action->setParent(this);
        line->addWidget(action, 0, Qt::AlignVCenter);
    }
}

void IosAppBar::setLeadingShown(bool shown) {
    if (leadingSlot_ == nullptr) {
        return;
    }
    // Hides the whole slot, not just its content, so its fixed width is freed and the title moves
    // over.
    leadingSlot_->setVisible(shown);
    QMargins margins = layout()->contentsMargins();
    margins.setLeft(shown ? 0 : IosStyle::appBar::titleInset);
    layout()->setContentsMargins(margins);
}

void IosAppBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintGround(painter, rect());
}

// Draws the bar's ground on a band given in the painter's coordinates, not on the bar's own area,
// so that DesktopDetailFrame can continue it across its full width.
void IosAppBar::paintGround(QPainter& painter, const QRect& band) const {
    const IosPalette& colours = IosColors::current();
    painter.fillRect(band, colours.*background_);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal thickness = IosStyle::appBar::borderThickness;
    // Keeps the line inside the band's bottom edge: a band of height 44 from 0 with a thickness of
    // 1 puts it at 43.5.
    const qreal y = band.top() + band.height() - thickness / 2;
    painter.setPen(QPen(colours.separator, thickness));
    painter.drawLine(QPointF(band.left(), y), QPointF(band.left() + band.width(), y));
}

IosAppBar* iosAppBar(IosAppBarOptions options, QWidget* parent) {
    return new IosAppBar(std::move(options), parent);
}

// ---- DesktopDetailFrame -------------------------------------------------------------------

DesktopDetailFrame::DesktopDetailFrame(QWidget* child, QWidget* parent)
    : QWidget(parent)
    , child_(child) {
    setObjectName(QStringLiteral("desktop-detail-frame"));
    if (child_ != nullptr) {
        child_->setParent(this);
        // The child is placed by hand, without a layout, here and again on each resize.
        child_->setGeometry(childGeometry(size()));
    }
}

// Caps the width and centres the child: with a maximum of 700, a frame of 1000 puts it at x = 150,
// while one of 500 is filled from x = 0.
QRect DesktopDetailFrame::childGeometry(const QSize& frame) {
    const int width = qMin(frame.width(), IosStyle::detailFrame::maxWidth);
    return {(frame.width() - width) / 2, 0, width, frame.height()};
}

IosAppBar* DesktopDetailFrame::childAppBar() const {
    // Looked for once, and again only when the bar found went.
    if (child_ != nullptr && (!barLooked_ || (barFound_ && bar_ == nullptr))) {
        barLooked_ = true;
        bar_ = nullptr;
        for (IosAppBar* bar : child_->findChildren<IosAppBar*>()) {
            // Accepts a bar at the child's very top; one further down belongs to some inner part
            // and must not colour the frame.
            if (bar->mapTo(child_, QPoint(0, 0)).y() == 0) {
                bar_ = bar;
                break;
            }
        }
        barFound_ = bar_ != nullptr;
    }
    // Visibility is asked relative to the child, so a hidden bar gives null but stays remembered
    // for when it is shown again.
    return bar_ != nullptr && bar_->isVisibleTo(child_) ? bar_.data() : nullptr;
}

void DesktopDetailFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), IosColors::current().background);
    // Continues the bar's ground and bottom line into the side areas, so the bar seems to span the
    // window although the child is narrower.
    if (const IosAppBar* bar = childAppBar()) {
        bar->paintGround(painter, QRect(0, 0, width(), bar->height()));
    }
}

void DesktopDetailFrame::resizeEvent(QResizeEvent* event) {
    if (child_ != nullptr) {
        child_->setGeometry(childGeometry(size()));
    }
    QWidget::resizeEvent(event);
}

// ---- IosRowGlyph --------------------------------------------------------------------------

IosRowGlyph::IosRowGlyph(KitIcons::Glyph glyph, QWidget* parent)
    : QWidget(parent)
    , glyph_(glyph) {
    // Smaller than the row's leading slot by 8 pixels, which leaves 4 free on each side once
    // centred there.
    const int size = IosStyle::row::leadingBox - 8;
    setFixedSize(size, size);
}

void IosRowGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0,
                       KitIcons::tinted(KitIcons::icon(glyph_), width(), IosColors::current().blue,
                                        devicePixelRatioF()));
}
