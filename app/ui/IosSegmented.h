// Two or more segments side by side in one rounded track, one of them selected. Choosing
// another segment selects it and reports it; choosing the selected one reports nothing.
#pragma once

#include "ui/KeyboardFocus.h"

#include <QStringList>
#include <QWidget>

class IosSegmentedControl final : public KeyboardFocus<QWidget> {
    Q_OBJECT
public:
    // labels are keys or ready texts.
    IosSegmentedControl(QStringList labels, int selected, QWidget* parent = nullptr);

    int selected() const { return selected_; }
    int count() const { return int(labels_.size()); }
    // Selects index without reporting it.
    void setSelected(int index);
    // Where segment index lies.
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void choose(int index);

    QStringList labels_;
    int selected_;
};
