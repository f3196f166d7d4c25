#include "ui/KitIcons.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using KitIcons::Glyph;

QImage drawn(Glyph glyph) {
    return KitIcons::icon(glyph)
        .pixmap(QSize(48, 48))
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// Whether every pixel that `inner` paints firmly is painted in `outer` too: a glyph that runs
// on into the drawing of the next one paints all of it.
bool covers(const QImage& outer, const QImage& inner) {
    for (int y = 0; y < inner.height(); ++y) {
        for (int x = 0; x < inner.width(); ++x) {
            if (qAlpha(inner.pixel(x, y)) >= 128 && qAlpha(outer.pixel(x, y)) == 0) {
                return false;
            }
        }
    }
    return true;
}

TEST(KitIcons, NoGlyphAlsoDrawsTheOneAfterIt) {
    for (int g = 0; g < int(Glyph::checkCircleFilled); ++g) {
        const QImage glyph = drawn(Glyph(g));
        const QImage next = drawn(Glyph(g + 1));
        EXPECT_FALSE(glyph.isNull());
        EXPECT_FALSE(covers(glyph, next)) << "glyph " << g << " holds glyph " << g + 1;
    }
}

} // namespace
