// The controls under a stopped agent task: a hint, the error line, the refine button and the
// one recovery button. The view only renders its state, which the owner keeps per task id; it
// renders again on every change of the state, of the preferences and of any agent task.
#pragma once

#include "ui/IosStyle.h"

#include <QWidget>

class AgentTaskActionsState;
class IosActionButton;
class QVBoxLayout;
class WrappedText;

namespace IosStyle::agentTaskActions {
inline constexpr TextStyle hint{13};
inline constexpr TextStyle error{13};
inline constexpr TextStyle button{15, QFont::DemiBold};
inline constexpr int buttonHeight = 40;
inline constexpr int gap = 8;
} // namespace IosStyle::agentTaskActions

class AgentTaskActions final : public QWidget {
    Q_OBJECT
public:
    // state outlives the view.
    explicit AgentTaskActions(AgentTaskActionsState& state, QWidget* parent = nullptr);

    WrappedText* hintText() const { return hint_; }
    WrappedText* errorText() const { return error_; }
    IosActionButton* refineButton() const { return refine_; }
    IosActionButton* recoveryButton() const { return recovery_; }

    void render();

private:
    void recover();
    void refine();

    AgentTaskActionsState& state_;
    WrappedText* hint_;
    WrappedText* error_;
    IosActionButton* refine_;
    IosActionButton* recovery_;
};
