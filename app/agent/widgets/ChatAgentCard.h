// The card of one agent task in the chat's message list: what the task is doing or how it
// ended, its recent steps, its last instruction and error, the controls that fit its state and
// its files. It holds no state of its own: the chat rebuilds it from the task whenever the task
// changes, and the states that must outlive a rebuild live in AgentCardStates.
#pragma once

#include "agent/AgentCardStates.h"
#include "agent/AgentChatRequest.h"
#include "agent/AgentElapsed.h"
#include "agent/widgets/AgentResultActions.h"
#include "core/Json.h"
#include "ui/IosStyle.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AgentFileActionButton;
class AgentProgress;
class AgentTaskActions;
class AgentTextButton;
class ElidedLinesText;
class ElidedText;
class PageHost;
class WrappedText;

namespace IosStyle::agentCard {
inline constexpr int radius = 12;
inline constexpr int padding = 12;
inline constexpr int gap = 8;
inline constexpr int glyph = 18;
inline constexpr TextStyle title{15, QFont::DemiBold};
inline constexpr TextStyle stepsButton{13};
inline constexpr TextStyle instruction{13};
inline constexpr int instructionLines = 3;
inline constexpr TextStyle error{13};
inline constexpr TextStyle pauseButton{15, QFont::DemiBold};
inline constexpr TextStyle fileName{15};
inline constexpr int fileNameLines = 2;
} // namespace IosStyle::agentCard

// What the chat decides for the card.
struct ChatAgentCardFields {
    std::shared_ptr<AgentTask> task;
    // A run of this task is in progress here.
    bool live = false;
    std::function<void()> onSteps;
    // Empty: the card never offers to resume.
    std::function<void()> onResume;
    std::function<void()> onPause;
    std::function<void(AgentChatRequest)> onChat;
    // The chat's model choice differs from the task's: the controls offer a retry.
    bool selectionChanged = false;
    // The reply's running time while a reply of the task's chat is in progress.
    std::optional<AgentElapsed> elapsed;
};

// What the card works with; all of it outlives the card.
struct ChatAgentCardParts {
    PageHost& host;
    AgentCardStates& states;
    AgentResultParts results;
};

class ChatAgentCard final : public QWidget {
    Q_OBJECT
public:
    ChatAgentCard(ChatAgentCardFields fields, ChatAgentCardParts parts, QWidget* parent = nullptr);

    ElidedText* titleText() const { return title_; }
    AgentTextButton* stepsButton() const { return steps_; }
    AgentProgress* progress() const { return progress_; }
    ElidedLinesText* instructionText() const { return instruction_; }
    WrappedText* errorText() const { return error_; }
    AgentTextButton* pauseButton() const { return pause_; }
    AgentTaskActions* controls() const { return controls_; }
    AgentResultActions* resultActions() const { return result_; }
    struct FileLine {
        AgentTextButton* name;
        AgentFileActionButton* button;
    };
    const std::vector<FileLine>& fileLines() const { return files_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void addHeader(QLayout* column);
    void addControls(QLayout* column);
    void addFiles(QLayout* column);
    void openFile(const Json& artifact, bool share, QWidget* anchor);

    ChatAgentCardFields fields_;
    ChatAgentCardParts parts_;
    ElidedText* title_ = nullptr;
    AgentTextButton* steps_ = nullptr;
    AgentProgress* progress_ = nullptr;
    ElidedLinesText* instruction_ = nullptr;
    WrappedText* error_ = nullptr;
    AgentTextButton* pause_ = nullptr;
    AgentTaskActions* controls_ = nullptr;
    AgentResultActions* result_ = nullptr;
    std::vector<FileLine> files_;
};
