/*
 * Loads the stored tasks into the history model, opens one on its own page and deletes one after a
 * confirmation. Each action starts a coroutine through launch and takes a generation guard before
 * its first wait. Once a wait is over, the guard is tested before any member is touched, as the
 * controller may have been destroyed meanwhile. Opening without a returned request and a
 * successful deletion both end in a fresh load.
 */
#include "agent/AgentScreenState.h"

#include "agent/AgentRunner.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageRequests.h"

#include <any>

AgentScreenState::AgentScreenState(PageHost& host, AgentStore store, QObject* parent)
    : QObject(parent)
    , host_(host)
    , store_(std::move(store)) {
    load();
}

AgentScreenState::~AgentScreenState() {
    // Turns the guards held by suspended coroutines false, so they end without using this object.
    generation_.advance();
}

void AgentScreenState::load() {
    launch(logAgent, "agent history load", [this] { return reload(); });
}

QCoro::Task<> AgentScreenState::reload() {
    const Guard shown = generation_.guard();
    std::optional<std::vector<std::shared_ptr<AgentTask>>> tasks;
    try {
        auto listing = store_.tasks();
        tasks = co_await std::move(listing);
    } catch (...) {
        logSwallowed(logAgent(), "agent history load", std::current_exception());
    }
    if (!shown) {
        co_return;
    }
    // An empty list is still a good load; only a thrown failure leaves the optional unset, and
    // then the old rows and loaded_ stay.
    if (tasks) {
        tasks_.setTasks(std::move(*tasks));
        loaded_ = true;
        error_.reset();
    } else {
        error_ = HostText::key(QStringLiteral("i18n.agent_failed"));
    }
    emit changed();
}

void AgentScreenState::open(std::shared_ptr<AgentTask> task) {
    launch(logAgent, "agent history task",
           [this, task = std::move(task)] { return openTask(task); });
}

QCoro::Task<> AgentScreenState::openTask(std::shared_ptr<AgentTask> task) {
    const Guard shown = generation_.guard();
    auto opening = host_.open(AgentTaskPageRequest{std::move(task)});
    std::optional<AgentChatRequest> request = co_await std::move(opening);
    if (!shown) {
        co_return;
    }
    if (request) {
        // The request becomes this page's own result, so no reload is needed.
        host_.closePage(std::any(std::move(*request)));
        co_return;
    }
    // The task may have changed on its page (a resume, a pause, an instruction).
    load();
}

void AgentScreenState::deleteTask(std::shared_ptr<AgentTask> task) {
    launch(logAgent, "agent history delete",
           [this, task = std::move(task)] { return confirmDelete(task); });
}

QCoro::Task<> AgentScreenState::confirmDelete(std::shared_ptr<AgentTask> task) {
    const Guard shown = generation_.guard();
    HostAlert alert{HostText::key(QStringLiteral("i18n.agent_delete")),
                    HostText::key(QStringLiteral("i18n.agent_delete_detail")),
                    false,
                    {{HostText::key(QStringLiteral("i18n.cancel"))},
                     {HostText::key(QStringLiteral("i18n.delete")), true}}};
    auto asking = host_.showAlert(std::move(alert));
    const std::optional<int> answer = co_await std::move(asking);
    // A run in progress may be working on this very task and its folder, so nothing goes
    // while one is, whichever task it runs.
    if (!shown || answer != 1 || AgentRunner::active() != nullptr) {
        co_return;
    }
    try {
        auto deleting = store_.deleteTask(std::move(task));
        co_await std::move(deleting);
    } catch (...) {
        logSwallowed(logAgent(), "agent history delete", std::current_exception());
        if (shown) {
            error_ = HostText::key(QStringLiteral("i18n.agent_failed"));
            emit changed();
        }
        co_return;
    }
    if (shown) {
        load();
    }
}
