// Text wrapped into at most a few lines, the last one cut with an ellipsis when the text goes
// on; its height follows its width.
#pragma once

#include "ui/KitText.h"

#include <QStringList>
#include <QWidget>

class ElidedLinesText final : public QWidget {
    Q_OBJECT
public:
    // text is shown as it stands.
    ElidedLinesText(QString text, const IosStyle::TextStyle& style, PaletteRole role, int maxLines,
                    QWidget* parent = nullptr);

    QString text() const { return text_; }
    // The lines as shown at the current width.
    QStringList shownLines() const;
    PaletteRole role() const { return role_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    const QStringList& linesAt(int width) const;

    QString text_;
    IosStyle::TextStyle style_;
    PaletteRole role_;
    int maxLines_;
    // The lines of the last width asked for: layouts ask for the same width many times.
    mutable int linesWidth_ = -1;
    mutable QStringList lines_;
};
