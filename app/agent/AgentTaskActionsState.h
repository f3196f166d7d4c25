// The controller of a stopped agent task's controls: which recovery action they show, and
// carrying out that action or a refinement. The owner of the controls keeps one per task id for
// as long as the task is shown, so an action chosen by an earlier fix outlives every rebuild of
// the view; flows stop quietly once the state is gone.
#pragma once

#include "agent/AgentChatRequest.h"
#include "agent/AgentRecovery.h"
#include "agent/AgentStore.h"
#include "core/PageHost.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppPreferences;
class ChatStore;

// What the controls work with; all of it outlives the state.
struct AgentTaskActionsParts {
    PageHost& host;
    AppPreferences& preferences;
    ChatStore& store;
};

// What the owner gives the controls of one task.
struct AgentTaskActionsInputs {
    std::shared_ptr<AgentTask> task;
    // Resumes the task; empty where the controls cannot resume it.
    std::function<void()> onResume;
    std::function<void(AgentChatRequest)> onChat;
    // Opens the agent settings page; its answer, if any, goes on to the chat.
    std::function<QCoro::Task<std::optional<AgentChatRequest>>()> onSettings;
    // The chat's model choice differs from the task's.
    bool retry = false;
};

class AgentTaskActionsState final : public QObject {
    Q_OBJECT
public:
    AgentTaskActionsState(AgentTaskActionsParts parts, AgentTaskActionsInputs inputs,
                          QObject* parent = nullptr);

    // The owner's rebuild passes the current inputs; chosen, busy and error stay.
    void setInputs(AgentTaskActionsInputs inputs);
    const AgentTaskActionsInputs& inputs() const { return inputs_; }
    const std::shared_ptr<AgentTask>& task() const { return inputs_.task; }
    AppPreferences& preferences() const { return parts_.preferences; }

    std::optional<AgentRecoveryAction> chosen() const { return chosen_; }
    bool busy() const { return busy_; }
    // The line the controls show in the error colour.
    const std::optional<HostText>& error() const { return error_; }

    // Read live, so a switch turned off elsewhere shows at the next render.
    AgentRecoveryAction shownAction() const;
    // The recovery button's label key.
    QString actionLabelKey() const;
    // The hint above the buttons, if any.
    std::optional<QString> hintKey() const;
    // Whether the controls show at all (not for a completed task).
    bool visible() const;
    bool refineOffered() const;
    // Both buttons take a press only while nothing runs, here or anywhere.
    bool enabled() const;

    // Carries out action; failures show as the error line.
    QCoro::Task<> open(AgentRecoveryAction action);
    // Asks for an instruction, adds it to the task and resumes it.
    QCoro::Task<> refine();

signals:
    void changed();

private:
    void start();
    void finish();
    QCoro::Task<> openContext();
    QCoro::Task<> openService();
    QCoro::Task<> openSettings();

    AgentTaskActionsParts parts_;
    AgentTaskActionsInputs inputs_;
    std::optional<AgentRecoveryAction> chosen_;
    bool busy_ = false;
    std::optional<HostText> error_;
};
