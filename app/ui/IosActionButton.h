// A text button that fills its line, as the actions of alerts and action lists are: the label
// centred in the accent colour (or the destructive one), a quiet highlight while pressed or
// under the pointer.
#pragma once

#include "ui/KeyboardFocus.h"
#include "ui/KitText.h"

#include <QAbstractButton>

#include <functional>

class IosActionButton final : public KeyboardFocus<QAbstractButton> {
    Q_OBJECT
public:
    // label is a key or a ready text.
    IosActionButton(const QString& label, const IosStyle::TextStyle& style, PaletteRole role,
                    int height, std::function<void()> onPressed, QWidget* parent = nullptr);

    // Keeps the highlight inside the rounded box of the button's parent.
    void setParentRadius(int radius) { parentRadius_ = radius; }

    QString label() const { return text(); }
    // label is a key or a ready text.
    void setLabel(const QString& label);
    PaletteRole role() const { return role_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString labelKey_;
    PaletteRole role_;
    int height_;
    int parentRadius_ = 0;
};
