// The agent in the chat's message list. Progress: 100 updates of a live task whose answer grows
// to 50 KB, each rebuilding the task's card and handing the answer to the live row, with frames
// passing as at 60 Hz, in a chat of 1,000 messages against the same in a chat of one; the live
// text must render at most once per frame. Opening: a chat of 1,000 messages with 300 agent
// tasks of 5 KB answers against the same chat without tasks; only the rows in view build cards.
#include "agent/AgentCardStates.h"
#include "agent/widgets/ChatAgentCard.h"
#include "chat/ChatAgentIndex.h"
#include "chat/widgets/ChatMessageList.h"

#include "support/AgentRunnerRig.h"
#include "support/Check.h"
#include "support/FakeFileManager.h"
#include "support/FakePageHost.h"
#include "support/SideCost.h"
#include "support/ViewBenchMain.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Fills a message list with generated messages and agent tasks in one window shared by the
// benchmarks, times its work and checks how much of it was done. Two bodies, one for progress and
// one for opening, are each called first for a baseline, whose cost stays in a global, and then
// for the larger case, which is reported against that global. The baseline has to run before its
// counterpart, so the registrations stand in that order. The checks read the list's own counts of
// layouts and cards, so needless work shows up whatever the speed.
constexpr int agentBenchMessages = 1000;
constexpr int agentBenchUpdates = 100;
constexpr int agentBenchAnswerBytes = 50 * 1024;
constexpr int agentBenchTasks = 300;
constexpr int agentBenchTaskBytes = 5 * 1024;
constexpr int agentBenchUpdateMs = 10; // 100 updates a second
constexpr int agentBenchFrameMs = 16;

// Ids run from 1 to count, so the last id equals the count. Roles alternate backwards from the
// end: with 1,000 messages, 1000 and 998 are questions and 999 is an answer, and a chat of one
// message holds just a question. The tasks below are attached by this parity.
std::vector<ChatMessage> agentBenchChat(int count) {
    std::vector<ChatMessage> messages;
    for (int i = 1; i <= count; ++i) {
        ChatMessage message;
        message.id = i;
        // The last message is the question the live task answers.
        message.role = (count - i) % 2 == 0 ? QStringLiteral("user") : QStringLiteral("assistant");
        message.content =
            QStringLiteral("message number %1 of the chat, a line or two long").arg(i);
        messages.push_back(std::move(message));
    }
    return messages;
}

struct AgentBenchWorld {
    AgentBenchWorld() {
        window.resize(900, 1100);
        window.show();
        QApplication::processEvents();
    }

    // The returned maker keeps a pointer to this world and hands its host, states and rig to the
    // cards it makes, so the world must outlive the list that holds the maker. The card is
    // returned as a raw pointer because its parent widget owns it.
    ChatMessageList::CardMaker cards(bool live) {
        return [this, live](const std::shared_ptr<AgentTask>& task, QWidget* parent) -> QWidget* {
            ChatAgentCardFields fields{
                task, live, [] {}, nullptr, [] {}, [](AgentChatRequest) {}, false, std::nullopt};
            ChatAgentCardParts parts{host, states,
                                     AgentResultParts{rig.agents, fileManager,
                                                      [](QWidget*) -> std::unique_ptr<PageHost> {
                                                          return std::make_unique<FakePageHost>();
                                                      }}};
            return new ChatAgentCard(std::move(fields), std::move(parts), parent);
        };
    }
    std::unique_ptr<ChatMessageList> list() {
        auto made = std::make_unique<ChatMessageList>(
            MessageBubbleContext{[](ChatInfoField) { return true; }, nullptr, nullptr}, &window,
            rig.clock);
        made->setGeometry(window.rect());
        made->show();
        return made;
    }

    AgentRunnerRig rig;
    FakePageHost host;
    FakeFileManager fileManager;
    // Built from the host and the rig, so it must stay declared after both: members are
    // initialised in the order of their declaration.
    AgentCardStates states{AgentTaskActionsParts{host, rig.preferences, rig.store()}};
    QWidget window;
};

// Created at the first call, from inside a benchmark, because a QWidget can't be made before the
// QApplication. It is never deleted, so its window isn't torn down by static destruction after the
// application has gone.
AgentBenchWorld& agentBenchWorld() {
    static AgentBenchWorld* made = new AgentBenchWorld;
    return *made;
}

// Globals, since each is filled by one benchmark function and read by the next. The larger cases
// use a local cost instead, which starts empty at each call.
SideCost progressInOneMessage;
SideCost openWithoutTasks;

// One live run's updates in a chat of `count` messages.
void agentBenchProgress(benchmark::State& state, int count, SideCost& cost, const SideCost* bare) {
    AgentBenchWorld& w = agentBenchWorld();
    const std::vector<ChatMessage> messages = agentBenchChat(count);
    auto task = w.rig.runnableTask(1, messages.back().id);
    task->status = AgentTask::running;
    std::unique_ptr<ChatMessageList> list = w.list();
    list->setCardMaker(w.cards(true));
    list->setMessages(messages);
    list->setAgentTasks(ChatAgentIndex({{messages.back().id, task}}));
    ChatMessageList::LiveRow live;
    live.emptyUntilText = true;
    live.showStatus = false;
    list->setLive(live);
    // The live row is the last one, so the list is scrolled to its end to bring that row into
    // view. The events processed next let the first layout happen before the measured loop.
    list->setScrollOffset(list->maxScrollOffset());
    QApplication::processEvents();
    // Words and paragraphs, as an answer has them.
    QString chunk = QStringLiteral("The plan goes on. ")
                        .repeated(agentBenchAnswerBytes / agentBenchUpdates / 18);
    // Pads the chunk to its exact share of the answer: 51,200 / 100 is 512 characters, 28 repeats
    // of the 18-character sentence give 504, then 7 dots and a line break make 512. A hundred
    // chunks add up to the full answer with nothing left over.
    chunk += QString(agentBenchAnswerBytes / agentBenchUpdates - chunk.size() - 1, u'.') + u'\n';
    int frames = 0;
    int relayoutsBefore = 0;
    int extraRenders = 0;
    for (auto _ : state) {
        // The task outlives the iteration, so without this the answer would grow by another 50 KB
        // each round and the length check at the end would fail.
        task->answer.clear();
        relayoutsBefore = list->liveRelayouts();
        frames = 0;
        qint64 sinceFrame = 0;
        const SideCost::Stretch stretch(cost);
        for (int i = 0; i < agentBenchUpdates; ++i) {
            task->answer += chunk;
            list->refreshCard(task->id);
            list->setStreamingText(task->answer);
            w.rig.clock.advance(agentBenchUpdateMs);
            sinceFrame += agentBenchUpdateMs;
            // The remainder is carried over, so frames keep their 16 ms pace although updates come
            // every 10 ms: the second update reaches 20 ms, passes a frame and leaves 4. An update
            // is shorter than a frame, so one step passes at most one. A round of 1,000 ms has 62
            // frames.
            if (sinceFrame >= agentBenchFrameMs) {
                sinceFrame -= agentBenchFrameMs;
                ++frames;
                QApplication::processEvents();
            }
        }
        // Keeps the worst round, not the last one. The check below allows one render beyond the
        // frames counted.
        extraRenders = std::max(extraRenders, list->liveRelayouts() - relayoutsBefore - frames);
    }
    expectResult(list->cardsFor(messages.back().id).size(), std::size_t(1), "the live card");
    expectTrue(extraRenders <= 1, "the live text renders at most once per frame");
    expectResult(task->answer.size(), qsizetype(agentBenchAnswerBytes), "the answer's length");
    if (bare != nullptr) {
        cost.report(state, "update", *bare);
    }
    state.counters["updates"] = agentBenchUpdates;
}

void progressInAChatOfOneMessage(benchmark::State& state) {
    agentBenchProgress(state, 1, progressInOneMessage, nullptr);
}
BENCHMARK(progressInAChatOfOneMessage)->Unit(benchmark::kMillisecond);

void progressInAChatOfAThousandMessages(benchmark::State& state) {
    SideCost cost;
    agentBenchProgress(state, agentBenchMessages, cost, &progressInOneMessage);
}
BENCHMARK(progressInAChatOfAThousandMessages)->Unit(benchmark::kMillisecond);

// Opens the chat at its latest message, with or without its tasks.
void agentBenchOpen(benchmark::State& state, bool withTasks, SideCost& cost, const SideCost* bare) {
    AgentBenchWorld& w = agentBenchWorld();
    const std::vector<ChatMessage> messages = agentBenchChat(agentBenchMessages);
    ChatAgentIndex::Tasks tasks;
    if (withTasks) {
        // The last 300 questions before the final one, each answered by its task.
        for (int k = 0; k < agentBenchTasks; ++k) {
            // Steps back two ids at a time to stay on questions: the first task is asked at 998
            // and answered at 999, the last is asked at 400 and answered at 401. The final
            // question, 1000, gets no task.
            const qint64 asked = messages.back().id - 2 * (k + 1);
            auto task = w.rig.runnableTask(1, asked);
            task->status = AgentTask::completed;
            task->answer = QString(agentBenchTaskBytes, u'a');
            task->answerMessageId = asked + 1;
            tasks.emplace(asked, std::move(task));
        }
    }
    std::size_t cards = 0;
    std::size_t expected = 0;
    for (auto _ : state) {
        std::unique_ptr<ChatMessageList> list;
        {
            const SideCost::Stretch stretch(cost);
            list = w.list();
            list->setCardMaker(w.cards(false));
            list->setAgentTasks(ChatAgentIndex(tasks));
            list->setMessages(messages);
            list->setScrollOffset(list->maxScrollOffset());
            QApplication::processEvents();
        }
        cards = std::size_t(list->cardsBuilt());
        expected = 0;
        // Counts the cards held by messages that have a bubble now. Comparing this with the number
        // built since the list was made catches both a card built twice and one built for a row
        // without a bubble.
        for (const ChatMessage& message : messages) {
            if (list->bubbleFor(message.id) != nullptr) {
                expected += list->cardsFor(message.id).size();
            }
        }
        // Destroying the list and handling the events this leaves behind is not part of opening a
        // chat, so it stays out of the time.
        state.PauseTiming();
        list.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    // Each built card belongs to a row in view, and was built once.
    expectResult(cards, expected, "the cards built for the rows in view");
    // Without this, a list that built no cards at all would pass the other two checks, with 0
    // equal to 0 and below the limit.
    expectTrue(!withTasks || cards > 0, "cards in view");
    // The limit is 300 / 4, so fewer than 75 cards may be built.
    expectTrue(cards < std::size_t(agentBenchTasks / 4), "only the rows near the view build cards");
    if (bare != nullptr) {
        cost.report(state, "open", *bare);
    }
    state.counters["cards"] = double(cards);
}

void openAChatWithoutTasks(benchmark::State& state) {
    agentBenchOpen(state, false, openWithoutTasks, nullptr);
}
BENCHMARK(openAChatWithoutTasks)->Unit(benchmark::kMillisecond);

void openAChatWithThreeHundredTasks(benchmark::State& state) {
    SideCost cost;
    agentBenchOpen(state, true, cost, &openWithoutTasks);
}
BENCHMARK(openAChatWithThreeHundredTasks)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
