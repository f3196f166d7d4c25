// A round button of the composer: a glyph or a short text on a filled or clear background, in
// palette roles looked up whenever it paints.
#pragma once

#include "ui/KitIcons.h"
#include "ui/KitText.h"

#include <QAbstractButton>
#include <optional>

class ComposerButton final : public QAbstractButton {
    Q_OBJECT
public:
    // A glyph in role on no background (fill empty), or on fill.
    ComposerButton(KitIcons::Glyph glyph, PaletteRole role, std::optional<PaletteRole> fill,
                   QWidget* parent = nullptr);
    // A text key on fill.
    ComposerButton(const QString& textKey, PaletteRole fill, QWidget* parent = nullptr);

    void setGlyph(KitIcons::Glyph glyph);
    void setRole(PaletteRole role);
    QString textKey() const { return textKey_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::optional<KitIcons::Glyph> glyph_;
    QString textKey_;
    PaletteRole role_;
    std::optional<PaletteRole> fill_;
};
