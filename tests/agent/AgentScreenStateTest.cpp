/*
 * Runs the agent history's screen state against a store kept in SQLite and a fake page host,
 * covering listing, failed loads, deletion and opening a task. The fixture's helpers write tasks
 * to the store, build the state and wait for its first load to end. The tests then act on the
 * state and check its list and error, the stored rows, and what the host was asked to show or
 * close with. A task must be stored before the state is built or loaded again, or the list won't
 * hold it.
 */
#include "agent/AgentScreenState.h"

#include "agent/AgentRunner.h"
#include "core/PageRequests.h"
#include "support/AgentStoreFixture.h"
#include "support/FakePageHost.h"
#include "support/PausingAgentRunner.h"
#include "support/SpinUntil.h"

#include <QDir>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <any>
#include <memory>

namespace {

class AgentScreenStateTest : public ::testing::Test, public AgentStoreFixture {
protected:
    // Moves the clock on after the save, so that a task stored later counts as newer. Without this
    // step two tasks would share a time and nothing would settle the newest-first order.
    std::shared_ptr<AgentTask> storedTask(const QString& goal) {
        auto task = newTask();
        task->goal = goal;
        await(agents.save(task));
        clock.advance(1000);
        return task;
    }
    void openHistory() {
        // The constructor starts the first load itself. The wait ends on an error as well, so a
        // test can also open a history whose load fails and then check which of the two happened.
        state = std::make_unique<AgentScreenState>(host, AgentStore(store()));
        ASSERT_TRUE(spinUntil([&] { return state->loaded() || state->error(); }));
    }
    QStringList goals() const {
        QStringList shown;
        for (const auto& task : state->tasks().tasks()) {
            shown.append(task->goal);
        }
        return shown;
    }
    // Makes the task list unreadable until the returned guard goes.
    auto breakTaskList() {
        auto hide = [](SqliteConnection& c) { c.exec("ALTER TABLE settings RENAME TO hidden"); };
        temp.query(hide);
        // The caller must keep the guard in a named variable. A discarded one would rename the
        // table back at once, and the load under test would succeed.
        return qScopeGuard([this] {
            auto show = [](SqliteConnection& c) {
                c.exec("ALTER TABLE hidden RENAME TO settings");
            };
            temp.query(show);
        });
    }

    FakePageHost host;
    // Declared after host, so it is destroyed before the host it was given.
    std::unique_ptr<AgentScreenState> state;
};

TEST_F(AgentScreenStateTest, ListsTheReadableTasksNewestFirst) {
    storedTask("first");
    // This row has a task's key but a text that isn't JSON. It is left out of the list without an
    // error, and the good tasks on either side still show.
    await(store().saveSetting(QStringLiteral("agent_task:broken"), QStringLiteral("{not json")));
    storedTask("second");
    openHistory();
    EXPECT_EQ(goals(), QStringList({"second", "first"}));
    EXPECT_FALSE(state->error());
    EXPECT_EQ(state->tasks().data(state->tasks().index(0), AgentHistoryModel::goalRole), "second");
}

TEST_F(AgentScreenStateTest, NoTasksIsALoadedEmptyList) {
    openHistory();
    EXPECT_TRUE(state->loaded());
    EXPECT_EQ(state->tasks().rowCount(), 0);
}

TEST_F(AgentScreenStateTest, AFailedLoadShowsTheErrorAndKeepsTheLastGoodList) {
    storedTask("kept");
    {
        // The guard ends with this block, so the table has its name back before the next load.
        const auto broken = breakTaskList();
        openHistory();
        EXPECT_FALSE(state->loaded());
        EXPECT_EQ(state->error(), HostText::key("i18n.agent_failed"));
    }
    state->load();
    ASSERT_TRUE(spinUntil([&] { return state->loaded(); }));
    EXPECT_EQ(goals(), QStringList({"kept"}));
    EXPECT_FALSE(state->error());

    const auto broken = breakTaskList();
    int changes = 0;
    // An earlier load has already succeeded, so waiting for loaded() could end before this one
    // does. The signal marks the new outcome.
    QObject::connect(state.get(), &AgentScreenState::changed, [&] { ++changes; });
    state->load();
    ASSERT_TRUE(spinUntil([&] { return changes > 0; }));
    EXPECT_EQ(state->error(), HostText::key("i18n.agent_failed"));
    EXPECT_EQ(goals(), QStringList({"kept"}));
}

TEST_F(AgentScreenStateTest, DeletesOnlyWhenConfirmedAndNoRunIsActive) {
    struct Case {
        const char* name;
        // Index of the chosen action: 0 is cancel, 1 is delete. Without a value the alert is
        // answered with an empty std::any.
        std::optional<int> answer;
        bool runActive;
        bool deleted;
    };
    const Case cases[] = {
        {"dismissed", std::nullopt, false, false},
        {"cancelled", 0, false, false},
        {"confirmed during a run", 1, true, false},
        {"confirmed", 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto task = storedTask(QStringLiteral("task"));
        // The artifact gives the task a folder on disk. Without it, the check that deletion
        // removes the folder would pass by itself.
        await(agents.writeArtifact(task, "1", "notes.md", "# Notes"));
        await(agents.save(task));
        openHistory();
        // The cases share one store and the three refused tasks stay in it, so the last case
        // starts with 4 rows and waits for 3.
        const int before = state->tasks().rowCount();
        host.alerts.clear();
        int changes = 0;
        // Connected after the load, so that the load's own signals aren't counted.
        QObject::connect(state.get(), &AgentScreenState::changed, [&] { ++changes; });
        // The run starts while the alert is open.
        PausingAgentRunner other(agents);
        host.holdAnswers = true;
        state->deleteTask(task);
        if (c.runActive) {
            AgentRunner::setActive(&other);
        }
        host.holdAnswers = false;
        // A run blocks the deletion if it is active when the answer arrives, even though none was
        // when the alert opened. The decision has to fall within this call, because the next line
        // clears the active run.
        host.releaseHeld(c.answer ? std::any(*c.answer) : std::any());
        // Cleared before an assertion can leave the loop, since the pointer must not outlive the
        // local runner.
        AgentRunner::setActive(nullptr);

        ASSERT_EQ(host.alerts.size(), 1U);
        const HostAlert& alert = host.alerts.front();
        EXPECT_EQ(alert.title, HostText::key("i18n.agent_delete"));
        EXPECT_EQ(alert.text, HostText::key("i18n.agent_delete_detail"));
        ASSERT_EQ(alert.actions.size(), 2U);
        EXPECT_EQ(alert.actions[0].label, HostText::key("i18n.cancel"));
        EXPECT_EQ(alert.actions[1].label, HostText::key("i18n.delete"));
        EXPECT_TRUE(alert.actions[1].destructive);

        if (c.deleted) {
            ASSERT_TRUE(spinUntil([&] { return state->tasks().rowCount() == before - 1; }));
            EXPECT_EQ(storedRow(task->storageKey()), QString());
            EXPECT_FALSE(QDir(agents.directory() + "/" + task->id).exists());
        } else {
            EXPECT_EQ(changes, 0);
            EXPECT_NE(storedRow(task->storageKey()), QString());
            EXPECT_TRUE(QDir(agents.directory() + "/" + task->id).exists());
        }
        EXPECT_FALSE(state->error());
        EXPECT_TRUE(host.snackBars.empty());
    }
}

TEST_F(AgentScreenStateTest, ReturningFromATaskReloadsARequestClosesTheHistory) {
    const auto task = storedTask("open me");
    openHistory();
    // The task's page resumes and completes it before it closes without a request.
    host.pageAnswer = [&](const std::any&) -> QCoro::Task<std::any> {
        // A copy is changed and saved, so the list can show the completed status only after
        // reading the store again.
        auto changed = std::make_shared<AgentTask>(*task);
        changed->status = AgentTask::completed;
        auto saving = agents.save(changed);
        co_await std::move(saving);
        co_return std::any();
    };
    state->open(state->tasks().taskAt(0));
    ASSERT_TRUE(
        spinUntil([&] { return state->tasks().taskAt(0)->status == AgentTask::completed; }));
    const auto* opened = host.lastOpened<AgentTaskPageRequest>();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->task->id, task->id);
    EXPECT_TRUE(host.closedWith.empty());

    // A coroutine lambda keeps its captures in the closure, so it may be dropped only now that the
    // first page has given its answer.
    host.pageAnswer = nullptr;
    host.pageAnswers.push_back(std::any(AgentChatRequest{*task}));
    state->open(state->tasks().taskAt(0));
    ASSERT_EQ(host.closedWith.size(), 1U);
    const auto* passed = std::any_cast<AgentChatRequest>(&host.closedWith.front());
    ASSERT_NE(passed, nullptr);
    EXPECT_EQ(passed->task.id, task->id);
}

TEST_F(AgentScreenStateTest, AHistoryLeftWhileATaskIsOpenDoesNothingMore) {
    const auto task = storedTask("open me");
    openHistory();
    host.holdAnswers = true;
    state->open(task);
    // The state goes while its open call still waits. The held request would close a living
    // history, so an empty closedWith shows that the late answer was dropped.
    state.reset();
    host.releaseHeld(std::any(AgentChatRequest{*task}));
    EXPECT_TRUE(host.closedWith.empty());
}

} // namespace
