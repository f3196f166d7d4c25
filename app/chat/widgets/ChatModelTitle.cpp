/*
 * Shows the chat's title either as plain elided text or, given a tap action, as a button holding
 * badge, text and chevron. The choice is made once in the constructor; without an action button_
 * stays null and the width cap has no effect. followWidthOf watches another widget's resize events
 * through an event filter and limits the button to a share of that width, at which the text is
 * elided while badge and chevron keep their size.
 */
#include "chat/widgets/ChatModelTitle.h"

#include "provider/widgets/ProviderBadge.h"
#include "ui/KeyboardFocus.h"
#include "ui/KitGlyph.h"
#include "ui/KitText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace {

namespace chatTitleStyle = IosStyle::chatTitle;

// The tap area around the title's row; it takes no more room than the row wants.
class TitleButton final : public KeyboardFocus<QAbstractButton> {
public:
    explicit TitleButton(QWidget* parent)
        : KeyboardFocus(parent) {
        // Maximum makes the wanted width the upper limit while still letting the button shrink,
        // down to the minimum tap size set next.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        setMinimumSize(chatTitleStyle::minTapSize, chatTitleStyle::minTapSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // At rest nothing is painted, so the title looks like plain text; the tint shows while it
        // is pressed or has keyboard focus.
        if (!isDown() && !keyboardFocus()) {
            return;
        }
        const IosPalette& colours = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(IosColors::compositeOver(colours.label, 0.08, colours.surface));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

} // namespace

ChatModelTitle::ChatModelTitle(const QString& title, std::function<void()> onTap,
                               const std::optional<QString>& providerName,
                               const std::optional<QString>& presetId, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("chat-model-title"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (!onTap) {
        title_ = new ElidedText(title, chatTitleStyle::title, &IosPalette::label, this);
        outer->addWidget(title_);
        return;
    }
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    button_ = new TitleButton(this);
    button_->setAccessibleName(title);
    connect(button_, &QAbstractButton::clicked, this, [action = std::move(onTap)] {
        // The call runs on a local copy, since the action may delete this title, and with it the
        // connection and the lambda that holds the original.
        auto copy = action;
        copy();
    });
    auto* row = new QHBoxLayout(button_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (providerName) {
        badge_ = new ProviderBadge(*providerName, presetId, chatTitleStyle::badgeSize, button_);
        row->addWidget(badge_, 0, Qt::AlignVCenter);
        row->addSpacing(chatTitleStyle::badgeGap);
    }
    title_ = new ElidedText(title, chatTitleStyle::title, &IosPalette::label, button_);
    // The only part that gives way when the row is too narrow.
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(title_, 1, Qt::AlignVCenter);
    row->addSpacing(chatTitleStyle::chevronGap);
    chevron_ = new KitGlyph(KitIcons::Glyph::chevronDown, chatTitleStyle::chevronSize,
                            &IosPalette::secondary, button_);
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
    outer->addWidget(button_);
}

// Follows one page at a time, so the filter leaves the former page first. The cap is applied at
// once because a page that already has its size may send no resize event. Null ends the following
// and keeps the last cap. The pointer clears itself if the page is destroyed.
void ChatModelTitle::followWidthOf(QWidget* page) {
    if (page_) {
        page_->removeEventFilter(this);
    }
    page_ = page;
    if (page != nullptr) {
        page->installEventFilter(this);
        capTo(page->width());
    }
}

bool ChatModelTitle::eventFilter(QObject* watched, QEvent* event) {
    if (watched == page_ && event->type() == QEvent::Resize) {
        capTo(page_->width());
    }
    // The event is passed on and not consumed, so the page still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void ChatModelTitle::capTo(int pageWidth) {
    if (button_ != nullptr) {
        // At the ratio of 62 %, a page 390 wide allows 241 after cutting the fraction. On a very
        // narrow page the minimum tap size wins, which keeps the maximum from falling below the
        // button's minimum.
        button_->setMaximumWidth(
            qMax(chatTitleStyle::minTapSize, int(pageWidth * chatTitleStyle::maxWidthRatio)));
    }
}
