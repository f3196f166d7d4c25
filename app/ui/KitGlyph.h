// One kit glyph as a widget, in a palette role that it looks up whenever it paints.
#pragma once

#include "ui/KitIcons.h"
#include "ui/KitText.h"

#include <QIcon>
#include <QWidget>

class KitGlyph final : public QWidget {
    Q_OBJECT
public:
    KitGlyph(KitIcons::Glyph glyph, int size, PaletteRole role, QWidget* parent = nullptr);

    KitIcons::Glyph glyph() const { return glyph_; }
    void setGlyph(KitIcons::Glyph glyph);
    PaletteRole role() const { return role_; }
    void setRole(PaletteRole role);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    KitIcons::Glyph glyph_;
    QIcon icon_;
    int size_;
    PaletteRole role_;
};
