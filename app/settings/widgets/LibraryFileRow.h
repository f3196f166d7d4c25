// How the library's list paints its rows: a day's header in upper case, and a file's row with
// its thumbnail or icon, its name over its chat's title, and its size.
#pragma once

#include <QImage>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class LibraryListModel;
struct StoredChatFile;

namespace libraryRow {
inline constexpr int headerHeight = 38;
inline constexpr int fileHeight = 64;
inline constexpr int thumbnailSize = 44;
inline constexpr int thumbnailRadius = 8;
inline constexpr int paddingH = 16;
inline constexpr int gap = 12;
} // namespace libraryRow

class LibraryFileRow final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // thumbnail answers an image file's decoded picture: a null image when it cannot be shown,
    // none while it is being looked up.
    using Thumbnails = std::function<std::optional<QImage>(const StoredChatFile& file)>;

    LibraryFileRow(const LibraryListModel& model, Thumbnails thumbnails, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintHeader(QPainter& painter, const QRect& rect, const QString& label) const;
    void paintFile(QPainter& painter, const QRect& rect, const StoredChatFile& file,
                   qreal devicePixelRatio) const;
    void paintThumbnail(QPainter& painter, const QRect& box, const StoredChatFile& file,
                        qreal devicePixelRatio) const;

    const LibraryListModel& model_;
    Thumbnails thumbnails_;
};
