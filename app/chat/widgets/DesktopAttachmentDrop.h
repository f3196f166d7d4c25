// The drop target around the chat page on desktop: while local files are dragged over an active
// area it shows the drop overlay above the page, and a drop hands the items to onDrop. Whether
// drops are enabled is asked when a drag comes, so pages and dialogs that opened and closed
// meanwhile count as they stand then.
#pragma once

#include "chat/AttachmentPicking.h"

#include <QList>
#include <QWidget>

#include <functional>

class QMimeData;

class DesktopAttachmentDrop final : public QWidget {
    Q_OBJECT
public:
    static constexpr int overlayInset = 12;
    static constexpr qreal overlayOpacity = 0.94;

    DesktopAttachmentDrop(std::function<bool()> enabled,
                          std::function<void(QList<DroppedItem>)> onDrop, QWidget* child,
                          QWidget* parent = nullptr);

    // Hides the overlay when drops are no longer enabled (the owner's state changed).
    void refresh();
    bool hovering() const { return hovering_; }
    // Enabled, and on the topmost page of its stack or in no stack at all.
    bool active() const;
    QWidget* overlay() const { return overlay_; }

    // The dropped items when every URL is a local file or folder; none otherwise.
    static std::optional<QList<DroppedItem>> droppedItems(const QMimeData* data);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setHovering(bool hovering);

    std::function<bool()> enabled_;
    std::function<void(QList<DroppedItem>)> onDrop_;
    QWidget* child_;
    QWidget* overlay_;
    bool hovering_ = false;
    // The items of the drag under way, worked out once as it entered.
    std::optional<QList<DroppedItem>> dragged_;
};
