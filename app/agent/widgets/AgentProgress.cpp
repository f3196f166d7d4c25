/*
 * Shows a task's steps by building all of its lines anew from agentProgressModel each time. The
 * constructor renders once; after that a press on the toggle goes through flip, which changes the
 * expanded flag and renders again. The flag lies in the owner's state, held by reference, so it
 * outlasts this view. Ticks of the running time bypass render and go straight to the elapsed line.
 */
#include "agent/widgets/AgentProgress.h"

#include "agent/AgentProgressModel.h"
#include "agent/widgets/AgentElapsedLine.h"
#include "agent/widgets/AgentTextButton.h"
#include "agent/widgets/ProgressRow.h"

#include <QVBoxLayout>

using namespace IosStyle::agentProgress;

AgentProgress::AgentProgress(std::shared_ptr<const AgentTask> task, bool live,
                             std::optional<AgentElapsed> elapsed, AgentProgressState& state,
                             QWidget* parent)
    : QWidget(parent)
    , task_(std::move(task))
    , live_(live)
    , elapsed_(std::move(elapsed))
    , state_(state)
    , column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    render();
}

void AgentProgress::render() {
    if (content_ != nullptr) {
        // The toggle that asked for this render is still in its press: let it go later.
        content_->hide();
        // Without its parent the old content also leaves column_, and nothing but deleteLater
        // would free it.
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* lines = new QVBoxLayout(content_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(gap);
    // These point into the old content. Activity, toggle and time are each made only under a
    // condition below, so a pointer left standing would dangle.
    rows_.clear();
    activity_ = nullptr;
    toggle_ = nullptr;
    elapsedLine_ = nullptr;

    const AgentProgressModel model = agentProgressModel(*task_, live_, state_.expanded);
    for (const AgentProgressLine& line : model.steps) {
        rows_.push_back(new ProgressRow(line, content_));
        lines->addWidget(rows_.back());
    }
    if (model.activity) {
        activity_ = new ProgressRow(*model.activity, content_);
        rows_.push_back(activity_);
        lines->addWidget(activity_);
    }
    if (model.toggle) {
        toggle_ = new AgentTextButton(
            *model.toggle, IosStyle::agentProgress::toggle, 1, [this] { flip(); }, content_);
        toggle_->setObjectName(QStringLiteral("agent-progress-toggle"));
        lines->addWidget(toggle_, 0, Qt::AlignLeft);
    }
    if (live_ && elapsed_) {
        elapsedLine_ = new AgentElapsedLine(elapsed_->read(), content_);
        lines->addWidget(elapsedLine_);
        // The line and the reader are captured by value, so a tick never goes through
        // elapsedLine_, which the next render replaces.
        elapsed_->follow(elapsedLine_, [line = elapsedLine_, read = elapsed_->read] {
            line->setElapsedMs(read());
        });
    }
    column_->addWidget(content_);
    // A finished task without steps shows nothing here, not even its spacing.
    setVisible(!rows_.empty() || toggle_ != nullptr || elapsedLine_ != nullptr);
}

void AgentProgress::flip() {
    // Changed before rendering, as render reads the flag to choose the lines.
    state_.expanded = !state_.expanded;
    render();
}
