// An alert that asks for one line of text: its heading, the focused field with its limit of
// UTF-16 units (control characters as blanks) and the actions Cancel and a confirming one. It
// closes with the trimmed text, or with none on Cancel.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class IosActionButton;
class IosTextField;

// Texts are i18n keys. inputHints, when given, replace the field's own.
struct IosPromptOptions {
    QString heading;
    QString placeholder;
    QString confirm;
    QString text = {};
    qsizetype maxUnits = 0;
    std::optional<Qt::InputMethodHints> inputHints = std::nullopt;
    // Without it a blank text keeps the alert open.
    bool blankCloses = true;
    // The field's text comes selected, so typing replaces it.
    bool selectOnShow = false;
};

// The card every prompt alert shows: the rounded surface and the rules above and beside the
// confirming action.
void paintPromptCard(QWidget& dialog, const QWidget& confirmButton);

class IosPromptDialog : public QWidget {
    Q_OBJECT
public:
    explicit IosPromptDialog(IosPromptOptions options, QWidget* parent = nullptr);

    IosTextField* field() const { return field_; }
    IosActionButton* confirmButton() const { return confirm_; }
    IosActionButton* cancelButton() const { return cancel_; }

    void confirm();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    IosTextField* field_;
    IosActionButton* cancel_;
    IosActionButton* confirm_;
    bool blankCloses_;
    bool selectOnShow_;
};
