// Showing another stored chat, revealing one of its messages, and moving the composer's draft
// into a project's new-chat draft. Each runs under the switching flag, saves the draft of what
// is left before anything else is shown and reads the draft of what is shown next.
#pragma once

#include "core/ChatTopic.h"
#include "core/Clock.h"
#include "core/PageHost.h"
#include "core/ProviderConfig.h"

#include <QCoroTask>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class ChatHomeState;
class AgentTask;
struct ChatHomeFields;
struct ChatMessage;

// A chat shown again whose last message is the user's, with no reply running for it, no agent
// task on that message and no reply the store refused: its card offers to ask for the reply
// once more.
bool chatAwaitsReply(const ChatHomeFields& f, qint64 topicId,
                     const std::vector<ChatMessage>& messages,
                     const std::map<qint64, std::shared_ptr<AgentTask>>& tasks);

class ChatSwitching final {
public:
    static constexpr int highlightMs = 2000;

    explicit ChatSwitching(ChatHomeState& state);
    ~ChatSwitching();

    QCoro::Task<> selectTopic(qint64 topicId, std::optional<qint64> revealMessageId);
    // Highlights the message for 2 s and has the list bring its row into view.
    void revealMessage(qint64 messageId);
    // True when the screen now shows the project's new-chat draft; false when nothing changed.
    QCoro::Task<bool> draftToProject(std::optional<ProviderConfig> provider,
                                     std::optional<QString> model, std::optional<qint64> projectId);
    // Ends the highlight's timer (the screen went away).
    void release();
    // The highlight's timer fired: its callback hands its handle over rather than destroy it.
    void retireRevealTimer();

private:
    // Steps after the refusals of a switch, under the switching flag.
    QCoro::Task<> switchTo(ChatTopic chat, std::optional<qint64> revealMessageId);
    QCoro::Task<bool> moveDraft(const std::optional<ProviderConfig>& provider,
                                const std::optional<QString>& model,
                                std::optional<qint64> projectId);
    // The chat running a reply or an agent run, which a switch to it leaves running.
    std::optional<qint64> runningTopicId() const;
    void setSwitching(bool on);
    void showDraftLoadFailed();
    void showFailure(HostText text);

    ChatHomeState& state_;
    std::unique_ptr<TimerHandle> revealTimer_;
};
