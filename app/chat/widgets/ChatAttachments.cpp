/*
 * Creates one tile per attachment, adds it to a row or a wrapping layout and records it in tiles_
 * in the same order; the tiles are children of this widget, which deletes them.
 */
#include "chat/widgets/ChatAttachments.h"

#include "chat/widgets/AttachmentTile.h"
#include "ui/FlowLayout.h"

#include <QHBoxLayout>

ChatAttachments::ChatAttachments(QList<ChatAttachment> attachments,
                                 std::function<void(const ChatAttachment&)> onRemove,
                                 AttachmentThumbnails& thumbnails, Arrangement arrangement,
                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("attachment-strip"));
    QLayout* layout = nullptr;
    if (arrangement == Arrangement::row) {
        auto* row = new QHBoxLayout(this);
        row->setSpacing(gap);
        layout = row;
    } else {
        layout = new FlowLayout(gap, gap, this);
    }
    layout->setContentsMargins(0, 0, 0, 0);
    for (const ChatAttachment& attachment : attachments) {
        // Stays empty without onRemove, and the tile then makes no remove button.
        std::function<void()> remove;
        if (onRemove) {
            // Copies the callback and the attachment, since the click comes long after the loop
            // and its list are gone.
            remove = [onRemove, attachment] { onRemove(attachment); };
        }
        auto* tile = new AttachmentTile(attachment, std::move(remove), thumbnails, this);
        layout->addWidget(tile);
        tiles_.append(tile);
    }
}
