// The agent store against the bare work it stands on, in the same run and on the same file:
// one chat's tasks out of 300 stored tasks of 50 KB (10 of them the chat's) against listing
// every task, and a save of a running 1 MB chat task against one transaction that writes the
// same text into its row.
#include "agent/AgentEntries.h"
#include "agent/AgentStore.h"
#include "core/ChatStore.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/SequenceUuids.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <set>

namespace {

// Fills one store with small tasks, then times two reads over them and two writes of one larger
// task into a single row. world() and largeSave() build their data on first use and keep it, so
// the setup stays out of the timed loops. The reads are registered before the writes and need that
// order, because the first write adds a row beyond the 300 that listEveryTask expects.
constexpr int storedTasks = 300;
constexpr int chatTasks = 10;
constexpr qsizetype taskUnits = 50000;
constexpr qsizetype largeTaskUnits = 1000000;

struct AgentStoreWorld {
    QTemporaryDir dir;
    ChatStore store{dir.path()};
    AgentStore agents{store};
    SequenceUuids uuids;
    qint64 chat = 0;
    qint64 question = 0;
    std::set<QString> chatTaskIds;

    AgentStoreWorld() {
        chat = drive(store.createTopicWithMessage(ProviderConfig{}, QStringLiteral("m"),
                                                  QStringLiteral("question")));
        auto newest = [chat = chat](SqliteConnection& c) {
            // max(id) over no rows is NULL, so using the result without a check relies on the chat
            // having just been created with a message.
            return *c.queryInt64("SELECT max(id) FROM messages WHERE topic_id = ?", chat);
        };
        question = drive(store.run(newest));
        QList<std::pair<QString, QString>> rows;
        for (int i = 0; i < storedTasks; ++i) {
            // Every 30th task is the chat's; the others belong to 29 other chats.
            const bool ours = i % (storedTasks / chatTasks) == 0;
            // For the others i % 29 runs from 0 to 28, giving chat + 1 to chat + 29 and never the
            // chat itself: i = 1 goes to chat + 2, i = 29 to chat + 1. The message ids differ from
            // task to task, so the chat's ten tasks keep separate keys in the map that forTopic
            // returns.
            AgentTask task = newTask(ours ? chat : chat + 1 + i % 29, question + i, taskUnits);
            if (ours) {
                chatTaskIds.insert(task.id);
            }
            rows.append({task.storageKey(), QString::fromUtf8(json::dump(task.toJson()))});
        }
        auto write = [rows](SqliteConnection& c) {
            for (const auto& [key, value] : rows) {
                ChatStore::putSetting(c, key, value);
            }
        };
        // One transaction commits the 300 rows once instead of 300 times.
        drive(store.transaction(write));
    }

    AgentTask newTask(qint64 topicId, qint64 userMessageId, qsizetype units) {
        AgentTask::NewTask f;
        f.goal = QStringLiteral("Research the market");
        f.model = QStringLiteral("m");
        f.topicId = topicId;
        f.userMessageId = userMessageId;
        AgentTask task(std::move(f), uuids);
        task.status = AgentTask::running;
        task.messages.push_back(agentEntries::goalMessage(task.goal));
        const QString piece = QStringLiteral("tool result text with 数字 ");
        QString content;
        content.reserve(units + piece.size());
        // The piece has 25 UTF-16 units, so 50,000 units take 2,000 pieces and 1,000,000 take
        // 40,000, and left() has nothing to cut. As UTF-8 a piece is 29 bytes, which makes the
        // small content 58,000 bytes.
        while (content.size() < units) {
            content += piece;
        }
        task.messages.push_back(Json{{"role", "tool"},
                                     {"tool_call_id", "call_1"},
                                     {"content", json::toStd(content.left(units))}});
        return task;
    }
};

AgentStoreWorld& world() {
    static AgentStoreWorld instance;
    return instance;
}

void listEveryTask(benchmark::State& state) {
    AgentStoreWorld& w = world();
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = drive(w.agents.tasks()).size();
    }
    expectResult(listed, std::size_t(storedTasks), "tasks listed");
}
BENCHMARK(listEveryTask)->Unit(benchmark::kMillisecond);

void oneChatsTasks(benchmark::State& state) {
    AgentStoreWorld& w = world();
    std::map<qint64, std::shared_ptr<AgentTask>> tasks;
    for (auto _ : state) {
        tasks = drive(w.agents.forTopic(w.chat));
    }
    // Comparing sets ignores order and fails on a missing task as well as on one from another
    // chat.
    std::set<QString> ids;
    for (const auto& [messageId, task] : tasks) {
        ids.insert(task->id);
    }
    expectTrue(ids == w.chatTaskIds, "the chat's ten tasks");
}
BENCHMARK(oneChatsTasks)->Unit(benchmark::kMillisecond);

struct LargeSave {
    std::shared_ptr<AgentTask> task;
    QString text;
};

// The text is dumped once, before the timed loops. Both write benchmarks compare the row with it,
// so save() must store the task unchanged for the check to hold.
LargeSave& largeSave() {
    static LargeSave save = [] {
        AgentStoreWorld& w = world();
        auto task =
            std::make_shared<AgentTask>(w.newTask(w.chat, w.question, largeTaskUnits));
        return LargeSave{task, QString::fromUtf8(json::dump(task->toJson()))};
    }();
    return save;
}

// A missing row reads as an empty string, which fails the comparison with the saved text.
QString storedRow(const QString& key) {
    auto read = [key](SqliteConnection& c) {
        return ChatStore::settingValue(c, key).value_or(QString());
    };
    return drive(world().store.run(read));
}

void bareTransactionOfTheSameText(benchmark::State& state) {
    const LargeSave& save = largeSave();
    const QString key = save.task->storageKey();
    auto write = [key, text = save.text](SqliteConnection& c) {
        ChatStore::putSetting(c, key, text);
    };
    for (auto _ : state) {
        drive(world().store.transaction(write));
    }
    expectTrue(storedRow(key) == save.text, "the row holds the text");
    state.SetBytesProcessed(state.iterations() * save.text.size());
}
BENCHMARK(bareTransactionOfTheSameText)->Unit(benchmark::kMillisecond);

void saveARunningChatTask(benchmark::State& state) {
    const LargeSave& save = largeSave();
    for (auto _ : state) {
        // The row has the same key as on the bare side and ends up with the same text, so the two
        // times differ by what save() does around the write.
        drive(world().agents.save(save.task));
    }
    expectTrue(storedRow(save.task->storageKey()) == save.text, "the row holds the task");
    state.SetBytesProcessed(state.iterations() * save.text.size());
}
BENCHMARK(saveARunningChatTask)->Unit(benchmark::kMillisecond);

} // namespace
