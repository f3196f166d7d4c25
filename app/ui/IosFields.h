// The form fields of settings pages: a one-line text field with its label above, its secret
// form (masked, with an eye that flips the mask and room for one button before it), and a text
// area a given number of lines high. Labels and placeholders are keys or ready texts.
#pragma once

#include <QWidget>

class ElidedText;
class IosNavButton;
class QLineEdit;
class QPlainTextEdit;

namespace iosField {
// The rounded, bordered box a field's editor sits in, painted on widget at box; a field built
// elsewhere (a search line over a list) takes the same look from it.
void paintBox(QWidget* widget, const QRect& box);
} // namespace iosField

struct IosTextFieldOptions {
    QString label = {}; // empty: none
    QString placeholder = {};
    bool secret = false;
    // Tells an on-screen keyboard that an address is typed; nothing on the desktop.
    bool url = false;
    bool readOnly = false;
    // Secret form only: a button shown before the eye (taken over by the field).
    QWidget* beforeEye = nullptr;
};

class IosTextField final : public QWidget {
    Q_OBJECT
public:
    explicit IosTextField(IosTextFieldOptions options, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QLineEdit* edit() const { return edit_; }
    ElidedText* labelText() const { return label_; }

    bool secret() const { return eye_ != nullptr; }
    // Secret form: whether the text is masked (it is at first).
    bool obscured() const;
    void setObscured(bool obscured);
    IosNavButton* eyeButton() const { return eye_; }

signals:
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshTexts();

    QString placeholderKey_;
    Qt::InputMethodHints hints_;
    ElidedText* label_ = nullptr;
    QWidget* box_;
    QLineEdit* edit_;
    IosNavButton* eye_ = nullptr;
};

struct IosTextAreaOptions {
    QString placeholder = {};
    int lines = 4;
    bool monospace = false;
    // Grows with its text instead of scrolling beyond `lines`.
    bool grows = false;
    // When growing, scrolls beyond this many lines; 0 grows without end.
    int maxLines = 0;
};

class IosTextArea final : public QWidget {
    Q_OBJECT
public:
    explicit IosTextArea(IosTextAreaOptions options, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QPlainTextEdit* edit() const { return edit_; }

signals:
    void textChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString placeholderKey_;
    QPlainTextEdit* edit_;
};
