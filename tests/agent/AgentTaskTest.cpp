#include "agent/AgentTask.h"
#include "agent/AgentChatRequest.h"
#include "agent/AgentPolicy.h"
#include "agent/AgentRunner.h"
#include "agent/AgentStore.h"
#include "core/SettingsKeys.h"
#include "support/Async.h"
#include "support/ManualClock.h"
#include "support/SequenceUuids.h"
#include "support/TempChatStore.h"

#include <gtest/gtest.h>

namespace {

AgentTask::NewTask fields(std::optional<qint64> topic, std::optional<qint64> userMessage) {
    AgentTask::NewTask f;
    f.endpoint = QStringLiteral("https://api.example.com/v1");
    f.goal = QStringLiteral("write a report");
    f.model = QStringLiteral("m");
    f.protocol = ApiProtocol::anthropic;
    f.providerId = 3;
    f.topicId = topic;
    f.userMessageId = userMessage;
    return f;
}

TEST(AgentPolicy, IsContinueTable) {
    const std::vector<std::pair<QString, bool>> cases{
        {QStringLiteral("继续"), true},       {QStringLiteral("繼續"), true},
        {QStringLiteral("继续任务"), true},   {QStringLiteral("繼續任務"), true},
        {QStringLiteral("continue"), true},   {QStringLiteral("  Resume  "), true},
        {QStringLiteral("CONTINUE!!"), true}, {QStringLiteral("继续。"), true},
        {QStringLiteral("继续！.！"), true},  {QStringLiteral("\u3000continue.\n"), true},
        {QStringLiteral("continue?"), false}, {QStringLiteral("please continue"), false},
        {QStringLiteral("继续 ."), false},    {QStringLiteral(".continue"), false},
        {QStringLiteral(""), false},          {QStringLiteral("..."), false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(AgentPolicy::isContinue(text), expected) << text.toStdString();
    }
}

TEST(AgentTask, ANewTaskIsPausedWithAFreshIdAndRoundTripsThroughItsStoredForm) {
    SequenceUuids uuids;
    AgentTask task(fields(5, 9), uuids);
    EXPECT_EQ(task.id, QStringLiteral("00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(task.status, AgentTask::paused);
    EXPECT_TRUE(task.answer.isEmpty());
    EXPECT_TRUE(task.canResume());
    EXPECT_EQ(task.storageKey(), QStringLiteral("agent_task:") + task.id);
    EXPECT_EQ(AgentTask(fields(5, 9)).id.size(), 36);

    Json stored = task.toJson();
    EXPECT_EQ(stored["protocol"], "anthropic");
    EXPECT_EQ(stored["topicId"], 5);
    stored["steps"] = Json::array({1, 2}); // a key of the full record survives a rewrite
    AgentTask read = AgentTask::fromJson(stored);
    EXPECT_EQ(read.topicId, 5);
    EXPECT_EQ(read.userMessageId, 9);
    EXPECT_EQ(read.protocol, ApiProtocol::anthropic);
    read.status = AgentTask::completed;
    EXPECT_FALSE(read.canResume());
    EXPECT_EQ(read.toJson()["steps"], Json::array({1, 2}));
}

TEST(AgentTask, UnreadableRecordsAreRefused) {
    SequenceUuids uuids;
    const Json good = AgentTask(fields(1, 1), uuids).toJson();
    const std::vector<std::pair<const char*, Json>> damage{
        {"id", "*"}, {"id", 7}, {"status", "done"}, {"topicId", "1"}, {"protocol", "openai"}};
    for (const auto& [key, value] : damage) {
        Json bad = good;
        bad[key] = value;
        EXPECT_THROW(AgentTask::fromJson(bad), AppException) << key;
    }
    EXPECT_THROW(AgentTask::fromJson(Json::array()), AppException);
}

TEST(AgentTask, NoteKeysHaveTheirStoredForm) {
    EXPECT_EQ(agentKeys::note(QStringLiteral("t"), QStringLiteral("a.md"), 4),
              QStringLiteral("agent_note:t:a.md:4"));
    EXPECT_EQ(agentKeys::task(QStringLiteral("t")), QStringLiteral("agent_task:t"));
}

TEST(AgentStore, ForTopicKeepsTheNewestTaskOfEachUserMessageOfThatChat) {
    TempChatStore temp;
    SequenceUuids uuids;
    const auto save = [&](AgentTask task, qint64 createdAt) {
        task.createdAt = createdAt;
        await(temp.store->saveSetting(task.storageKey(),
                                      QString::fromUtf8(json::dump(task.toJson()))));
        return task.id;
    };
    save(AgentTask(fields(1, 10), uuids), 100);
    const QString newest = save(AgentTask(fields(1, 10), uuids), 200);
    save(AgentTask(fields(1, 10), uuids), 150);
    const QString other = save(AgentTask(fields(1, 11), uuids), 100);
    save(AgentTask(fields(1, std::nullopt), uuids), 300);
    save(AgentTask(fields(2, 10), uuids), 400);
    await(temp.store->saveSetting(QStringLiteral("agent_task:junk"), QStringLiteral("[")));

    const auto tasks = await(AgentStore(*temp.store).forTopic(1));
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks.at(10).id, newest);
    EXPECT_EQ(tasks.at(11).id, other);
}

// A new task is stamped with the clock's time when it is made, so the store can tell the newest
// of several tasks for one user message whatever order their rows were written in.
TEST(AgentStore, ANewTaskTakesTheClocksTimeSoTheNewestIsFound) {
    TempChatStore temp;
    SequenceUuids uuids;
    ManualClock clock;
    clock.setNowMs(2000);
    const AgentTask newer(fields(1, 10), uuids, clock);
    clock.setNowMs(1000);
    const AgentTask older(fields(1, 10), uuids, clock);
    EXPECT_EQ(newer.createdAt, 2000);
    EXPECT_EQ(older.createdAt, 1000);
    for (const AgentTask* task : {&newer, &older}) {
        await(temp.store->saveSetting(task->storageKey(),
                                      QString::fromUtf8(json::dump(task->toJson()))));
    }
    const auto tasks = await(AgentStore(*temp.store).forTopic(1));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks.at(10).id, newer.id);
}

TEST(AgentRunner, ActiveIsAProcessWideRegistry) {
    TempChatStore temp;
    AgentStore store(*temp.store);
    EXPECT_EQ(AgentRunner::active(), nullptr);
    {
        AgentRunner runner(store);
        SequenceUuids uuids;
        runner.setTask(AgentTask(fields(1, 2), uuids));
        AgentRunner::setActive(&runner);
        EXPECT_EQ(AgentRunner::active(), &runner);
        EXPECT_EQ(AgentRunner::active()->task()->topicId, 1);
        // What an agent page hands back: the running task, whole through its stored form, and
        // no model switch unless the user asked for one.
        const AgentChatRequest back{.task = *runner.task()};
        EXPECT_FALSE(back.switchModel);
        const AgentTask carried = AgentTask::fromJson(back.task.toJson());
        EXPECT_EQ(carried.id, runner.task()->id);
        EXPECT_EQ(carried.topicId, 1);
        EXPECT_EQ(carried.userMessageId, 2);
        EXPECT_EQ(carried.protocol, ApiProtocol::anthropic);
    }
    EXPECT_EQ(AgentRunner::active(), nullptr); // a destroyed runner is never left active
}

} // namespace
