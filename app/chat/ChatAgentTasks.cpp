/*
 * Derives a card's flags from the task, the chat's fields and the run in progress, and files the
 * updates of runs from elsewhere under their user message. The flags are computed from the
 * arguments alone, so they are only as current as the fields and the run passed in.
 */
#include "chat/ChatAgentTasks.h"

#include "agent/AgentRunner.h"
#include "chat/ChatHomeState.h"
#include "core/Launch.h"
#include "core/Logging.h"

ChatAgentRun ChatAgentRun::of(const AgentRunner* runner) {
    ChatAgentRun run;
    run.active = runner != nullptr;
    // A runner without a task yet counts as active with no taskId: resuming is withheld from every
    // card, and none is live.
    if (runner != nullptr && runner->task()) {
        run.taskId = runner->task()->id;
    }
    return run;
}

ChatAgentCardView chatAgentCardView(const AgentTask& task, const ChatHomeFields& fields,
                                    const ChatAgentRun& run) {
    ChatAgentCardView view;
    view.live = run.taskId == task.id && task.status == AgentTask::running;
    view.resumeOffered = !fields.replying && !run.active && !fields.messages.empty() &&
                         task.userMessageId == fields.messages.back().id;
    const std::optional<qint64> providerId = fields.shownProviderId();
    const ProviderConfig* provider = fields.allowedProvider(providerId);
    // A chat without a model of its own answers with its service's, as the turn does.
    QString model = fields.shownModel();
    if (model.isEmpty() && provider != nullptr) {
        model = provider->model;
    }
    view.selectionChanged = providerId != task.providerId || model != task.model;
    // Protocol and address are compared only while the service is still allowed; a task with an
    // empty endpoint skips the address.
    if (provider != nullptr) {
        view.selectionChanged = view.selectionChanged || provider->protocol != task.protocol ||
                                (!task.endpoint.isEmpty() && provider->baseUrl != task.endpoint);
    }
    view.elapsed = fields.replying && fields.replyingTopicId && task.topicId &&
                   *fields.replyingTopicId == *task.topicId;
    return view;
}

ChatAgentTasks::ChatAgentTasks(ChatHomeState& state)
    : state_(state) {}

void ChatAgentTasks::taskUpdated(const std::shared_ptr<AgentTask>& task) {
    if (!state_.alive() || !task || !task->topicId || !task->userMessageId ||
        !state_.shows(*task->topicId) || state_.fields().switching) {
        return;
    }
    const std::shared_ptr<AgentRunner>& own = state_.replyRunner();
    if (own && own->task() && own->task()->id == task->id) {
        return;
    }
    state_.putAgentTask(*task->userMessageId, task);
    // The card is in place before this check, so an update during a run changes the card alone.
    // The captured pointer keeps the state alive through the load.
    if (AgentRunner::active() == nullptr) {
        std::shared_ptr<ChatHomeState> self = state_.shared_from_this();
        launch(logChat, "chat load", [self]() -> QCoro::Task<> {
            auto loading = self->load();
            co_await std::move(loading);
        });
    }
}
