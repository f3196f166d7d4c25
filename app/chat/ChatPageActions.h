// What the chat page does on its own besides the controller's operations: copying a message,
// opening a link of a reply, the chat list drawer and its choices, and the pages the page opens
// (search settings, the chat's service and project, the context window). Each step after a wait
// goes on only while the screen is shown.
#pragma once

#include "chat/ChatHomeState.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class BinaryMessenger;
class ChatStore;
class Clipboard;

struct ChatPageParts {
    ChatHomeState& state;
    ChatHost& host;
    ChatStore& store;
    // Where copyMessage puts a message.
    BinaryMessenger& messenger;
    Clipboard& clipboard;
};

class ChatPageActions final {
public:
    explicit ChatPageActions(ChatPageParts parts);

    // The choice of format, the copy, then a notice of how it went.
    QCoro::Task<> copyBubble(QString text, bool assistant);
    // Opens only http and https links with a host; otherwise, or when the opener fails, a notice.
    void openMarkdownLink(const std::optional<QString>& link);
    void openTopics();
    void closeTopics();
    QCoro::Task<> chooseTopic(qint64 topicId);
    QCoro::Task<> chooseSearchMatch(qint64 topicId, std::optional<qint64> messageId);
    QCoro::Task<> newInProject(std::optional<qint64> projectId);
    // The chat list's settings row: the drawer closes, then the settings open.
    QCoro::Task<> settingsFromDrawer();
    QCoro::Task<> openSearchSettings();
    // The editor of the chat's service (the service list when it has none); a save clears the
    // error card.
    QCoro::Task<> editCurrentProvider();
    QCoro::Task<> manageCurrentProject();
    QCoro::Task<> openContextWindow();
    // The task's page; what it hands back opens the chat it names, else the chat reloads.
    QCoro::Task<> openAgentDetails(std::shared_ptr<AgentTask> task);
    // An agent run of the chat shown (of no chat, for the new-chat draft) is in progress.
    bool agentRunningHere() const;

private:
    ChatPageParts parts_;
};
