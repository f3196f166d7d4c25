// The tiles of a list of attachments, in list order: one row that scrolls sideways in the
// composer, or wrapped 8 apart in a message bubble.
#pragma once

#include "core/ChatAttachment.h"

#include <QList>
#include <QWidget>

#include <functional>

class AttachmentThumbnails;
class AttachmentTile;

class ChatAttachments final : public QWidget {
    Q_OBJECT
public:
    static constexpr int gap = 8;
    enum class Arrangement { row, wrapped };

    ChatAttachments(QList<ChatAttachment> attachments,
                    std::function<void(const ChatAttachment&)> onRemove,
                    AttachmentThumbnails& thumbnails, Arrangement arrangement,
                    QWidget* parent = nullptr);

    const QList<AttachmentTile*>& tiles() const { return tiles_; }

private:
    QList<AttachmentTile*> tiles_;
};
