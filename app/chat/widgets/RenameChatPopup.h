// The rename dialog of the chat list: its title, the focused one-line title field (60 units,
// control characters as blanks) and the buttons Cancel and Save. Save closes the popup with the
// trimmed text, Cancel with none.
#pragma once

#include <QWidget>

class IosActionButton;
class IosTextField;

class RenameChatPopup final : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype maxUnits = 60;

    explicit RenameChatPopup(const QString& title, QWidget* parent = nullptr);

    IosTextField* field() const { return field_; }
    IosActionButton* saveButton() const { return save_; }
    IosActionButton* cancelButton() const { return cancel_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    IosTextField* field_;
    IosActionButton* cancel_;
    IosActionButton* save_;
};
