// The content of a centred alert: an optional title, a text and its actions. An action closes
// the surrounding overlay with its index; the overlay's Escape and barrier close it with none.
#pragma once

#include "core/PageHost.h"

#include <QWidget>

#include <vector>

class IosActionButton;
class WrappedText;

class IosAlert final : public QWidget {
    Q_OBJECT
public:
    explicit IosAlert(const HostAlert& alert, QWidget* parent = nullptr);

    WrappedText* titleText() const { return title_; }
    WrappedText* bodyText() const { return body_; }
    const std::vector<IosActionButton*>& actions() const { return actions_; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WrappedText* title_ = nullptr;
    WrappedText* body_;
    std::vector<IosActionButton*> actions_;
    // Two actions sit side by side; one, or more than two, stack.
    bool sideBySide_;
};
