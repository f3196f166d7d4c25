// The more button at the right end of the chat page's app bar: an ellipsis that opens the chat's
// menu (new chat, model, project, message settings, settings) as a popup at the button on the
// desktop and as an action sheet on phones, and runs the chosen entry's callback.
#pragma once

#include "chat/ChatMoreMenu.h"

#include <QWidget>

#include <functional>
#include <optional>

class IosNavButton;

// The button's fields, in the order the chat page fills them.
struct ChatMoreButtonFields {
    std::function<void()> onNewTopic;
    // Empty: the menu has no project entry.
    std::function<void()> onProject;
    bool inProject = false;
    std::function<void()> onModel;
    std::function<void()> onSettings;
    std::function<void()> onMessageSettings;
};

class ChatMoreButton final : public QWidget {
    Q_OBJECT
public:
    explicit ChatMoreButton(ChatMoreButtonFields fields, QWidget* parent = nullptr);

    // The page gives the fields anew on every rebuild.
    void setFields(ChatMoreButtonFields fields);
    IosNavButton* button() const { return button_; }

    // Takes the focus away, so that the composer's keyboard closes, and opens the menu. A
    // choice runs its callback only while this button still exists; a dismissal runs nothing.
    void showMenu();

private:
    void choose(ChatMoreAction action);

    ChatMoreButtonFields fields_;
    IosNavButton* button_;
};
