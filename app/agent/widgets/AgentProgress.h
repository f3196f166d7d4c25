// The steps of an agent task as its card shows them: the recent ones or all of them, what the
// task is doing now, the toggle between the two and, while it runs, its running time. It draws
// what agentProgressModel gives; only the expanded flag is its own, kept by the card's owner.
#pragma once

#include "agent/AgentCardStates.h"
#include "agent/AgentElapsed.h"
#include "agent/AgentTask.h"
#include "ui/IosStyle.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class AgentElapsedLine;
class AgentTextButton;
class ProgressRow;
class QVBoxLayout;

namespace IosStyle::agentProgress {
inline constexpr TextStyle toggle{13};
inline constexpr int gap = 6;
} // namespace IosStyle::agentProgress

class AgentProgress final : public QWidget {
    Q_OBJECT
public:
    // state outlives the view.
    AgentProgress(std::shared_ptr<const AgentTask> task, bool live,
                  std::optional<AgentElapsed> elapsed, AgentProgressState& state,
                  QWidget* parent = nullptr);

    // The step lines, then the activity line when there is one.
    const std::vector<ProgressRow*>& rows() const { return rows_; }
    ProgressRow* activityRow() const { return activity_; }
    AgentTextButton* toggle() const { return toggle_; }
    AgentElapsedLine* elapsedLine() const { return elapsedLine_; }

private:
    void render();
    void flip();

    std::shared_ptr<const AgentTask> task_;
    bool live_;
    std::optional<AgentElapsed> elapsed_;
    AgentProgressState& state_;
    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
    std::vector<ProgressRow*> rows_;
    ProgressRow* activity_ = nullptr;
    AgentTextButton* toggle_ = nullptr;
    AgentElapsedLine* elapsedLine_ = nullptr;
};
