#include "agent/AgentStore.h"

#include "agent/AgentEntries.h"
#include "api/ModelToolTurn.h"
#include "core/Database.h"
#include "core/SettingsKeys.h"
#include "core/Text.h"
#include "i18n/I18n.h"
#include "support/AgentStoreFixture.h"
#include "support/ApiFixtures.h"
#include "support/ParkedDatabase.h"
#include "support/Utf8.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <string_view>

namespace {

using testsupport::dumped;

using testsupport::u;

QString taskText(const AgentTask& task) {
    return QString::fromUtf8(json::dump(task.toJson()));
}

std::shared_ptr<AgentTask> taskCopy(const AgentTask& task) {
    return std::make_shared<AgentTask>(AgentTask::fromJson(task.toJson()));
}

class AgentStoreTest : public ::testing::Test, public AgentStoreFixture {
protected:
    void putRow(const QString& key, const QString& value) {
        await(store().saveSetting(key, value));
    }
    void putTask(const AgentTask& task) { putRow(task.storageKey(), taskText(task)); }

    qint64 messageCount() { return count("SELECT count(*) FROM messages"); }

    // A trigger on this connection that refuses any write of the key; dropped by `allow`.
    void refuseWritesOf(const QString& key) {
        auto job = [key](SqliteConnection& c) {
            for (const char* event : {"INSERT", "DELETE"}) {
                const QString sql =
                    QStringLiteral("CREATE TEMP TRIGGER agent_store_refuse_%1 BEFORE %1 ON "
                                   "settings WHEN %2.key = '%3' BEGIN "
                                   "SELECT RAISE(ABORT, 'refused'); END")
                        .arg(QLatin1String(event),
                             QLatin1String(event == std::string_view("INSERT") ? "NEW" : "OLD"),
                             key);
                c.exec(sql.toStdString());
            }
        };
        temp.query(job);
    }
    void allow() {
        auto job = [](SqliteConnection& c) {
            c.exec("DROP TRIGGER IF EXISTS agent_store_refuse_INSERT");
            c.exec("DROP TRIGGER IF EXISTS agent_store_refuse_DELETE");
        };
        temp.query(job);
    }

    struct Answer {
        QString role;
        QString content;
        qint64 createdAt = 0;
        std::optional<qint64> providerId;
        QString providerName;
        std::optional<QString> presetId;
        QString modelId;
        std::optional<qint64> totalMs;
        std::optional<qint64> inputTokens;
        std::optional<qint64> outputTokens;
        std::optional<QString> searchSources;
        std::optional<QString> knowledgeSources;
        std::optional<QString> attachments;
    };
    Answer answer(qint64 id) {
        auto job = [id](SqliteConnection& c) {
            auto row = c.prepare("SELECT role, content, created_at, provider_id, provider_name, "
                                 "provider_preset_id, model_id, total_ms, input_tokens, "
                                 "output_tokens, search_sources, knowledge_sources, attachments "
                                 "FROM messages WHERE id = ?");
            row.bind(1, id);
            EXPECT_TRUE(row.step());
            return Answer{
                row.columnText(0),          row.columnText(1),          row.columnInt64(2),
                row.columnOptionalInt64(3), row.columnText(4),          row.columnOptionalText(5),
                row.columnText(6),          row.columnOptionalInt64(7), row.columnOptionalInt64(8),
                row.columnOptionalInt64(9), row.columnOptionalText(10), row.columnOptionalText(11),
                row.columnOptionalText(12)};
        };
        return temp.query(job);
    }
    qint64 chatUpdatedAt(qint64 chat) {
        auto job = [chat](SqliteConnection& c) {
            return *c.queryInt64("SELECT updated_at FROM topics WHERE id = ?", chat);
        };
        return temp.query(job);
    }
};

// ---- Listing ----

TEST_F(AgentStoreTest, ListingSkipsEveryRowThatIsNotAReadableTaskAndSortsNewestFirst) {
    const auto first = newTask(7, 1);
    first->createdAt = 100;
    const auto second = newTask(7, 2);
    second->createdAt = 300;
    const auto outside = newTask();
    outside->createdAt = 200;
    const auto tie = newTask(8, 1); // as old as `first`, written later: listed before it
    tie->createdAt = 100;
    for (const auto& task : {first, second, outside, tie}) {
        putTask(*task);
    }
    struct Bad {
        const char* name;
        std::function<QString(Json)> value;
    };
    const auto edited = [](std::function<void(Json&)> edit) {
        return [edit](Json object) {
            edit(object);
            return QString::fromUtf8(json::dump(object));
        };
    };
    const std::vector<Bad> bad{
        {"not JSON", [](Json) { return u("{\"id\":"); }},
        {"JSON of another type", [](Json) { return u("[7]"); }},
        {"without rounds", edited([](Json& o) { o.erase("rounds"); })},
        {"an id in capitals",
         edited([](Json& o) { o["id"] = "AAAAAAAA-0000-4000-8000-000000000001"; })},
        {"a wire protocol id", edited([](Json& o) { o["protocol"] = "openai_chat"; })},
        {"a fractional topic id", edited([](Json& o) { o["topicId"] = 7.0; })},
    };
    int index = 0;
    for (const Bad& row : bad) {
        // Each a chat task of chat 7 but for its flaw, so the chat's query finds it.
        const auto task = newTask(7, 50 + index);
        putRow(settingsKeys::agentTask(QStringLiteral("bad-%1").arg(index++)),
               row.value(task->toJson()));
    }

    const auto listed = await(agents.tasks());
    std::vector<QString> ids;
    for (const auto& task : listed) {
        ids.push_back(task->id);
    }
    EXPECT_EQ(ids, (std::vector<QString>{second->id, outside->id, tie->id, first->id}));

    const auto chat = await(agents.forTopic(7));
    ASSERT_EQ(chat.size(), 2u);
    EXPECT_EQ(chat.at(1)->id, first->id);
    EXPECT_EQ(chat.at(2)->id, second->id);
    // The rows are left as they are.
    EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key GLOB 'agent_task:bad-*'"), 6);
}

TEST_F(AgentStoreTest, ForTopicKeepsTheNewerOfTwoTasksForOneMessageInEitherRowOrder) {
    const auto newer = newTask(3, 4);
    newer->createdAt = 900;
    const auto older = newTask(3, 4);
    older->createdAt = 800;
    const auto equal = newTask(3, 4); // as new as `newer` but written before it
    equal->createdAt = 900;
    putTask(*equal);
    putTask(*newer);
    putTask(*older);
    const auto tasks = await(agents.forTopic(3));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks.at(4)->id, newer->id);
    EXPECT_TRUE(await(agents.forTopic(4)).empty());
}

// ---- Saving a chat task ----

TEST_F(AgentStoreTest, AChatTaskWritesOnlyItsRowWhileRunningAndItsAnswerOnceWhenCompleted) {
    const auto [chat, question] = chatWithQuestion();
    const auto task = newTask(chat, question);
    task->status = AgentTask::running;
    await(agents.save(task));
    EXPECT_EQ(storedRow(task->storageKey()), taskText(*task));
    EXPECT_EQ(messageCount(), 1);
    EXPECT_FALSE(task->answerMessageId);
    const std::shared_ptr<AgentTask> staleRunning = taskCopy(*task);

    EXPECT_FALSE(await(store().searchedTopicIds()).contains(chat)); // the kept answer
    task->status = AgentTask::completed;
    task->answer = u("The answer ✓");
    task->totalMs = 4321;
    task->inputTokens = 120;
    task->outputTokens = 45;
    task->sources = Json::array(
        {Json{{"label", "https://a.example/x"},
              {"title", "A"},
              {"url", "https://a.example/x"},
              {"excerpt", "a text"}},
         Json{{"label", "javascript:alert(1)"}, {"title", "bad"}, {"url", "javascript:alert(1)"}},
         Json{{"label", "https://b.example/"}, {"url", "https://b.example/"}, {"read", true}},
         Json{{"documentId", 5},
              {"chunk", 2},
              {"label", "K5-3"},
              {"title", "Plan.md"},
              {"excerpt", "plan text"}}});
    clock.setNowMs(9000);
    await(agents.save(task));

    ASSERT_TRUE(task->answerMessageId);
    EXPECT_EQ(messageCount(), 2);
    const Answer written = answer(*task->answerMessageId);
    EXPECT_EQ(written.role, u("assistant"));
    EXPECT_EQ(written.content, u("The answer ✓"));
    EXPECT_EQ(written.createdAt, 9000);
    EXPECT_EQ(written.providerId, 9);
    EXPECT_EQ(written.providerName, u("Service"));
    EXPECT_EQ(written.presetId, u("preset"));
    EXPECT_EQ(written.modelId, u("model-x"));
    EXPECT_EQ(written.totalMs, 4321);
    EXPECT_EQ(written.inputTokens, 120);
    EXPECT_EQ(written.outputTokens, 45);
    EXPECT_EQ(
        written.searchSources,
        SearchSource::encode({{u("A"), u("https://a.example/x"), u("a text"), std::nullopt},
                              {QString(), u("https://b.example/"), QString(), std::nullopt}}));
    EXPECT_EQ(written.knowledgeSources,
              KnowledgeSource::encode({{5, u("Plan.md"), 2, u("plan text"), u("K5-3")}}));
    EXPECT_FALSE(written.attachments);
    EXPECT_EQ(chatUpdatedAt(chat), 9000);
    EXPECT_EQ(storedRow(task->storageKey()), taskText(*task));
    EXPECT_TRUE(await(store().searchedTopicIds()).contains(chat));

    // Saved again, and from a copy read before the answer was written: no second answer.
    await(agents.save(task));
    const auto stale = taskCopy(*staleRunning);
    stale->status = AgentTask::completed;
    stale->answer = u("another answer");
    await(agents.save(stale));
    EXPECT_EQ(messageCount(), 2);
    EXPECT_EQ(stale->answerMessageId, task->answerMessageId);
    EXPECT_EQ(answer(*task->answerMessageId).content, u("The answer ✓"));
}

TEST_F(AgentStoreTest, OnlyAnIntegerAnswerIdAtTheTopOfTheStoredRowIsTakenOver) {
    struct Case {
        const char* name;
        std::function<QString(Json)> row;
        bool adopted;
    };
    const auto with = [](std::function<void(Json&)> edit) {
        return [edit](Json object) {
            edit(object);
            return QString::fromUtf8(json::dump(object));
        };
    };
    const std::vector<Case> cases{
        {"an integer", with([](Json& o) { o["answerMessageId"] = 77; }), true},
        {"a string", with([](Json& o) { o["answerMessageId"] = "77"; }), false},
        {"a fraction", with([](Json& o) { o["answerMessageId"] = 77.5; }), false},
        {"null", with([](Json& o) { o["answerMessageId"] = nullptr; }), false},
        {"only in a nested object", with([](Json& o) {
             o.erase("answerMessageId");
             o["steps"] = Json::array({Json{{"answerMessageId", 77}}});
         }),
         false},
        {"not JSON", [](Json) { return u("{\"id\":"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [chat, question] = chatWithQuestion();
        const auto task = newTask(chat, question);
        task->status = AgentTask::completed;
        putRow(task->storageKey(), c.row(task->toJson()));
        const qint64 before = messageCount();
        await(agents.save(task));
        EXPECT_EQ(messageCount(), before + (c.adopted ? 0 : 1));
        ASSERT_TRUE(task->answerMessageId);
        EXPECT_EQ(*task->answerMessageId == 77, c.adopted);
        EXPECT_EQ(storedRow(task->storageKey()), taskText(*task));
    }
}

TEST_F(AgentStoreTest, TokensAndSourcesOfTheAnswerAreNullWhenUnknownOrNone) {
    const auto [chat, question] = chatWithQuestion();
    const auto task = newTask(chat, question);
    task->status = AgentTask::completed;
    task->inputTokens = 7;
    task->outputTokens = 8;
    task->usageComplete = false;
    task->totalMs.reset();
    task->sources = Json::array({Json{{"label", "x"}, {"url", "ftp://x.example/"}}});
    await(agents.save(task));
    ASSERT_TRUE(task->answerMessageId);
    const Answer written = answer(*task->answerMessageId);
    EXPECT_FALSE(written.inputTokens);
    EXPECT_FALSE(written.outputTokens);
    EXPECT_FALSE(written.totalMs);
    EXPECT_FALSE(written.searchSources);
    EXPECT_FALSE(written.knowledgeSources);
}

TEST_F(AgentStoreTest, AChatThatMovedOnFailsEverySaveAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(AgentStoreTest&, qint64 chat, qint64 question)> change;
        bool staleExpected = false;
    };
    const std::vector<Case> cases{
        {"the user message deleted",
         [](AgentStoreTest& t, qint64, qint64 question) {
             auto job = [question](SqliteConnection& c) {
                 c.execute("DELETE FROM messages WHERE id = ?", question);
             };
             t.temp.query(job);
         }},
        {"the chat moved to another project",
         [](AgentStoreTest& t, qint64 chat, qint64) {
             await(t.store().moveTopic(chat, t.project()));
         }},
        {"a newer message before the answer",
         [](AgentStoreTest& t, qint64 chat, qint64) {
             await(t.store().addMessage(chat, u("user"), u("more"), u("m"), t.provider));
         }},
        {"a stale expected task", [](AgentStoreTest&, qint64, qint64) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [chat, question] = chatWithQuestion();
        const auto task = newTask(chat, question);
        task->status = AgentTask::running;
        await(agents.save(task));
        const auto expected = taskCopy(*task);
        if (c.staleExpected) {
            task->rounds = 1; // a step saved since `expected` was read
            await(agents.save(task));
        }
        c.change(*this, chat, question);
        const QString row = storedRow(task->storageKey());
        const qint64 messages = messageCount();
        const qint64 updatedAt = chatUpdatedAt(chat);

        const auto done = taskCopy(*task);
        done->status = AgentTask::completed;
        done->answer = u("done");
        clock.setNowMs(clock.nowMs() + 1000);
        const std::shared_ptr<const AgentTask> given = c.staleExpected ? expected : nullptr;
        EXPECT_EQ(agentFailure<StateError>(agents.save(done, given)), u("i18n.agent_chat_changed"));
        EXPECT_FALSE(done->answerMessageId);
        EXPECT_EQ(storedRow(task->storageKey()), row);
        EXPECT_EQ(messageCount(), messages);
        EXPECT_EQ(chatUpdatedAt(chat), updatedAt);
        // A running save fails the same way, except where only `expected` was stale.
        done->status = AgentTask::running;
        if (!c.staleExpected) {
            EXPECT_EQ(agentFailure<StateError>(agents.save(done)), u("i18n.agent_chat_changed"));
        }
    }
}

TEST_F(AgentStoreTest, ACompletedStoredTaskIsNoLongerCurrentForAnyExpectedCopy) {
    const auto task = newTask();
    task->status = AgentTask::completed;
    await(agents.save(task));
    const auto again = taskCopy(*task);
    EXPECT_EQ(agentFailure<StateError>(agents.save(again, task)), u("i18n.agent_chat_changed"));
    // Without a stored row there is nothing to be current with.
    const auto unsaved = newTask();
    EXPECT_EQ(agentFailure<StateError>(agents.save(unsaved, taskCopy(*unsaved))),
              u("i18n.agent_chat_changed"));
    EXPECT_EQ(storedRow(unsaved->storageKey()), QString());
}

TEST_F(AgentStoreTest, AFailedTransactionLeavesTheOldRowNoAnswerAndTheTaskAsItWas) {
    const auto [chat, question] = chatWithQuestion();
    const auto task = newTask(chat, question);
    task->status = AgentTask::running;
    await(agents.save(task));
    const QString row = storedRow(task->storageKey());
    refuseWritesOf(task->storageKey());
    task->status = AgentTask::completed;
    task->answer = u("done");
    EXPECT_THROW(await(agents.save(task)), DatabaseException);
    allow();
    EXPECT_FALSE(task->answerMessageId);
    EXPECT_EQ(messageCount(), 1);
    EXPECT_EQ(storedRow(task->storageKey()), row);
    // The same save succeeds once the write is allowed, with one answer.
    await(agents.save(task));
    EXPECT_TRUE(task->answerMessageId);
    EXPECT_EQ(messageCount(), 2);
}

TEST_F(AgentStoreTest, AChatDeletedDuringASaveLeavesNoRowForIt) {
    for (const bool saveFirst : {true, false}) {
        SCOPED_TRACE(saveFirst ? "save queued first" : "deletion queued first");
        const auto [chat, question] = chatWithQuestion();
        const auto task = newTask(chat, question);
        task->status = AgentTask::running;
        std::optional<ParkedDatabase> parked(std::in_place, store());
        std::exception_ptr saveError;
        auto saving = [&]() -> QCoro::Task<> {
            try {
                co_await agents.save(task);
            } catch (...) {
                saveError = std::current_exception();
            }
        };
        std::optional<QCoro::Task<>> save;
        std::optional<QCoro::Task<>> deletion;
        if (saveFirst) {
            save.emplace(saving());
            deletion.emplace(store().deleteTopic(chat));
        } else {
            deletion.emplace(store().deleteTopic(chat));
            save.emplace(saving());
        }
        parked.reset();
        await(std::move(*save));
        await(std::move(*deletion));
        // Either the save committed and the deletion took its row, or it found no chat.
        EXPECT_EQ(storedRow(task->storageKey()), QString());
        if (saveError) {
            EXPECT_THROW(std::rethrow_exception(saveError), StateError);
        }
    }
}

// ---- Saving a task outside any chat ----

TEST_F(AgentStoreTest, ATaskOutsideAChatIsWrittenAsItStandsAndChecksItsExpectedCopy) {
    const auto task = newTask();
    await(agents.save(task));
    EXPECT_EQ(storedRow(task->storageKey()), taskText(*task));
    const auto read = taskCopy(*task);
    task->rounds = 2;
    await(agents.save(task, read));
    EXPECT_EQ(storedRow(task->storageKey()), taskText(*task));
    const auto late = taskCopy(*task);
    late->rounds = 3;
    EXPECT_EQ(agentFailure<StateError>(agents.save(late, read)), u("i18n.agent_chat_changed"));
    EXPECT_EQ(storedRow(task->storageKey()), taskText(*task));
}

// ---- Refine ----

TEST_F(AgentStoreTest, RefineKeepsToTheInstructionLimits) {
    const QString limit = T(u("i18n.agent_instruction_limit"));
    struct Case {
        const char* name;
        QStringList earlier;
        QString instruction;
        bool completed;
        bool passes;
    };
    const std::vector<Case> cases{
        {"4,000 units", {}, QString(4000, u'a'), false, true},
        {"4,001 units", {}, QString(4001, u'a'), false, false},
        {"4,000 units within blanks", {}, u("  ") + QString(4000, u'a') + u("\n"), false, true},
        {"20,000 together",
         {QString(4000, u'b'), QString(14000, u'c')},
         QString(2000, u'a'),
         false,
         true},
        {"20,001 together",
         {QString(4000, u'b'), QString(14000, u'c')},
         QString(2001, u'a'),
         false,
         false},
        {"blanks only", {}, u(" \t\n "), false, false},
        {"a completed task", {}, u("more"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto task = newTask();
        task->instructions = c.earlier;
        if (c.completed) {
            task->status = AgentTask::completed;
        }
        await(agents.save(task));
        const QString before = taskText(*task);
        if (c.passes) {
            await(agents.refine(task, c.instruction));
            EXPECT_EQ(task->instructions.size(), c.earlier.size() + 1);
            EXPECT_EQ(task->instructions.last(), text::trimmed(c.instruction));
            EXPECT_EQ(storedRow(task->storageKey()), taskText(*task));
        } else {
            EXPECT_EQ(agentFailure<FormatException>(agents.refine(task, c.instruction)), limit);
            EXPECT_EQ(taskText(*task), before);
            EXPECT_EQ(storedRow(task->storageKey()), before);
        }
    }
}

TEST_F(AgentStoreTest, RefineClosesPendingCallsInTheTasksProtocolAndPausesIt) {
    for (const ApiProtocol protocol : {ApiProtocol::openAi, ApiProtocol::anthropic}) {
        SCOPED_TRACE(protocol == ApiProtocol::openAi ? "openAi" : "anthropic");
        const auto [chat, question] = chatWithQuestion();
        const auto task = newTask(chat, question);
        task->protocol = protocol;
        const ModelToolCall done{u("call-1"), u("web_search"), Json{{"query", "a"}}, false};
        const ModelToolCall waiting{u("call-2"), u("read_page"), Json{{"url", "https://x/"}},
                                    false};
        Json finished = agentEntries::step(done);
        finished["status"] = "completed";
        finished["result"] = Json{{"results", Json::array()}};
        task->steps = Json::array({finished, agentEntries::step(waiting)});
        task->pending = Json::array({agentEntries::pending(waiting, 1)});
        task->messages = Json::array(
            {agentEntries::goalMessage(task->goal), Json{{"role", "assistant"}, {"content", "x"}}});
        task->status = AgentTask::failed;
        task->answer = u("partial");
        task->error = u("stopped");
        task->errorCode = u("timeout");
        task->finishNotice = u("notice");
        task->finalReady = true;
        task->contextBlocked = true;
        await(agents.save(task));

        await(agents.refine(task, u("  Also cover costs.  ")));

        const Json skipped = {{"code", "task_updated"},
                              {"error", "Not executed: the user added new requirements. "
                                        "Reconsider tools using the updated instructions."}};
        EXPECT_EQ(task->steps[0], finished);
        EXPECT_EQ(task->steps[1]["status"], "skipped");
        EXPECT_EQ(dumped(task->steps[1]["result"]), dumped(skipped));
        EXPECT_TRUE(task->pending.empty());
        Json expectedMessages = Json::array(
            {agentEntries::goalMessage(task->goal), Json{{"role", "assistant"}, {"content", "x"}}});
        appendModelToolResult(expectedMessages, protocol, waiting,
                              QString::fromUtf8(json::dump(skipped)));
        expectedMessages.push_back(agentEntries::userMessage(u("Also cover costs.")));
        EXPECT_EQ(dumped(task->messages), dumped(expectedMessages));
        EXPECT_EQ(task->instructions, QStringList{u("Also cover costs.")});
        EXPECT_EQ(task->status, AgentTask::paused);
        EXPECT_EQ(task->answer, QString());
        EXPECT_FALSE(task->error);
        EXPECT_FALSE(task->errorCode);
        EXPECT_FALSE(task->finishNotice);
        EXPECT_FALSE(task->finalReady);
        EXPECT_FALSE(task->contextBlocked);
        EXPECT_EQ(storedRow(task->storageKey()), taskText(*task));
    }
}

TEST_F(AgentStoreTest, RefineOfAnEmptyConversationStartsItWithTheGoal) {
    const auto task = newTask();
    await(agents.save(task));
    await(agents.refine(task, u("shorter")));
    EXPECT_EQ(dumped(task->messages),
              dumped(Json::array({agentEntries::goalMessage(u("the goal")),
                                  agentEntries::userMessage(u("shorter"))})));
}

TEST_F(AgentStoreTest, RefineOfACopyReadBeforeARunSavedAStepFailsAndLeavesTheCopy) {
    const auto [chat, question] = chatWithQuestion();
    const auto task = newTask(chat, question);
    task->status = AgentTask::running;
    await(agents.save(task));
    const auto shown = taskCopy(*task);
    task->rounds = 1;
    await(agents.save(task));
    const QString before = taskText(*shown);
    EXPECT_EQ(agentFailure<StateError>(agents.refine(shown, u("more"))),
              u("i18n.agent_chat_changed"));
    EXPECT_EQ(taskText(*shown), before);
    EXPECT_EQ(storedRow(task->storageKey()), taskText(*task));
}

// ---- Delete ----

TEST_F(AgentStoreTest, DeleteRemovesTheRowItsNoteLinksAndItsFolderButKeepsTheDocuments) {
    const qint64 projectId = project();
    const auto task = newTask();
    const auto other = newTask();
    await(agents.save(task));
    await(agents.save(other));
    await(agents.writeArtifact(task, u("1"), u("notes.md"), u("# Notes")));
    const AgentNoteResult note =
        await(agents.saveProjectNote(task, projectId, u("Notes"), u("note text"), u("answer")));
    await(agents.saveProjectNote(other, projectId, u("Other"), u("other text"), u("answer")));
    const QString folder = agents.directory() + u("/") + task->id;
    ASSERT_TRUE(QDir(folder).exists());

    await(agents.deleteTask(task));
    EXPECT_EQ(storedRow(task->storageKey()), QString());
    EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key GLOB 'agent_note:*'"), 1);
    EXPECT_NE(storedRow(settingsKeys::agentNote(other->id, u("answer"), projectId)), QString());
    EXPECT_NE(storedRow(other->storageKey()), QString());
    EXPECT_FALSE(QDir(folder).exists());
    const auto documents = await(store().knowledgeDocuments(projectId));
    EXPECT_EQ(documents.size(), 2u);
    EXPECT_TRUE(std::any_of(documents.begin(), documents.end(),
                            [&](const KnowledgeDocument& d) { return d.id == note.id; }));
    // A second delete of a task without a row or folder is harmless.
    await(agents.deleteTask(task));
}

TEST_F(AgentStoreTest, AFailedDeleteKeepsBothTheRowAndTheFolder) {
    const auto task = newTask();
    await(agents.writeArtifact(task, u("1"), u("notes.md"), u("# Notes")));
    await(agents.save(task));
    refuseWritesOf(task->storageKey());
    EXPECT_THROW(await(agents.deleteTask(task)), DatabaseException);
    allow();
    EXPECT_EQ(storedRow(task->storageKey()), taskText(*task));
    EXPECT_TRUE(QFile::exists(agents.directory() + u("/") + task->id + u("/1.md")));
}

TEST_F(AgentStoreTest, DeleteRemovesTheFolderOfAnyValidIdNotOnlyOfVersionFourIds) {
    const auto task = newTask();
    task->id = u("abcdef01-2345-6789-abcd-ef0123456789"); // not a version-4 UUID
    await(agents.save(task));
    await(agents.writeArtifact(task, u("1"), u("a.md"), u("text")));
    await(agents.deleteTask(task));
    EXPECT_FALSE(QDir(agents.directory() + u("/") + task->id).exists());
}

} // namespace
