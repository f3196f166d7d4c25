// A row of items that wraps onto further lines when the width runs out; its height follows its
// width. Items keep their size hints and are never stretched or squeezed. Lines start at the
// left, or end at the right edge when the lines are right-aligned.
#pragma once

#include <QLayout>
#include <QList>

class FlowLayout final : public QLayout {
public:
    FlowLayout(int horizontalGap, int verticalGap, QWidget* parent = nullptr);
    ~FlowLayout() override;

    int horizontalGap() const { return horizontalGap_; }
    int verticalGap() const { return verticalGap_; }
    // Qt::AlignLeft (the default) or Qt::AlignRight.
    void setLineAlignment(Qt::Alignment alignment);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in rect (only measures when place is false); answers the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
    int horizontalGap_;
    int verticalGap_;
    Qt::Alignment lineAlignment_ = Qt::AlignLeft;
};
