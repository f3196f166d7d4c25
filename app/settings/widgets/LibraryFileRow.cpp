/*
 * Measures and paints the rows of a list whose single model mixes headers and files; a row for
 * which fileAt answers null is a header. A file's row is laid out from both ends: the thumbnail on
 * the left, the size text on the right, and the name and topic in whatever width is left between
 * them. Pictures are asked for through a callback at each paint and are not kept here.
 */
#include "settings/widgets/LibraryFileRow.h"

#include "settings/LibraryListModel.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"
#include "ui/KitIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr IosStyle::TextStyle headerStyle{12, QFont::DemiBold, 0.4};
constexpr IosStyle::TextStyle fileNameStyle{15};
constexpr IosStyle::TextStyle detailStyle{13};
constexpr int fileIconSize = 24;

// Matches images by prefix and PDF by the exact type: "image/png" gives the photo glyph,
// "application/pdf" the rich document, and "text/plain" or an empty type the plain document.
KitIcons::Glyph glyphFor(const QString& mimeType) {
    if (mimeType.startsWith(QLatin1String("image/"))) {
        return KitIcons::Glyph::photo;
    }
    return mimeType == QLatin1String("application/pdf") ? KitIcons::Glyph::documentRich
                                                        : KitIcons::Glyph::document;
}

} // namespace

// The model is held by reference and must outlive the delegate.
LibraryFileRow::LibraryFileRow(const LibraryListModel& model, Thumbnails thumbnails,
                               QObject* parent)
    : QStyledItemDelegate(parent)
    , model_(model)
    , thumbnails_(std::move(thumbnails)) {}

QSize LibraryFileRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The same null test as in paint, so a row's height and its drawing agree on what it is.
    const bool header = model_.fileAt(index.row()) == nullptr;
    return {option.rect.width(), header ? libraryRow::headerHeight : libraryRow::fileHeight};
}

void LibraryFileRow::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    // The view's painter is shared between rows; restoring it keeps this row's fonts, pens and
    // hints out of the next one.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (const StoredChatFile* file = model_.fileAt(index.row())) {
        const qreal ratio =
            painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        paintFile(*painter, option.rect, *file, ratio);
    } else {
        paintHeader(*painter, option.rect, index.data().toString());
    }
    painter->restore();
}

void LibraryFileRow::paintHeader(QPainter& painter, const QRect& rect, const QString& label) const {
    painter.setFont(IosStyle::font(headerStyle));
    painter.setPen(IosColors::current().secondary);
    // Lifts the bottom-aligned label 6 pixels off the row's end: in a 38 pixel header the text
    // sits at the bottom of the upper 32.
    const QRect text = rect.adjusted(libraryRow::paddingH, 0, -libraryRow::paddingH, -6);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(label, Qt::ElideRight, text.width()));
}

void LibraryFileRow::paintFile(QPainter& painter, const QRect& rect, const StoredChatFile& file,
                               qreal devicePixelRatio) const {
    using namespace libraryRow;
    const IosPalette& colours = IosColors::current();
    painter.fillRect(rect, colours.surface);
    // Centred vertically: a 64 pixel row leaves (64 - 44) / 2 = 10 pixels above and below the
    // thumbnail.
    const QRect box(rect.left() + paddingH, rect.top() + (rect.height() - thumbnailSize) / 2,
                    thumbnailSize, thumbnailSize);
    paintThumbnail(painter, box, file, devicePixelRatio);

    // The font is set before measuring, since fontMetrics answers for the painter's current font.
    painter.setFont(IosStyle::font(detailStyle));
    const QString size = librarySizeText(file.attachment.size);
    const int sizeWidth = painter.fontMetrics().horizontalAdvance(size);
    // QRect::right() is the last pixel inside, hence the extra 1 in the width. In a row 360 wide
    // at x = 0 with a 40 pixel text, the rectangle starts at 359 - 16 - 40 = 303 and ends at 343,
    // leaving 16 pixels free.
    const QRect sizeRect(rect.right() - paddingH - sizeWidth, rect.top(), sizeWidth + 1,
                         rect.height());
    painter.setPen(colours.secondary);
    painter.drawText(sizeRect, Qt::AlignRight | Qt::AlignVCenter, size);

    const int left = box.right() + 1 + gap;
    // In the same row the text starts at 59 + 1 + 12 = 72 and gets 303 - 12 - 72 = 219 pixels;
    // longer names and topics are elided to that.
    const int textWidth = sizeRect.left() - gap - left;
    const int middle = rect.top() + rect.height() / 2;
    painter.setFont(IosStyle::font(fileNameStyle));
    painter.setPen(colours.label);
    // The two lines keep 3 pixels between them around the middle: with middle at 32 the name ends
    // at 30 and the topic starts at 34.
    const QRect nameRect(left, middle - painter.fontMetrics().height() - 1, textWidth,
                         painter.fontMetrics().height());
    painter.drawText(
        nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        painter.fontMetrics().elidedText(file.attachment.name, Qt::ElideRight, textWidth));
    painter.setFont(IosStyle::font(detailStyle));
    painter.setPen(colours.secondary);
    const QRect topicRect(left, middle + 2, textWidth, painter.fontMetrics().height());
    painter.drawText(topicRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(file.topicTitle, Qt::ElideRight, textWidth));
    // The separator starts at the text, not under the thumbnail, and takes the row's last pixel
    // line.
    painter.fillRect(QRect(left, rect.bottom(), rect.right() - left, 1), colours.separator);
}

// Draws the picture if there is one, otherwise a tinted square with a glyph. The fallback covers
// files that are not images, a picture still being looked up and one that came back null.
void LibraryFileRow::paintThumbnail(QPainter& painter, const QRect& box, const StoredChatFile& file,
                                    qreal devicePixelRatio) const {
    using namespace libraryRow;
    const IosPalette& colours = IosColors::current();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(box), thumbnailRadius, thumbnailRadius);
    const bool image = file.attachment.mimeType.startsWith(QLatin1String("image/"));
    const std::optional<QImage> picture =
        image && thumbnails_ ? thumbnails_(file) : std::optional<QImage>();
    if (picture && !picture->isNull()) {
        // Cropped to cover the square.
        const QSizeF source = picture->size();
        // The larger ratio makes the picture cover the box, and the overhang is cut evenly from
        // both sides. A 400 by 200 picture in a 44 pixel box gives max(0.11, 0.22) = 0.22, so the
        // middle 200 by 200 is drawn, from x = 100.
        const qreal scale = qMax(box.width() / source.width(), box.height() / source.height());
        const QSizeF cut(box.width() / scale, box.height() / scale);
        const QRectF from(
            QPointF((source.width() - cut.width()) / 2, (source.height() - cut.height()) / 2), cut);
        // Confines the rounded clip to the picture; paintFile goes on to draw its texts with the
        // same painter.
        painter.save();
        painter.setClipPath(clip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(box), *picture, from);
        painter.restore();
        return;
    }
    painter.fillPath(clip, IosColors::compositeOver(colours.blue, 0.12, colours.surface));
    // QRect::center() rounds down for an even size, which the 1 makes up for: a box from 16 to 59
    // has its centre at 37, so the icon spans 26 to 49 with 10 pixels on each side.
    const QRect icon(box.center().x() - fileIconSize / 2 + 1,
                     box.center().y() - fileIconSize / 2 + 1, fileIconSize, fileIconSize);
    painter.drawPixmap(icon, KitIcons::tinted(KitIcons::icon(glyphFor(file.attachment.mimeType)),
                                              fileIconSize, colours.blue, devicePixelRatio));
}
