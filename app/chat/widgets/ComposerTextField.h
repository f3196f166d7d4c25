// The composer's text field: plain text over the chat screen's document, one to five lines high
// and then scrolling. It follows the input method's preedit, so that the keyboard handling can
// leave Enter to a composition that is still open.
#pragma once

#include <QPlainTextEdit>

#include <functional>

class ComposerTextField final : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int maxLines = 5;

    explicit ComposerTextField(QWidget* parent = nullptr);

    // Shows document, which stays the caller's.
    void showDocument(QTextDocument* document);

    // True while the input method holds an open preedit.
    bool composing() const { return composing_; }

    // The placeholder's text key; the placeholder and the field's accessible name follow the
    // language.
    void setPlaceholderKey(const QString& key);

    // On phones the keyboard's action key submits instead of breaking the line.
    void setSubmitOnReturn(std::function<void()> onSubmit);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The height for the current number of lines, clamped to one to five.
    int heightForLines() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitHeight();
    void retranslate();

    QString placeholderKey_;
    bool composing_ = false;
    std::function<void()> onSubmit_;
};
