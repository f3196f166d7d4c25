// Fills the message area when no chat is shown: the icon, the name, one line of introduction and
// the button that starts a chat or, without any model service, leads to adding one.
#pragma once

#include <QScrollArea>

#include <functional>

class IosPrimaryButton;

class ChatWelcome final : public QScrollArea {
    Q_OBJECT
public:
    ChatWelcome(bool hasProviders, std::function<void()> onAction, QWidget* parent = nullptr);

    IosPrimaryButton* button() const { return button_; }

private:
    IosPrimaryButton* button_;
};
