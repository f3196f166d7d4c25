/*
 * Runs the chat state against a store to check features that depend on settings and on the chat
 * shown: memory, hints, list refresh, read-aloud and the knowledge used in a turn. SetUp adds a
 * service and loads the preferences but builds no state, so a test can store its settings before
 * start() creates and loads one. Memory merges go to a recording client that appends each dialogue
 * to the fixture's list, where a test can see what was handed over.
 */
#include "agent/AgentTask.h"
#include "chat/ChatLoading.h"
#include "core/SettingsKeys.h"
#include "support/ChatHomeFixture.h"
#include "support/ParkedDatabase.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <functional>

using testsupport::Reply;

namespace {

using testsupport::u;

// A merge client that records the dialogue it was given and answers nothing.
class RecordingMerge final : public MemoryMergeClient {
public:
    // Keeps a reference, so the list has to outlive the client; the fixture owns it.
    explicit RecordingMerge(QStringList& dialogues)
        : dialogues_(dialogues) {}
    QCoro::Task<std::optional<QString>> mergeMemoryProfile(QString, QString, QString dialogue,
                                                           int) override {
        dialogues_.append(dialogue);
        co_return std::nullopt;
    }
    void cancel() override {}

private:
    QStringList& dialogues_;
};

class ChatFeaturesTest : public ChatHomeFixture {
public:
    void SetUp() override {
        serviceId = addService();
        await(preferences->load());
    }
    void start() {
        makeStateWithMerges();
        await(state->load());
    }
    void makeStateWithMerges() {
        ChatHomeDeps built = deps();
        // Each call makes a new client, but they all append to the same list, so dialogues covers
        // the whole test.
        built.memoryClients = [this](const ProviderConfig&, const QString&) {
            return std::make_unique<RecordingMerge>(dialogues);
        };
        state = ChatHomeState::create(std::move(built));
        made.push_back(state);
    }
    // Stores a question and its answer, so the chat holds one complete turn; without a project the
    // chat stays outside projects.
    qint64 chatWith(std::optional<qint64> project = std::nullopt) {
        const ProviderConfig provider = await(store().providers()).front();
        NewTopicDetails details;
        details.projectId = project;
        const qint64 id =
            await(store().createTopicWithMessage(provider, u("m1"), u("question"), details));
        (void)await(store().addMessage(id, u("assistant"), u("answer"), u("m1"), provider));
        return id;
    }

    qint64 serviceId = 0;
    QStringList dialogues;
};

} // namespace

TEST_F(ChatFeaturesTest, WhetherAChatUsesTheMemoryFollowsTheMasterSwitchItsOwnAndTheDefault) {
    start();
    const qint64 project = await(store().saveProject(u("P"), QString(), QString()));
    const qint64 loose = chatWith();
    const qint64 inProject = chatWith(project);
    struct Case {
        const char* name;
        bool memoryOn;
        bool byDefault;
        std::optional<bool> own;
        std::optional<qint64> chat; // none: a new-chat draft with `own` as its switch
        bool uses;
    };
    // The rows give the order of the rules. The master switch turned off beats a chat's own
    // switch, the own switch beats the default, and the default counts only when there is no own
    // switch. A chat in a project does not use the memory even with all three on.
    const Case cases[] = {
        {"memory off", false, true, true, loose, false},
        {"the chat's own switch", true, true, false, loose, false},
        {"the default", true, true, std::nullopt, std::nullopt, true},
        {"default off", true, false, std::nullopt, std::nullopt, false},
        {"a draft's own switch", true, false, true, std::nullopt, true},
        {"a chat in a project", true, true, true, inProject, false},
    };
    for (const Case& c : cases) {
        await(store().setMemoryEnabled(c.memoryOn));
        await(store().setMemoryInGlobalPrompt(c.byDefault));
        if (c.chat && c.own) {
            await(store().setMemoryTopicOverride(*c.chat, *c.own));
        }
        if (c.chat) {
            show(*c.chat);
        } else {
            await(state->newTopic());
            // Set after newTopic(), so that the switch belongs to the draft that is now open.
            state->update({}, [&](ChatHomeFields& f) { f.draftMemoryOverride = c.own; });
        }
        EXPECT_EQ(await(state->chatUsesMemory()), c.uses) << c.name;
    }
}

TEST_F(ChatFeaturesTest, AFeatureHintOfAChatNoLongerShownIsDropped) {
    await(store().setMemoryEnabled(true));
    await(store().setMemoryInGlobalPrompt(true));
    start();
    EXPECT_TRUE(fields().chatMemoryOn);
    // Sets the hint against the stored settings, which still say on. A late answer that was
    // wrongly applied would turn it back to true and be noticed.
    state->update(ChatChange::hints, [](ChatHomeFields& f) { f.chatMemoryOn = false; });
    auto parked = std::make_unique<ParkedDatabase>(store());
    auto refreshing = state->loading().refreshFeatureHints();
    // Stands for a change of chat while the refresh is held up in its read; the raised generation
    // marks the answer as outdated.
    state->update(ChatChange::shown, [](ChatHomeFields& f) { ++f.chatGeneration; });
    parked.reset();
    await(std::move(refreshing));
    EXPECT_FALSE(fields().chatMemoryOn) << "the answer was for a chat no longer shown";
    // The same refresh with an unchanged generation goes through, which shows that the value above
    // stayed false because the answer was dropped.
    await(state->loading().refreshFeatureHints());
    EXPECT_TRUE(fields().chatMemoryOn);
}

TEST_F(ChatFeaturesTest, LeavingAChatHandsItsTurnsToTheMemoryWithoutItsAgentTasks) {
    await(store().setMemoryEnabled(true));
    await(store().setMemoryInGlobalPrompt(true));
    start();
    const ProviderConfig provider = fields().providers.front();
    const qint64 chat = chatWith();
    const qint64 agentQuestion =
        await(store().addMessage(chat, u("user"), u("agent goal"), u("m1"), provider));
    const qint64 agentAnswer =
        await(store().addMessage(chat, u("assistant"), u("agent answer"), u("m1"), provider));
    // Shown only after all four messages are stored, so that the agent's question and answer are
    // among those loaded.
    show(chat);
    auto task = std::make_shared<AgentTask>(AgentTask::NewTask{}, uuids, clock);
    task->userMessageId = agentQuestion;
    task->answerMessageId = agentAnswer;
    // Tasks are keyed by the id of their question. The ids kept in the task tell which two
    // messages to leave out of the dialogue.
    state->update({}, [&](ChatHomeFields& f) { f.agentTasks = {{agentQuestion, task}}; });
    await(state->newTopic());
    ASSERT_TRUE(spinUntil([&] { return state->memory().pending() == 0; }));
    ASSERT_EQ(dialogues.size(), 1);
    EXPECT_TRUE(dialogues[0].contains(u("question")));
    // Both messages of the task contain the word "agent", so one check covers the goal and the
    // answer.
    EXPECT_FALSE(dialogues[0].contains(u("agent")));
}

TEST_F(ChatFeaturesTest, NothingGoesToTheMemoryDuringAReplyOrAWatchRequest) {
    await(store().setMemoryEnabled(true));
    start();
    const qint64 chat = chatWith();
    for (bool ChatHomeFields::*flag :
         {&ChatHomeFields::watchProcessing, &ChatHomeFields::replying}) {
        // The chat is shown again in each round, because newTopic() at the end of the round before
        // has left it.
        show(chat);
        state->update({}, [&](ChatHomeFields& f) { f.*flag = true; });
        await(state->newTopic());
        EXPECT_EQ(state->memory().pending(), 0);
        // Cleared before the next round, so each flag has to hold back the memory by itself.
        state->update({}, [&](ChatHomeFields& f) { f.*flag = false; });
    }
}

TEST_F(ChatFeaturesTest, RefreshingTheListsWhenTheChatShownIsGoneReloadsAsANewSession) {
    start();
    const qint64 chat = chatWith();
    show(chat);
    const qint64 generation = fields().chatGeneration;
    // Deleted directly in the store, so the state learns of it only through the refresh that
    // follows.
    await(store().deleteTopic(chat));
    await(state->refreshTopics());
    EXPECT_FALSE(fields().currentTopic);
    // A single step in the generation: the deleted chat is replaced by one new session, and
    // answers meant for it count as outdated.
    EXPECT_EQ(fields().chatGeneration, generation + 1);
    EXPECT_EQ(fields().boundDraftKey, chatDraftKey());
}

TEST_F(ChatFeaturesTest, ReadAloudIsAvailableOnlyForAUsableSpeechService) {
    VoiceProviderConfig voice;
    voice.id = u("tts");
    voice.name = u("Speech");
    voice.baseUrl = QString::fromLatin1(server.url("/v1"));
    voice.asrModel = u("asr");
    voice.ttsModel = u("tts-1");
    voice.voice = u("alloy");
    await(store().saveVoiceProvider(voice, u("sk-voice")));
    setSetting(QString(settingsKeys::voiceTtsId), u("tts"));
    start();
    EXPECT_TRUE(fields().speechAvailable);
    // A voice name made only of spaces counts as missing, so the service is no longer usable.
    voice.voice = u("  ");
    await(store().saveVoiceProvider(voice, std::nullopt));
    await(state->load());
    EXPECT_FALSE(fields().speechAvailable);
}

TEST_F(ChatFeaturesTest, TheKnowledgeBudgetOfARealTurnIsAFifthOfTheWindow) {
    const qint64 project = await(store().saveProject(u("Tea"), QString(), QString()));
    QString document;
    // 400 sentences of 55 characters make 22000 characters, enough for the larger budget to
    // retrieve more than the smaller one.
    for (int i = 0; i < 400; ++i) {
        document += u("Green tea leaves are steamed and rolled on hill farms. ");
    }
    (void)await(store().addKnowledge(project, u("tea.txt"), document));
    const QString question = u("How are green tea leaves rolled?");
    for (int window : {8192, 16384}) {
        SCOPED_TRACE(window);
        await(preferences->setContextWindowTokens(window));
        start();
        await(state->newTopic(project, true));
        server.enqueue(replyOf(ApiProtocol::openAi, {u("Rolled.")}));
        type(question);
        await(state->send());
        // A fifth of 8192 is 1638.4, cut to 1638. A fifth of 16384 would be 3276, but the budget
        // stops at 2400, so the second window tests the upper limit.
        const int budget = window == 8192 ? 1638 : 2400;
        EXPECT_EQ(fields().knowledgeSources,
                  await(store().retrieveKnowledge(project, question, budget)));
        EXPECT_NE(fields().knowledgeSources,
                  await(store().retrieveKnowledge(project, question, window == 8192 ? 2400 : 1638)))
            << "the document tells the two budgets apart";
        // The title request goes on after send() returns; it has to end before this state is
        // released and the next round builds another.
        ASSERT_TRUE(spinUntil([&] { return state->titleClients().empty(); }));
        state->release();
    }
}
