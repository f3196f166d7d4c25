// Texts of the kit: each holds a localisation key (or a ready text) and a palette role, and
// looks both up again whenever the language or the palette changes.
#pragma once

#include "ui/IosColors.h"
#include "ui/IosStyle.h"

#include <QLabel>
#include <QWidget>

using PaletteRole = QColor IosPalette::*;

// One line, cut with an ellipsis when it does not fit.
class ElidedText final : public QWidget {
    Q_OBJECT
public:
    ElidedText(const QString& textOrKey, const IosStyle::TextStyle& style, PaletteRole role,
               QWidget* parent = nullptr);

    void setKey(const QString& textOrKey);
    QString key() const { return key_; }
    // The text as shown, before any cut.
    QString text() const { return text_; }
    PaletteRole role() const { return role_; }
    void setRole(PaletteRole role);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QString key_;
    QString text_;
    IosStyle::TextStyle style_;
    PaletteRole role_;
};

// Wrapped text with an optional line height and upper-casing (section headers and footers).
class WrappedText final : public QLabel {
    Q_OBJECT
public:
    WrappedText(const QString& textOrKey, const IosStyle::TextStyle& style, PaletteRole role,
                qreal lineHeight = 0, bool upperCase = false, QWidget* parent = nullptr);

    void setKey(const QString& textOrKey);
    QString key() const { return key_; }
    QString shownText() const { return shown_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QString key_;
    QString shown_;
    IosStyle::TextStyle style_;
    PaletteRole role_;
    qreal lineHeight_;
    bool upperCase_;
};
