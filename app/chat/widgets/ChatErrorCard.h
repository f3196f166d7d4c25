// The failure of the last reply, above the composer, with the buttons that recover from it.
#pragma once

#include "chat/ChatErrorAction.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class WrappedText;

struct ChatErrorCardOptions {
    QString message; // a localisation key or a ready text
    ChatErrorAction action = ChatErrorAction::none;
    bool canRetry = false; // the chat's last message is the user's
    std::function<void()> onConfigure;
    std::function<void()> onSearchSettings;
    std::function<void()> onRetry;
    std::function<void()> onAdjustContext;
    std::function<void()> onNewChat;
    std::function<void()> onSwitchModel;
    std::function<void()> onSaveReply;
};

class ChatErrorCard final : public QWidget {
    Q_OBJECT
public:
    explicit ChatErrorCard(ChatErrorCardOptions options, QWidget* parent = nullptr);

    WrappedText* messageText() const { return message_; }
    // In the order they show.
    const QList<QAbstractButton*>& buttons() const { return buttons_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WrappedText* message_;
    QList<QAbstractButton*> buttons_;
};
