/*
 * Drives the page of one agent task by following a run already going or by starting its own. The
 * constructor attaches to the active runner if it works on the same task id; otherwise run() makes
 * a runner on first use and launches runTask, which shares ownership of runner and task so the run
 * survives the page. Both runners forward their changed signal, and task(), busy() and pause()
 * choose between them at each call. The own runner is disposed by the destructor when idle, or by
 * runTask when the page went away during the run.
 */
#include "agent/AgentTaskScreenState.h"

#include "agent/AgentPresentation.h"
#include "agent/AgentResultFlows.h"
#include "agent/AgentRunner.h"
#include "agent/AgentTaskActionsState.h"
#include "core/ChatAttachment.h"
#include "core/FailureLog.h"
#include "core/Generation.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageRequests.h"
#include "platform/AppLifecycle.h"
#include "search/SafeSearchUrl.h"

#include <any>

AgentTaskScreenState::AgentTaskScreenState(std::shared_ptr<AgentTask> task,
                                           AgentTaskScreenParts parts, QObject* parent)
    : QObject(parent)
    , parts_(std::move(parts))
    , task_(std::move(task)) {
    connect(&parts_.lifecycle, &AppLifecycle::changed, this,
            &AgentTaskScreenState::lifecycleChanged);
    // A run of this task already going (the chat's) is followed live; one of another task never
    // attaches, so the page stays idle until it ends.
    if (AgentRunner* active = AgentRunner::active();
        active && active->task() && active->task()->id == task_->id) {
        // attached_ is a QPointer, so it turns null if that runner is destroyed before the page;
        // the methods here test it before use.
        attached_ = active;
        connect(active, &AgentRunner::changed, this, &AgentTaskScreenState::changed);
    }
}

AgentTaskScreenState::~AgentTaskScreenState() {
    // A run in progress keeps its runner and disposes of it at its end.
    if (runner_ && !running_) {
        runner_->dispose();
    }
}

std::shared_ptr<AgentTask> AgentTaskScreenState::task() const {
    if (attached_ && attached_->task()) {
        return attached_->task();
    }
    return task_;
}

bool AgentTaskScreenState::busy() const {
    if (running_) {
        return true;
    }
    // An attached runner that is no longer the active one, or whose task has left the running
    // status, counts as idle.
    return attached_ && AgentRunner::active() == attached_.data() &&
           task()->status == AgentTask::running;
}

AgentTaskActionsState& AgentTaskScreenState::actions() {
    AgentTaskActionsInputs inputs{
        task(), [this] { run(); },
        [this](AgentChatRequest request) { parts_.host.closePage(std::any(std::move(request))); },
        [&host = parts_.host]() -> QCoro::Task<std::optional<AgentChatRequest>> {
            // The reference capture binds to the host itself, so this flow needs no live page. The
            // capture is read before the first wait and not again after it.
            auto opening = host.open(AgentSettingsRequest{});
            co_return co_await std::move(opening);
        },
        false};
    if (!actions_) {
        actions_ = std::make_unique<AgentTaskActionsState>(
            AgentTaskActionsParts{parts_.host, parts_.preferences, parts_.store.chatStore()},
            std::move(inputs));
    } else if (actions_->task() != inputs.task) {
        // The comparison is by object, not by id: an attached runner may hold a different object
        // for the same task, and the controls must then follow that one.
        actions_->setInputs(std::move(inputs));
    }
    return *actions_;
}

AgentRunner& AgentTaskScreenState::ownRunner() {
    if (!runner_) {
        // The runner is made once and reused by later runs, so the signal is connected once and
        // one change is not reported twice.
        runner_ = parts_.runners();
        connect(runner_.get(), &AgentRunner::changed, this, &AgentTaskScreenState::changed);
    }
    return *runner_;
}

void AgentTaskScreenState::run() {
    if (busy() || AgentRunner::active()) {
        return;
    }
    // Set before the launch, so a second press is refused by busy() without depending on how soon
    // the runner becomes the active one.
    running_ = true;
    error_.reset();
    ownRunner();
    emit changed();
    launch(logAgent, "agent task page run",
           [self = QPointer<AgentTaskScreenState>(this), runner = runner_, task = task()] {
               return runTask(self, runner, task);
           });
}

QCoro::Task<> AgentTaskScreenState::runTask(QPointer<AgentTaskScreenState> self,
                                            std::shared_ptr<AgentRunner> runner,
                                            std::shared_ptr<AgentTask> task) {
    bool failed = false;
    try {
        auto running = runner->run(std::move(task));
        co_await std::move(running);
    } catch (...) {
        logSwallowed(logAgent(), "agent task page run", std::current_exception());
        failed = true;
    }
    // The page may have closed during the wait, which is why this function is static and reaches
    // members only through self, after this test.
    if (!self) {
        runner->dispose();
        co_return;
    }
    self->running_ = false;
    if (failed) {
        self->error_ = HostText::key(QStringLiteral("i18n.agent_save_failed"));
    }
    emit self->changed();
}

void AgentTaskScreenState::pause() {
    if (attached_ && AgentRunner::active() == attached_.data()) {
        attached_->pause();
    } else if (runner_) {
        runner_->pause();
    }
}

void AgentTaskScreenState::lifecycleChanged(AppLifecycleState state) {
    if (state == AppLifecycleState::detached) {
        pause();
    }
}

void AgentTaskScreenState::artifact(const Json& entry, bool share, std::optional<QRect> anchor) {
    launch(logAgent, "agent task file",
           [this, entry, share, anchor] { return openArtifact(entry, share, anchor); });
}

QCoro::Task<> AgentTaskScreenState::openArtifact(Json entry, bool share,
                                                 std::optional<QRect> anchor) {
    const Guard shown(this);
    std::optional<HostText> failure;
    try {
        auto opening = openAgentArtifact({parts_.host, shown, parts_.store, parts_.fileManager},
                                         task(), std::move(entry), share, anchor);
        co_await std::move(opening);
    } catch (const AttachmentException& error) {
        logSwallowed(logAgent(), "agent task file", std::current_exception());
        // The handlers fill a local instead of error_, because the page may be gone by now;
        // members are touched only after shown has been tested below.
        failure = HostText::key(error.key());
    } catch (...) {
        logSwallowed(logAgent(), "agent task file", std::current_exception());
        failure = HostText::key(QStringLiteral("i18n.attachment_unavailable"));
    }
    if (!shown || !failure) {
        co_return;
    }
    // The line stays until run() clears it or a later failure replaces it.
    error_ = std::move(failure);
    emit changed();
}

void AgentTaskScreenState::link(const std::optional<QString>& url) {
    if (!url) {
        return;
    }
    // An address that safeSearchUrl refuses is ignored without an error line, like a missing one.
    if (const std::optional<QUrl> safe = safeSearchUrl(*url)) {
        parts_.host.openLink(safe->toString(QUrl::FullyEncoded));
    }
}

void AgentTaskScreenState::toggleSteps() {
    showSteps_ = !showSteps_;
    emit changed();
}
