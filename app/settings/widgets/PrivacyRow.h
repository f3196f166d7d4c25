// One row of the privacy page's explanations: a title above a smaller explanation in the
// secondary colour. It has no action.
#pragma once

#include <QWidget>

class WrappedText;

class PrivacyRow final : public QWidget {
    Q_OBJECT
public:
    // Each a key or a plain text.
    PrivacyRow(const QString& title, const QString& explanation, QWidget* parent = nullptr);

    WrappedText* titleText() const { return title_; }
    WrappedText* explanationText() const { return explanation_; }

private:
    WrappedText* title_;
    WrappedText* explanation_;
};
