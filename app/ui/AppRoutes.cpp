/*
 * Runs page navigation and modal popups without blocking the caller. A close request climbs the
 * parent chain until a presentation host accepts it; that host takes its content off the screen,
 * restores focus and then calls the opener's callback. The page stack keeps its pages in a list
 * with the newest last, above an optional root. Overlays share one closing path that lets only the
 * first request through, and callbacks come last so that they can open something new.
 */
#include "ui/AppRoutes.h"

#include "i18n/I18n.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <utility>

bool appRoutes::closeWith(QWidget* from, std::any result) {
    for (QWidget* widget = from; widget != nullptr; widget = widget->parentWidget()) {
        if (auto* host = dynamic_cast<PresentationHost*>(widget)) {
            // A host may refuse, as a page stack does for content in its root, and the search then
            // goes on outward. The result is passed as a copy so that it is still there for the
            // next host.
            if (host->finishFrom(from, result)) {
                return true;
            }
        }
    }
    return false;
}

// ---- PageStack ----------------------------------------------------------------------------

PageStack::PageStack(QWidget* root, QWidget* parent)
    : QWidget(parent)
    , root_(root) {
    setObjectName(QStringLiteral("page-stack"));
    if (root_ != nullptr) {
        root_->setParent(this);
        root_->show();
    }
}

PageStack::~PageStack() = default;

void PageStack::pushPage(QWidget* page, std::function<void(std::any)> onResult) {
    // The entry keeps both pointers: page is what the caller built, while shown is what gets
    // sized, hidden and deleted. Off the desktop they are the same widget.
    QWidget* shown = platform::isDesktopApp() ? new DesktopDetailFrame(page, this) : page;
    shown->setParent(this);
    entries_.push_back({page, shown, std::move(onResult)});
    layoutPages();
    // Only the top page shows; the ones below keep their state.
    for (std::size_t i = 0; i + 1 < entries_.size(); ++i) {
        entries_[i].shown->hide();
    }
    if (root_ != nullptr) {
        root_->hide();
    }
    shown->show();
    shown->raise();
    page->setFocus();
}

void PageStack::pop(std::any result) {
    // With no page above the root there is nothing to close, and the result is dropped.
    if (!entries_.empty()) {
        closeAt(entries_.size() - 1, std::move(result));
    }
}

void PageStack::popToRoot() {
    // With no page above the root the focus stays where it is, in the root or beside the stack.
    if (entries_.empty()) {
        return;
    }
    // Emptying entries_ before any callback runs means that a page pushed by a callback starts a
    // fresh list and is not caught up in this loop.
    std::vector<Entry> closed = std::exchange(entries_, {});
    for (Entry& entry : closed) {
        entry.shown->hide();
        entry.shown->deleteLater();
    }
    if (root_ != nullptr) {
        root_->show();
        root_->setFocus();
    }
    for (auto entry = closed.rbegin(); entry != closed.rend(); ++entry) {
        if (entry->onResult) {
            entry->onResult(std::any());
        }
    }
}

// The index must be that of an existing entry. With pages A, B and C, closing index 1 removes C
// and then B, shows A again and calls only B's callback. That callback is moved out first because
// pop_back destroys its entry, and it runs last so that it may push another page.
void PageStack::closeAt(std::size_t index, std::any result) {
    // Pages above the closed one go with it, without results.
    const std::function<void(std::any)> onResult = std::move(entries_[index].onResult);
    while (entries_.size() > index) {
        QWidget* shown = entries_.back().shown;
        entries_.pop_back();
        shown->hide();
        shown->deleteLater();
    }
    QWidget* below = entries_.empty() ? root_ : entries_.back().shown;
    if (below != nullptr) {
        below->show();
        below->setFocus();
    }
    if (onResult) {
        onResult(std::move(result));
    }
}

QWidget* PageStack::topPage() const {
    return entries_.empty() ? root_ : entries_.back().page;
}

QWidget* PageStack::topShown() const {
    return entries_.empty() ? root_ : entries_.back().shown;
}

PageStack* PageStack::of(QWidget* widget) {
    for (; widget != nullptr; widget = widget->parentWidget()) {
        if (auto* stack = qobject_cast<PageStack*>(widget)) {
            return stack;
        }
    }
    return nullptr;
}

bool PageStack::finishFrom(QWidget* content, std::any result) {
    // Searches from the top down. The test reads i before lowering it, so three entries are
    // visited as 2, 1, 0 and the unsigned index never wraps inside the loop.
    for (std::size_t i = entries_.size(); i-- > 0;) {
        const QWidget* shown = entries_[i].shown;
        if (content == shown || shown->isAncestorOf(content)) {
            closeAt(i, std::move(result));
            return true;
        }
    }
    return false;
}

void PageStack::resizeEvent(QResizeEvent* event) {
    layoutPages();
    QWidget::resizeEvent(event);
}

void PageStack::layoutPages() {
    if (root_ != nullptr) {
        root_->setGeometry(rect());
    }
    // Hidden pages are resized too, so a page uncovered later already fits the stack.
    for (const Entry& entry : entries_) {
        entry.shown->setGeometry(rect());
    }
}

// ---- InWindowOverlay ---------------------------------------------------------------------

InWindowOverlay::InWindowOverlay(QWidget* host, const QString& objectName)
    : QWidget(host)
    , focusBefore_(host->window()->focusWidget()) {
    setObjectName(objectName);
    setAccessibleName(T(QStringLiteral("i18n.dismiss")));
    setAttribute(Qt::WA_DeleteOnClose);
    setGeometry(host->rect());
    host->installEventFilter(this);
}

void InWindowOverlay::present(QWidget* panel) {
    // Must be set before layout and before any mouse press, since the press handler reads the
    // panel's geometry.
    panel_ = panel;
    layoutPanel();
    show();
    raise();
}

void InWindowOverlay::mousePressEvent(QMouseEvent* event) {
    // The panel is a child of the overlay, so its geometry and the event position share the same
    // coordinates.
    if (!panel_->geometry().contains(event->position().toPoint())) {
        dismiss();
    }
    // Accepting the press keeps it from reaching the host underneath.
    event->accept();
}

bool InWindowOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        layoutPanel();
    }
    return QWidget::eventFilter(watched, event);
}

void InWindowOverlay::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        setAccessibleName(T(QStringLiteral("i18n.dismiss")));
    }
    QWidget::changeEvent(event);
}

bool InWindowOverlay::closeOnce() {
    if (finished_) {
        return false;
    }
    // Set before hiding and closing, so a request that arrives during either is turned away.
    // Deletion on close is deferred, which leaves finishWith able to use this object afterwards.
    finished_ = true;
    if (parentWidget() != nullptr) {
        parentWidget()->removeEventFilter(this);
    }
    returnFocus();
    hide();
    close();
    return true;
}

void InWindowOverlay::returnFocus() {
    QWidget* focused = window()->focusWidget();
    // Focus that has already moved outside the overlay is left where it is.
    if (focused == nullptr || (focused != this && !isAncestorOf(focused))) {
        return;
    }
    // Hidden with the focus inside, the overlay would hand it to the next widget in the chain,
    // wherever that lies.
    if (focusBefore_ != nullptr && focusBefore_ != this && !isAncestorOf(focusBefore_) &&
        focusBefore_->isVisible() && focusBefore_->isEnabled()) {
        focusBefore_->setFocus(Qt::OtherFocusReason);
    } else {
        focused->clearFocus();
    }
}

// ---- ModalOverlay -------------------------------------------------------------------------

ModalOverlay::ModalOverlay(QWidget* host, QWidget* content, std::function<void(std::any)> onResult,
                           Placement placement)
    : InWindowOverlay(host, QStringLiteral("app-modal-popup"))
    , content_(content)
    , onResult_(std::move(onResult))
    , placement_(placement) {
    setFocusPolicy(Qt::StrongFocus);
    content_->setParent(this);
    // Called here and not from the base constructor, where the virtual layoutPanel could not yet
    // reach this class. It needs content_ and placement_ to be set.
    present(content_);
    content_->show();
    // Focus goes into the popup so that Escape and Tab stay inside it.
    setFocus();
    // If the next widget in the chain lies outside the overlay, the overlay itself keeps the
    // focus.
    if (QWidget* first = content_->nextInFocusChain(); first != nullptr && isAncestorOf(first)) {
        first->setFocus();
    }
}

// For example, take a maximum width of 560 and a vertical margin of 48. A 700 by 900 wish in a
// 1000 by 800 overlay then gives a centred box of 560 by 752 at (220, 24). As a sheet, a wish 300
// high gives the full width of 1000 at y = 500.
QRect ModalOverlay::contentGeometry(const QSize& overlay, const QSize& wanted, bool centred) {
    using namespace IosStyle::modal;
    if (!centred) {
        const int height = qMin(wanted.height(), overlay.height());
        return {0, overlay.height() - height, overlay.width(), height};
    }
    const int width = qMax(0, std::min({wanted.width(), maxWidth, overlay.width()}));
    // An overlay lower than the margin would give a negative height, so the result stops at zero.
    const int height = qMax(0, qMin(wanted.height(), overlay.height() - verticalMargin));
    return {(overlay.width() - width) / 2, (overlay.height() - height) / 2, width, height};
}

void ModalOverlay::layoutPanel() {
    const bool centred = placement_ == Placement::centred || platform::isDesktopApp();
    QSize wanted = content_->sizeHint().expandedTo(content_->minimumSizeHint());
    if (content_->hasHeightForWidth()) {
        // Wrapped text grows taller as it narrows, so the height is measured at the width a
        // centred box would get. It can only raise the hinted height.
        const int width = std::min({wanted.width(), IosStyle::modal::maxWidth, this->width()});
        wanted.setHeight(qMax(wanted.height(), content_->heightForWidth(width)));
    }
    content_->setGeometry(contentGeometry(size(), wanted, centred));
}

void ModalOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(IosStyle::modal::barrier));
}

void ModalOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    // Other keys that reach the overlay stop here and do not travel on to the page behind it.
    event->accept();
}

bool ModalOverlay::finishFrom(QWidget* content, std::any result) {
    if (content != this && !isAncestorOf(content)) {
        return false;
    }
    finish(std::move(result));
    return true;
}

void ModalOverlay::dismiss() {
    // The empty value reaches a typed callback as no result.
    finish({});
}

void ModalOverlay::finish(std::any result) {
    finishWith(onResult_, std::move(result));
}
