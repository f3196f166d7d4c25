// The button row under a finished agent result: export and save as note, with a spinner while
// one of them runs. The flows do the work; the row only starts them.
#pragma once

#include "agent/AgentStore.h"
#include "core/Json.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AgentResultActionsState;
class FileManager;
class IosActionButton;
class IosActivityIndicator;
class PageHost;

// What the row works with; host makes the row's host once the row exists.
struct AgentResultParts {
    AgentStore agents;
    FileManager& fileManager;
    std::function<std::unique_ptr<PageHost>(QWidget* view)> host;
};

class AgentResultActions final : public QWidget {
    Q_OBJECT
public:
    // artifact none: the task's answer.
    AgentResultActions(std::shared_ptr<const AgentTask> task, std::optional<Json> artifact,
                       AgentResultParts parts, QWidget* parent = nullptr);
    ~AgentResultActions() override;

    AgentResultActionsState& state() const { return *state_; }
    IosActivityIndicator* spinner() const { return spinner_; }
    IosActionButton* exportButton() const { return export_; }
    IosActionButton* saveNoteButton() const { return saveNote_; }

private:
    void exportResult();
    void saveNote();
    void showBusy();

    std::shared_ptr<const AgentTask> task_;
    std::optional<Json> artifact_;
    AgentResultParts parts_;
    std::unique_ptr<PageHost> host_;
    std::unique_ptr<AgentResultActionsState> state_;
    IosActivityIndicator* spinner_;
    IosActionButton* export_;
    IosActionButton* saveNote_;
};
