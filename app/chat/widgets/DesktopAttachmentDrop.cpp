/*
 * Wraps a child widget and hands the local files dropped on it to a callback. An entering drag is
 * examined once and the result kept in dragged_; moves only check that it is there, and a leave or
 * a drop clears it. Whether drops are allowed is asked again at every enter, move and drop,
 * because the callback's answer or the top page can change during a drag. The overlay is shown and
 * hidden only through setHovering, which keeps it in step with hovering_.
 */
#include "chat/widgets/DesktopAttachmentDrop.h"

#include "ui/AppRoutes.h"
#include "ui/IosColors.h"
#include "ui/KitGlyph.h"
#include "ui/KitText.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <utility>

namespace {
constexpr IosStyle::TextStyle dropLabelStyle{16, QFont::Medium};

// The panel inset from the area's edges; every pointer event goes through to the page.
class DropOverlay final : public QWidget {
public:
    explicit DropOverlay(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("attachment-drop-overlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* column = new QVBoxLayout(this);
        column->addStretch(1);
        column->addWidget(new KitGlyph(KitIcons::Glyph::documents, 40, &IosPalette::blue, this), 0,
                          Qt::AlignHCenter);
        auto* label = new ElidedText(QStringLiteral("i18n.attachment_drop_here"), dropLabelStyle,
                                     &IosPalette::label, this);
        column->addWidget(label, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const IosPalette& colours = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int inset = DesktopAttachmentDrop::overlayInset;
        // The pen is 2 wide and reaches 1 beyond its path, so the extra 1 puts the border's outer
        // edge exactly at the inset. With an inset of 10, the path runs at 11 and the border
        // covers 10 to 12.
        const QRectF panel = QRectF(rect()).adjusted(inset + 1, inset + 1, -inset - 1, -inset - 1);
        QColor fill = colours.background;
        // Only the fill is translucent; the border keeps its full colour.
        fill.setAlphaF(DesktopAttachmentDrop::overlayOpacity);
        painter.setBrush(fill);
        painter.setPen(QPen(colours.blue, 2));
        painter.drawRoundedRect(panel, 12, 12);
    }
};
} // namespace

DesktopAttachmentDrop::DesktopAttachmentDrop(std::function<bool()> enabled,
                                             std::function<void(QList<DroppedItem>)> onDrop,
                                             QWidget* child, QWidget* parent)
    : QWidget(parent)
    , enabled_(std::move(enabled))
    , onDrop_(std::move(onDrop))
    , child_(child) {
    setObjectName(QStringLiteral("attachment-drop"));
    setAcceptDrops(true);
    // The wrapper owns the child from here on, so child must not be null. No layout holds it or
    // the overlay; resizeEvent gives both the full area.
    child_->setParent(this);
    overlay_ = new DropOverlay(this);
    // A child that is not hidden explicitly would appear together with its parent.
    overlay_->hide();
}

void DesktopAttachmentDrop::refresh() {
    // For changes that come without a drag event, such as a page opening on top. It only takes the
    // overlay down; showing it is left to an entering drag.
    if (hovering_ && !active()) {
        setHovering(false);
    }
}

bool DesktopAttachmentDrop::active() const {
    // A missing callback counts as disabled.
    if (!enabled_ || !enabled_()) {
        return false;
    }
    PageStack* stack = PageStack::of(const_cast<DesktopAttachmentDrop*>(this));
    if (stack == nullptr) {
        // Outside a page stack no page can cover the area, so the callback alone decides.
        return true;
    }
    const QWidget* top = stack->topShown();
    // A widget is not its own ancestor, so being the top page itself is tested separately. A page
    // shown above this one is neither, and drops are then refused.
    return top != nullptr && (top == this || top->isAncestorOf(this));
}

std::optional<QList<DroppedItem>> DesktopAttachmentDrop::droppedItems(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return std::nullopt;
    }
    QList<DroppedItem> items;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) {
            // All or nothing: one web address among five files refuses the whole drag, so no part
            // of it is dropped silently.
            return std::nullopt;
        }
        const QString path = url.toLocalFile();
        // A link to a file is the file; anything else that is not a plain file counts as a folder.
        items.append(DroppedItem{path, !QFileInfo(path).isFile(), {}});
    }
    // Data can announce addresses and still hold none, so a returned list has at least one item.
    if (items.isEmpty()) {
        return std::nullopt;
    }
    return items;
}

void DesktopAttachmentDrop::setHovering(bool hovering) {
    if (hovering_ == hovering) {
        return;
    }
    hovering_ = hovering;
    overlay_->setVisible(hovering);
    if (hovering) {
        // Puts the overlay above siblings that were added or raised since it was last shown.
        overlay_->raise();
    }
}

void DesktopAttachmentDrop::resizeEvent(QResizeEvent* event) {
    child_->setGeometry(rect());
    overlay_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void DesktopAttachmentDrop::dragEnterEvent(QDragEnterEvent* event) {
    // Each item's kind is looked up on disk: once per drag, not on every move of the pointer.
    dragged_ = active() ? droppedItems(event->mimeData()) : std::nullopt;
    // Empty means either that drops are off or that the data does not suit. Ignoring the event
    // offers the drag to the parent widgets.
    if (!dragged_) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setHovering(true);
}

void DesktopAttachmentDrop::dragMoveEvent(QDragMoveEvent* event) {
    if (!active() || !dragged_) {
        setHovering(false);
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void DesktopAttachmentDrop::dragLeaveEvent(QDragLeaveEvent* event) {
    dragged_.reset();
    setHovering(false);
    QWidget::dragLeaveEvent(event);
}

void DesktopAttachmentDrop::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the overlay is taken down here, before the callback
    // runs.
    setHovering(false);
    // Empties dragged_ however the drop ends, so no later drag can meet these items. The callback
    // gets a list that the widget no longer holds.
    std::optional<QList<DroppedItem>> items = std::exchange(dragged_, std::nullopt);
    if (!active()) {
        items.reset();
    }
    if (!items) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (onDrop_) {
        onDrop_(std::move(*items));
    }
}
