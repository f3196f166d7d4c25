/*
 * Starts the export and the note flow of a result as launched tasks and shows when one is running.
 * Both pass through perform of the same state object, whose busyChanged signal leads to showBusy;
 * that disables both buttons, so a running flow blocks the other as well as itself. The flows get
 * their own copies of the context, task and artifact.
 */
#include "agent/widgets/AgentResultActions.h"

#include "agent/AgentResultActionsState.h"
#include "agent/AgentResultFlows.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "ui/FlowLayout.h"
#include "ui/IosActionButton.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"

// The order of the members matters: host_ is made from parts_, since the parts parameter has been
// moved from by then, and parts_ must therefore be declared first.
AgentResultActions::AgentResultActions(std::shared_ptr<const AgentTask> task,
                                       std::optional<Json> artifact, AgentResultParts parts,
                                       QWidget* parent)
    : QWidget(parent)
    , task_(std::move(task))
    , artifact_(std::move(artifact))
    , parts_(std::move(parts))
    , host_(parts_.host(this))
    , state_(std::make_unique<AgentResultActionsState>()) {
    namespace style = IosStyle::agentResult;
    setObjectName(QStringLiteral("agent-result-actions"));
    auto* row = new FlowLayout(style::gap, style::gap, this);
    row->setContentsMargins(0, 0, 0, 0);
    spinner_ = new IosActivityIndicator(style::spinnerSize, this);
    // As tall as the buttons, so that it sits on their middle line.
    spinner_->setFixedSize(style::spinnerSize, style::buttonHeight);
    row->addWidget(spinner_);
    export_ = new IosActionButton(
        QStringLiteral("i18n.agent_export"), style::button, &IosPalette::blue, style::buttonHeight,
        [this] { exportResult(); }, this);
    row->addWidget(export_);
    saveNote_ = new IosActionButton(
        QStringLiteral("i18n.agent_save_note"), style::button, &IosPalette::blue,
        style::buttonHeight, [this] { saveNote(); }, this);
    row->addWidget(saveNote_);
    connect(state_.get(), &AgentResultActionsState::busyChanged, this,
            &AgentResultActions::showBusy);
    // The signal only tells of later changes, so the first look is set by hand.
    showBusy();
}

// The controller goes before the host its flows use.
AgentResultActions::~AgentResultActions() {
    state_.reset();
}

void AgentResultActions::exportResult() {
    // The export button's place in window coordinates, taken at the press: a button at (16, 0) in
    // a row whose corner is at (0, 500) gives (16, 500). exportAgentResult gets it as its anchor.
    const QRect anchor(export_->mapTo(window(), QPoint(0, 0)), export_->size());
    AgentResultContext context{*host_, Guard(this), parts_.agents, parts_.fileManager};
    AgentResultActionsState* state = state_.get();
    // The captured shared pointer keeps the task alive for as long as the flow holds it, even if
    // the row goes first.
    launch(logAgent, "agent result export",
           [state, context, anchor, task = task_, artifact = artifact_] {
               // The flow is handed over as a function, not started here, so that perform decides
               // when it runs.
               return state->perform([context, anchor, task, artifact] {
                   return exportAgentResult(context, anchor, task, artifact);
               });
           });
}

// Goes the same way as the export, but without an anchor.
void AgentResultActions::saveNote() {
    AgentResultContext context{*host_, Guard(this), parts_.agents, parts_.fileManager};
    AgentResultActionsState* state = state_.get();
    launch(logAgent, "agent result note", [state, context, task = task_, artifact = artifact_] {
        return state->perform(
            [context, task, artifact] { return saveAgentNote(context, task, artifact); });
    });
}

void AgentResultActions::showBusy() {
    // Read afresh from the state, so this can be called at any time and as often as wanted.
    const bool busy = state_->busy();
    spinner_->setVisible(busy);
    export_->setEnabled(!busy);
    saveNote_->setEnabled(!busy);
}
