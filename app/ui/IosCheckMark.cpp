/*
 * Creates a ready-styled glyph widget; with a null parent, the caller must see to its deletion.
 */
#include "ui/IosCheckMark.h"

#include "ui/IosStyle.h"
#include "ui/KitGlyph.h"

KitGlyph* iosCheckMark(QWidget* parent) {
    auto* mark =
        new KitGlyph(KitIcons::Glyph::check, IosStyle::checkMark::size, &IosPalette::blue, parent);
    mark->setObjectName(QStringLiteral("ios-check-mark"));
    return mark;
}
