// The check mark of a chosen row: the kit's check glyph in the accent colour.
#pragma once

class KitGlyph;
class QWidget;

KitGlyph* iosCheckMark(QWidget* parent = nullptr);
