/*
 * Creates four widgets once and lets render() decide which of them are visible, what they say and
 * whether they can be pressed. Three signals lead to render(), and it reads everything from the
 * state each time, so a surplus call changes nothing. The two buttons start asynchronous work on
 * the state and do not touch the widgets; the outcome shows up when a signal causes the next
 * render.
 */
#include "agent/widgets/AgentTaskActions.h"

#include "agent/AgentRunner.h"
#include "agent/AgentTaskActionsState.h"
#include "core/AppPreferences.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "ui/HostTextShown.h"
#include "ui/IosActionButton.h"
#include "ui/IosColors.h"
#include "ui/KitText.h"

#include <QVBoxLayout>

AgentTaskActions::AgentTaskActions(AgentTaskActionsState& state, QWidget* parent)
    : QWidget(parent)
    , state_(state) {
    namespace style = IosStyle::agentTaskActions;
    setObjectName(QStringLiteral("agent-task-actions"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(style::gap);
    hint_ = new WrappedText(QString(), style::hint, &IosPalette::secondary, 0, false, this);
    error_ = new WrappedText(QString(), style::error, &IosPalette::destructive, 0, false, this);
    refine_ = new IosActionButton(
        QStringLiteral("i18n.agent_refine"), style::button, &IosPalette::blue, style::buttonHeight,
        [this] { refine(); }, this);
    refine_->setObjectName(QStringLiteral("agent-refine"));
    recovery_ = new IosActionButton(
        QString(), style::button, &IosPalette::blue, style::buttonHeight, [this] { recover(); },
        this);
    recovery_->setObjectName(QStringLiteral("agent-recovery-action"));
    // The casts give the braced list one element type; with four different pointer types the loop
    // would not compile.
    for (QWidget* part : {static_cast<QWidget*>(hint_), static_cast<QWidget*>(error_),
                          static_cast<QWidget*>(refine_), static_cast<QWidget*>(recovery_)}) {
        column->addWidget(part);
    }
    connect(&state_, &AgentTaskActionsState::changed, this, &AgentTaskActions::render);
    connect(&state_.preferences(), &AppPreferences::changed, this, &AgentTaskActions::render);
    connect(&AgentRunner::updates(), &AgentUpdates::updated, this, &AgentTaskActions::render);
    render();
}

void AgentTaskActions::render() {
    // A completed task shows nothing: every part hides, so the block takes no room.
    const bool shown = state_.visible();
    const std::optional<QString> hint = state_.hintKey();
    hint_->setKey(hint.value_or(QString()));
    hint_->setVisible(shown && hint.has_value());
    const std::optional<HostText>& error = state_.error();
    error_->setKey(error ? keyOrText(*error) : QString());
    error_->setVisible(shown && error.has_value());
    // One flag serves both buttons, so refine and recovery are blocked and released together.
    const bool enabled = state_.enabled();
    refine_->setVisible(shown && state_.refineOffered());
    refine_->setEnabled(enabled);
    recovery_->setLabel(state_.actionLabelKey());
    recovery_->setVisible(shown);
    recovery_->setEnabled(enabled);
}

void AgentTaskActions::recover() {
    AgentTaskActionsState* state = &state_;
    // The action is read at the press and passed by value, so a render that changes the label
    // afterwards cannot change what was chosen. The lambda captures the state and not this,
    // because the work may still run after the view is gone, while the state outlives it.
    const AgentRecoveryAction action = state_.shownAction();
    launch(logAgent, "agent recovery action", [state, action] { return state->open(action); });
}

void AgentTaskActions::refine() {
    AgentTaskActionsState* state = &state_;
    launch(logAgent, "agent refine", [state] { return state->refine(); });
}
