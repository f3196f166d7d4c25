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
        const QRectF panel = QRectF(rect()).adjusted(inset + 1, inset + 1, -inset - 1, -inset - 1);
        QColor fill = colours.background;
        fill.setAlphaF(DesktopAttachmentDrop::overlayOpacity);
        painter.setBrush(fill);
        painter.setPen(QPen(colours.blue, 2));
        painter.drawRoundedRect(panel, 12, 12);
    }
};
} // namespace

DesktopAttachmentDrop::DesktopAttachmentDrop(bool enabled,
                                             std::function<void(QList<DroppedItem>)> onDrop,
                                             QWidget* child, QWidget* parent)
    : QWidget(parent)
    , enabled_(enabled)
    , onDrop_(std::move(onDrop))
    , child_(child) {
    setObjectName(QStringLiteral("attachment-drop"));
    setAcceptDrops(true);
    child_->setParent(this);
    overlay_ = new DropOverlay(this);
    overlay_->hide();
}

void DesktopAttachmentDrop::setEnabledDrops(bool enabled) {
    enabled_ = enabled;
    if (!enabled) {
        setHovering(false);
    }
}

bool DesktopAttachmentDrop::active() const {
    if (!enabled_) {
        return false;
    }
    PageStack* stack = PageStack::of(const_cast<DesktopAttachmentDrop*>(this));
    if (stack == nullptr) {
        return true;
    }
    const QWidget* top = stack->topShown();
    return top != nullptr && (top == this || top->isAncestorOf(this));
}

std::optional<QList<DroppedItem>> DesktopAttachmentDrop::droppedItems(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return std::nullopt;
    }
    QList<DroppedItem> items;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) {
            return std::nullopt;
        }
        const QString path = url.toLocalFile();
        // A link to a file is the file; anything else that is not a plain file counts as a folder.
        items.append(DroppedItem{path, !QFileInfo(path).isFile(), {}});
    }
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
        overlay_->raise();
    }
}

void DesktopAttachmentDrop::resizeEvent(QResizeEvent* event) {
    child_->setGeometry(rect());
    overlay_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void DesktopAttachmentDrop::dragEnterEvent(QDragEnterEvent* event) {
    if (!active() || !droppedItems(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setHovering(true);
}

void DesktopAttachmentDrop::dragMoveEvent(QDragMoveEvent* event) {
    if (!active() || !droppedItems(event->mimeData())) {
        setHovering(false);
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void DesktopAttachmentDrop::dragLeaveEvent(QDragLeaveEvent* event) {
    setHovering(false);
    QWidget::dragLeaveEvent(event);
}

void DesktopAttachmentDrop::dropEvent(QDropEvent* event) {
    setHovering(false);
    std::optional<QList<DroppedItem>> items =
        active() ? droppedItems(event->mimeData()) : std::nullopt;
    if (!items) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (onDrop_) {
        onDrop_(std::move(*items));
    }
}
