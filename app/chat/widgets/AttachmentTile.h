// One attachment as a tile, 142 wide: a thumbnail or a document icon, the name on one line, the
// size, and a remove button when the holder allows removal. A tap opens the preview.
#pragma once

#include "core/ChatAttachment.h"

#include <QImage>
#include <QWidget>

#include <functional>

class AttachmentThumbnails;
class KitGlyph;
class ElidedText;
class QAbstractButton;

class AttachmentTile final : public QWidget {
    Q_OBJECT
public:
    static constexpr int tileWidth = 142;
    static constexpr int thumbnailHeight = 58;

    AttachmentTile(ChatAttachment attachment, std::function<void()> onRemove,
                   AttachmentThumbnails& thumbnails, QWidget* parent = nullptr);

    const ChatAttachment& attachment() const { return attachment_; }
    // The remove button, or nullptr without one.
    QAbstractButton* removeButton() const { return remove_; }
    // Whether the thumbnail shows (otherwise the placeholder or a document icon does).
    bool showsThumbnail() const { return !thumbnail_.isNull(); }
    QString sizeText() const;
    QString nameText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showThumbnail(const QImage& image);
    void resolveThumbnail();
    void openPreview();

    ChatAttachment attachment_;
    AttachmentThumbnails& thumbnails_;
    QImage thumbnail_;
    KitGlyph* icon_;
    ElidedText* name_;
    ElidedText* size_;
    QAbstractButton* remove_ = nullptr;
};
