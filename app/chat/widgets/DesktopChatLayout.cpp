/*
 * Builds the desktop chat screen as a row of sidebar, divider and detail area, with the chat page
 * at the bottom of the detail area's page stack. Each resize compares the width with a threshold,
 * and a change of side shows or hides the sidebar and divider together and tells the chat page
 * where its topics go. The sidebar paints its own ground and, after a palette change, blends
 * towards the new colour in timed frames. The detail area keeps Tab inside itself, so the focus
 * does not wander into the sidebar.
 */
#include "chat/widgets/DesktopChatLayout.h"

#include "chat/widgets/ChatComposer.h"
#include "chat/widgets/ChatPage.h"
#include "chat/widgets/DesktopChatKeyboard.h"
#include "core/Clock.h"
#include "ui/AppRoutes.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"
#include "ui/Motion.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

namespace desktopStyle = IosStyle::desktopChat;

// Blends each channel on its own, alpha included: t = 0 gives from, t = 1 gives to. A channel
// going from 10 to 20 at t = 0.25 comes to 12.5 and rounds to 13.
QColor mixed(const QColor& from, const QColor& to, double t) {
    const auto channel = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()), channel(from.alpha(), to.alpha()));
}

// The sidebar's ground: the page background, moving to a new palette's over 200 ms.
class Sidebar final : public QWidget {
public:
    // Both ends of the blend start as the same colour, so the first paint is plain whatever
    // progress() says.
    Sidebar(const Clock& clock, TimerSource& timers, QWidget* parent)
        : QWidget(parent)
        , clock_(clock)
        , timers_(timers)
        , from_(IosColors::current().background)
        , to_(from_) {
        setObjectName(QStringLiteral("desktop-chat-sidebar"));
        setFixedWidth(desktopStyle::sidebarWidth);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
    }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::PaletteChange) {
            retarget();
        }
        QWidget::changeEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), shown());
    }

private:
    // The share of the change that has passed: 50 ms into 200 gives 0.25. The clamp keeps a late
    // frame, or a clock set back, from giving a colour beyond either end.
    double progress() const {
        return std::clamp(double(clock_.nowMs() - startedMs_) / desktopStyle::sidebarColourMs, 0.0,
                          1.0);
    }
    QColor shown() const { return mixed(from_, to_, progress()); }

    // A palette event that leaves the background as it was must not restart the blend, hence the
    // early return.
    void retarget() {
        const QColor target = IosColors::current().background;
        if (target == to_) {
            return;
        }
        // Taken before to_ and startedMs_ change, because shown() reads both: a second palette
        // change halfway starts from the colour on screen and does not jump. With animations off
        // both ends are the target, so the blend shows it at once.
        from_ = motion::animationsEnabled() ? shown() : target;
        to_ = target;
        startedMs_ = clock_.nowMs();
        frame();
    }
    // Repaints first and checks for the end afterwards, so the last frame, at full progress, is
    // painted too.
    void frame() {
        update();
        if (progress() >= 1.0) {
            return;
        }
        frame_ = timers_.start(IosStyle::gate::frameMs, [this] {
            // A timer's callback may not destroy its own handle.
            firing_ = std::move(frame_);
            frame();
        });
    }

    const Clock& clock_;
    TimerSource& timers_;
    QColor from_;
    QColor to_;
    qint64 startedMs_ = 0;
    std::unique_ptr<TimerHandle> frame_;
    // Keeps the handle whose callback is running alive until the next one fires; frame() assigns
    // frame_ anew during that callback.
    std::unique_ptr<TimerHandle> firing_;
};

// One pixel between the panes, with a hairline in grey for the palette's appearance.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("desktop-chat-divider"));
        setFixedWidth(desktopStyle::dividerWidth);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor line = QColor::fromRgb(IosColors::current().dark ? desktopStyle::dividerDark
                                                                      : desktopStyle::dividerLight);
        painter.setPen(QPen(line, desktopStyle::dividerThickness));
        // With a width of 1 the line runs at x = 0.5, the middle of the pixel column, so
        // antialiasing does not smear it over one edge.
        const qreal x = width() / 2.0;
        painter.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
};

// The detail area. Tab and Backtab go round inside it: from its last control to its first and
// back, never out into the sidebar.
class DetailArea final : public QWidget {
public:
    explicit DetailArea(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("desktop-chat-content"));
    }

protected:
    // Qt passes a Tab request from the focused child up through its parents, so it is caught here
    // before it reaches the window.
    bool focusNextPrevChild(bool next) override {
        QWidget* current = QApplication::focusWidget();
        if (current == nullptr || !isAncestorOf(current)) {
            return QWidget::focusNextPrevChild(next);
        }
        // The window's focus chain is a ring: walking it from here and skipping what lies
        // outside the area comes back in at the area's other end.
        for (QWidget* candidate = step(current, next); candidate != current;
             candidate = step(candidate, next)) {
            if (isAncestorOf(candidate) && takesTabFocus(candidate)) {
                candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        }
        // The walk came back to its start: no other control takes the focus. Returning true keeps
        // it where it is.
        return true;
    }

private:
    static QWidget* step(QWidget* widget, bool next) {
        return next ? widget->nextInFocusChain() : widget->previousInFocusChain();
    }
    // A widget with a focus proxy is skipped, since setFocus on it would go to the proxy.
    // isVisibleTo leaves out controls inside a hidden parent.
    bool takesTabFocus(const QWidget* widget) const {
        return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
               widget->focusProxy() == nullptr && widget->isEnabled() &&
               widget->isVisibleTo(window());
    }
};

} // namespace

DesktopChatLayout::DesktopChatLayout(ChatPage* page, const Clock& clock, TimerSource& timers,
                                     QWidget* parent)
    : QWidget(parent)
    , page_(page) {
    setObjectName(QStringLiteral("desktop-chat-layout"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The sidebar first: its chat list goes before the page it acts on.
    sidebar_ = new Sidebar(clock, timers, this);
    divider_ = new Divider(this);
    content_ = new DetailArea(this);
    auto* fill = new QVBoxLayout(content_);
    fill->setContentsMargins(0, 0, 0, 0);
    pages_ = new PageStack(page, content_);
    fill->addWidget(pages_);
    row->addWidget(sidebar_);
    row->addWidget(divider_);
    row->addWidget(content_, 1);
    // Hidden to agree with sidebarVisible_, which starts false: showSidebar returns early on an
    // equal value and would not put a mismatch right.
    sidebar_->hide();
    divider_->hide();
    // Owned by this layout as its parent, so the key filter goes when the layout does.
    new DesktopChatKeyboard(this, page->composer()->textField(), page->keyboardParts());
}

void DesktopChatLayout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Called for every resize, but acts just when the threshold is crossed: 950 to 920 changes
    // nothing, 899 hides the sidebar.
    showSidebar(width() >= desktopStyle::sidebarMinWindow);
}

void DesktopChatLayout::showSidebar(bool shown) {
    if (shown == sidebarVisible_) {
        return;
    }
    sidebarVisible_ = shown;
    sidebar_->setVisible(shown);
    divider_->setVisible(shown);
    page_->showTopicsIn(shown ? sidebar_ : nullptr);
    // The panes take their widths now, not after the next round of the event loop.
    layout()->activate();
}
