// The chat page's own buttons: the project bar above the messages and the round
// return-to-latest button over their bottom right corner.
#pragma once

#include <QAbstractButton>

class ElidedText;

// A folder icon, the project's name on one line and a chevron; it opens the project.
class ChatProjectBar final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int height = 40;

    explicit ChatProjectBar(QWidget* parent = nullptr);
    void setName(const QString& name);
    ElidedText* nameText() const { return name_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ElidedText* name_;
};

// A circular button with a down arrow.
class ChatReturnButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int diameter = 44;
    static constexpr int iconSize = 20;

    explicit ChatReturnButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {diameter, diameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};
