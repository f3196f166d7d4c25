/*
 * Builds a fixed-width tile whose icon, name and size are child widgets, while the rounded ground
 * and the picture are painted by the tile itself. The constructor fills in the texts and, for
 * images, asks for a thumbnail: a cached one shows at once, otherwise a coroutine delivers it
 * later. Both ways end in showThumbnail, which keeps the image that paintEvent draws and hides the
 * icon. A left click pushes a preview page. The thumbnails object is held by reference and must
 * outlive the tile and its pending loads.
 */
#include "chat/widgets/AttachmentTile.h"

#include "chat/AttachmentImages.h"
#include "chat/ComposerControls.h"
#include "chat/widgets/ChatAttachmentPreview.h"
#include "chat/widgets/ComposerButton.h"
#include "core/Generation.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "i18n/I18n.h"
#include "ui/AppRoutes.h"
#include "ui/KitGlyph.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr IosStyle::TextStyle tileNameStyle{13, QFont::Medium};
constexpr IosStyle::TextStyle sizeStyle{11};
constexpr int tilePadding = 6;
constexpr int tileRadius = 10;

KitIcons::Glyph placeholderGlyph(const ChatAttachment& attachment) {
    if (isImageAttachment(attachment)) {
        return KitIcons::Glyph::photo;
    }
    return attachment.isPdf() ? KitIcons::Glyph::documentRich : KitIcons::Glyph::document;
}
} // namespace

AttachmentTile::AttachmentTile(ChatAttachment attachment, std::function<void()> onRemove,
                               AttachmentThumbnails& thumbnails, QWidget* parent)
    : QWidget(parent)
    , attachment_(std::move(attachment))
    , thumbnails_(thumbnails) {
    setObjectName(QStringLiteral("attachment-tile"));
    setFixedWidth(tileWidth);
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(tilePadding, tilePadding, tilePadding, tilePadding);
    column->setSpacing(3);
    // The thumbnail's box keeps its height whether the picture, the placeholder or the icon
    // shows, so the texts below never move.
    auto* box = new QWidget(this);
    box->setFixedHeight(thumbnailHeight);
    auto* centred = new QVBoxLayout(box);
    centred->setContentsMargins(0, 0, 0, 0);
    icon_ = new KitGlyph(placeholderGlyph(attachment_), 28, &IosPalette::secondary, box);
    centred->addWidget(icon_, 0, Qt::AlignCenter);
    // Only the icon is a child of this box. The picture is painted by paintEvent at the same
    // place, worked out from tilePadding and thumbnailHeight, so the box has to stay the first
    // item of the column.
    column->addWidget(box);
    name_ = new ElidedText(attachment_.name, tileNameStyle, &IosPalette::label, this);
    column->addWidget(name_);
    size_ = new ElidedText(attachmentSizeLabel(attachment_.size), sizeStyle, &IosPalette::secondary,
                           this);
    column->addWidget(size_);
    // An empty onRemove leaves remove_ null, which changeEvent checks for.
    if (onRemove) {
        auto* remove = new ComposerButton(KitIcons::Glyph::closeCircle, &IosPalette::secondary,
                                          std::nullopt, this);
        remove->setObjectName(QStringLiteral("attachment-remove"));
        remove->setFixedSize(24, 24);
        remove->setAccessibleName(F(QStringLiteral("i18n.attachment_remove"), {attachment_.name}));
        connect(remove, &QAbstractButton::clicked, this, std::move(onRemove));
        // Placed by hand, since the button overlaps the column instead of taking a place in it: x
        // = 142 - 24 - 2 = 116, which holds because the width is fixed.
        remove->move(tileWidth - 24 - 2, 2);
        remove->raise();
        remove_ = remove;
    }
    setAccessibleName(attachment_.name);
    if (isImageAttachment(attachment_)) {
        resolveThumbnail();
    }
}

QString AttachmentTile::sizeText() const {
    return size_->text();
}

QString AttachmentTile::nameText() const {
    return name_->text();
}

void AttachmentTile::resolveThumbnail() {
    // Any cached value ends the search, even a null image, for which the icon simply stays.
    if (const std::optional<QImage> known = thumbnails_.cached(attachment_.fileName)) {
        showThumbnail(*known);
        return;
    }
    // The coroutine can outlast the tile, so it works on its own copy of the attachment and a
    // plain pointer to the thumbnails, and touches this only after the guard has been checked.
    AttachmentThumbnails* thumbnails = &thumbnails_;
    const ChatAttachment attachment = attachment_;
    const Guard guard(this);
    launch(logChat, "attachment thumbnail",
           [thumbnails, attachment, guard, this]() -> QCoro::Task<> {
               auto loading = thumbnails->thumbnail(attachment);
               const QImage image = co_await std::move(loading);
               // The tile may have been deleted during the wait, for instance by a rebuild of the
               // composer's strip.
               if (!guard) {
                   co_return;
               }
               showThumbnail(image);
           });
}

void AttachmentTile::showThumbnail(const QImage& image) {
    thumbnail_ = image;
    icon_->setVisible(image.isNull());
    update();
}

void AttachmentTile::paintEvent(QPaintEvent*) {
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // Inset by half a pixel so that the whole outline, stroked 0.5 wide around this path, falls
    // inside the widget.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), tileRadius, tileRadius);
    painter.fillPath(outline, colours.surface);
    painter.setPen(QPen(colours.separator, 0.5));
    painter.drawPath(outline);
    if (thumbnail_.isNull()) {
        return;
    }
    // Cropped to cover the thumbnail's box.
    const QRectF box(tilePadding, tilePadding, width() - 2 * tilePadding, thumbnailHeight);
    const QSizeF source = thumbnail_.size();
    // The larger factor makes the picture cover the box on both axes. For a 260x260 image and the
    // 130x58 box it is max(0.5, 0.22) = 0.5, so the cut is 260x116 and starts at (0, 72), halfway
    // down. A null image has returned above, so neither division is by zero.
    const qreal scale = qMax(box.width() / source.width(), box.height() / source.height());
    const QSizeF cut(box.width() / scale, box.height() / scale);
    const QRectF from(
        QPointF((source.width() - cut.width()) / 2, (source.height() - cut.height()) / 2), cut);
    // The corner radius comes to 10 - 6 + 2 = 6.
    QPainterPath clip;
    clip.addRoundedRect(box, tileRadius - tilePadding + 2, tileRadius - tilePadding + 2);
    painter.setClipPath(clip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(box, thumbnail_, from);
}

void AttachmentTile::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the tile, after dragging off it, opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        openPreview();
    }
    QWidget::mouseReleaseEvent(event);
}

void AttachmentTile::openPreview() {
    PageStack* stack = PageStack::of(this);
    if (stack == nullptr) {
        return;
    }
    // The route's factory takes the store and a copy of the attachment rather than this, so
    // building the page doesn't depend on the tile.
    AttachmentStore* store = &thumbnails_.store();
    const ChatAttachment attachment = attachment_;
    stack->push(appPageRoute([attachment, store]() -> QWidget* {
                    return new ChatAttachmentPreview(attachment, *store);
                }),
                this, nullptr);
}

void AttachmentTile::changeEvent(QEvent* event) {
    // The accessible name is stored as finished text, so a language change has to format it again.
    if (event->type() == QEvent::LanguageChange && remove_ != nullptr) {
        remove_->setAccessibleName(F(QStringLiteral("i18n.attachment_remove"), {attachment_.name}));
    }
    // paintEvent reads the current palette each time, so a repaint is enough to change the
    // colours.
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}
