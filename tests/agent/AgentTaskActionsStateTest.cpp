#include "agent/AgentTaskActionsState.h"

#include "core/PageRequests.h"
#include "i18n/I18n.h"

#include "support/AgentRunnerRig.h"
#include "support/FakePageHost.h"
#include "support/PausingAgentRunner.h"
#include "support/Pending.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

namespace {

using Action = AgentRecoveryAction;
using testsupport::ended;
using testsupport::Pending;
using testsupport::u;

class AgentTaskActionsStateTest : public testing::Test, public AgentRunnerRig {
protected:
    AgentTaskActionsStateTest() {
        const auto [chat, message] = chatWithQuestion();
        task->topicId = chat;
        task->userMessageId = message;
        task->errorCode = u("auth");
        task->error = u("refused");
        task->protocol = provider.protocol;
        task->endpoint = provider.baseUrl;
    }

    std::unique_ptr<AgentTaskActionsState> makeState(bool withResume = true) {
        AgentTaskActionsInputs inputs{
            task, nullptr, [this](AgentChatRequest request) { chats.push_back(request); },
            [this]() -> QCoro::Task<std::optional<AgentChatRequest>> {
                ++settingsOpened;
                if (settingsFail) {
                    throw AppException(u("settings page"));
                }
                if (settingsEnable) {
                    co_await preferences.setAgentEnabled(true);
                }
                co_return settingsAnswer;
            },
            false};
        if (withResume) {
            inputs.onResume = [this] { ++resumes; };
        }
        return std::make_unique<AgentTaskActionsState>(
            AgentTaskActionsParts{host, preferences, store()}, std::move(inputs));
    }

    // The service editor saves the task's service changed by edit, then answers true.
    void editorSaves(std::function<void(ProviderConfig&)> edit) {
        host.pageAnswer = [this, edit](const std::any& request) -> QCoro::Task<std::any> {
            if (const auto* editor = std::any_cast<ProviderEditorRequest>(&request)) {
                ProviderConfig changed = *editor->config;
                edit(changed);
                co_await store().saveProvider(changed, u("sk-agent"));
                co_return std::any(true);
            }
            co_return std::any();
        };
    }

    FakePageHost host;
    std::shared_ptr<AgentTask> task = runnableTask();
    std::vector<AgentChatRequest> chats;
    int resumes = 0;
    int settingsOpened = 0;
    bool settingsEnable = false;
    bool settingsFail = false;
    std::optional<AgentChatRequest> settingsAnswer;
};

TEST_F(AgentTaskActionsStateTest, ResumeChatAndModelCallTheirCallbacks) {
    auto state = makeState();
    await(state->open(Action::resume));
    EXPECT_EQ(resumes, 1);
    await(state->open(Action::chat));
    await(state->open(Action::model));
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0].task.id, task->id);
    EXPECT_FALSE(chats[0].switchModel);
    EXPECT_TRUE(chats[1].switchModel);
    EXPECT_FALSE(state->busy());
    EXPECT_FALSE(state->error());
    EXPECT_TRUE(host.opened.empty());
}

TEST_F(AgentTaskActionsStateTest, TheContextPageChoosesResumeOnlyWhenTheWindowChanged) {
    auto state = makeState();
    task->errorCode = u("context");
    host.pageAnswers = {std::any(std::monostate())};
    await(state->open(Action::context));
    ASSERT_NE(host.lastOpened<ChatContextRequest>(), nullptr);
    EXPECT_TRUE(host.lastOpened<ChatContextRequest>()->forAgent);
    EXPECT_EQ(state->chosen(), std::nullopt);
    EXPECT_EQ(state->shownAction(), Action::context);

    host.pageAnswer = [this](const std::any&) -> QCoro::Task<std::any> {
        const int other =
            AppPreferences::contextWindows.front() == preferences.agentContextWindowTokens()
                ? AppPreferences::contextWindows.back()
                : AppPreferences::contextWindows.front();
        co_await preferences.setAgentContextWindowTokens(other);
        co_return std::any(std::monostate());
    };
    await(state->open(Action::context));
    EXPECT_EQ(state->chosen(), Action::resume);
    EXPECT_EQ(state->shownAction(), Action::resume);
    EXPECT_EQ(state->actionLabelKey(), u("i18n.agent_resume"));
}

TEST_F(AgentTaskActionsStateTest, TheServiceEditorsOutcomeChoosesTheNextAction) {
    const struct {
        const char* name;
        std::function<void(ProviderConfig&)> edit;
        std::optional<Action> chosen;
    } cases[] = {
        {"the same protocol and base address", [](ProviderConfig& c) { c.model = u("m2"); },
         Action::resume},
        {"a changed base address",
         [](ProviderConfig& c) { c.baseUrl = u("https://other.example/v1"); }, Action::model},
        {"a changed protocol", [](ProviderConfig& c) { c.protocol = ApiProtocol::anthropic; },
         Action::model},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        await(store().saveProvider(provider, u("sk-agent")));
        auto state = makeState();
        editorSaves(c.edit);
        await(state->open(Action::service));
        const auto* editor = host.lastOpened<ProviderEditorRequest>();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->config);
        EXPECT_EQ(editor->config->id, provider.id);
        EXPECT_EQ(editor->config->baseUrl, provider.baseUrl);
        EXPECT_EQ(state->chosen(), c.chosen);
        EXPECT_FALSE(state->busy());
    }
    // A task that never noted its endpoint resumes whatever the address.
    task->endpoint.clear();
    await(store().saveProvider(provider, u("sk-agent")));
    auto state = makeState();
    editorSaves([](ProviderConfig& c) { c.baseUrl = u("https://third.example/v1"); });
    await(state->open(Action::service));
    EXPECT_EQ(state->chosen(), Action::resume);
}

TEST_F(AgentTaskActionsStateTest, AnEditorClosedUnsavedOrAGoneServiceChangesNothing) {
    auto state = makeState();
    host.pageAnswers = {std::any()};
    await(state->open(Action::service));
    EXPECT_EQ(host.openedCount<ProviderEditorRequest>(), 1);
    EXPECT_EQ(state->chosen(), std::nullopt);

    task->providerId = provider.id + 100;
    host.pageAnswers = {std::any(true)};
    await(state->open(Action::service));
    EXPECT_EQ(host.openedCount<ProviderScreenRequest>(), 1);
    EXPECT_EQ(state->chosen(), std::nullopt);
    EXPECT_EQ(state->shownAction(), Action::service);
}

TEST_F(AgentTaskActionsStateTest, TheSettingsPageHandsARequestOnOrClearsTheChoice) {
    await(preferences.setAgentEnabled(false));
    task->errorCode = u("i18n.agent_disabled");
    auto state = makeState();
    EXPECT_EQ(state->shownAction(), Action::settings);
    EXPECT_FALSE(state->refineOffered());
    EXPECT_EQ(state->actionLabelKey(), u("i18n.agent_enable"));

    // Closed with the switch still off: nothing changes.
    await(state->open(Action::settings));
    EXPECT_EQ(state->shownAction(), Action::settings);

    settingsEnable = true;
    await(state->open(Action::settings));
    EXPECT_EQ(state->chosen(), Action::resume);
    EXPECT_EQ(state->shownAction(), Action::resume);
    EXPECT_TRUE(state->refineOffered());

    // For another stop the computed action applies again.
    task->errorCode = u("context");
    await(state->open(Action::settings));
    EXPECT_EQ(state->chosen(), std::nullopt);
    EXPECT_EQ(state->shownAction(), Action::context);

    settingsAnswer = AgentChatRequest{*task, true};
    await(state->open(Action::settings));
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_TRUE(chats[0].switchModel);
    EXPECT_EQ(settingsOpened, 4);
}

TEST_F(AgentTaskActionsStateTest, AFailedActionShowsTheSaveFailureAndClearsBusy) {
    auto state = makeState();
    settingsFail = true;
    await(state->open(Action::settings));
    ASSERT_TRUE(state->error());
    EXPECT_EQ(*state->error(), HostText::key(u("i18n.agent_save_failed")));
    EXPECT_FALSE(state->busy());
    // The next action starts with the line cleared.
    await(state->open(Action::resume));
    EXPECT_FALSE(state->error());
    EXPECT_EQ(task->errorCode, u("auth"));
}

TEST_F(AgentTaskActionsStateTest, WhileBusyOrWhileARunIsActiveNothingStarts) {
    auto state = makeState();
    host.holdAnswers = true;
    Pending<bool> first(ended(state->open(Action::context)));
    EXPECT_TRUE(state->busy());
    EXPECT_FALSE(state->enabled());
    await(state->open(Action::resume));
    EXPECT_EQ(resumes, 0);
    host.releaseHeld(std::any(std::monostate()));
    spinUntil([&] { return first.done(); });
    EXPECT_FALSE(state->busy());

    PausingAgentRunner runner(agents);
    AgentRunner::setActive(&runner);
    EXPECT_FALSE(state->enabled());
    await(state->open(Action::resume));
    await(state->refine());
    EXPECT_EQ(resumes, 0);
    EXPECT_EQ(host.openedCount<AgentInstructionRequest>(), 0);
    AgentRunner::setActive(nullptr);
    EXPECT_TRUE(state->enabled());
}

TEST_F(AgentTaskActionsStateTest, AStateDestroyedWhileAPageIsOpenTouchesNothingAfterwards) {
    for (const Action action : {Action::service, Action::context}) {
        SCOPED_TRACE(int(action));
        auto state = makeState();
        host.holdAnswers = true;
        Pending<bool> pending(ended(state->open(action)));
        ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
        bool changedAfter = false;
        QObject::connect(state.get(), &AgentTaskActionsState::changed,
                         [&changedAfter] { changedAfter = true; });
        state.reset();
        host.releaseHeld(std::any(true));
        spinUntil([&] { return pending.done(); });
        EXPECT_FALSE(pending.failed());
        EXPECT_FALSE(changedAfter);
        host.holdAnswers = false;
    }
    EXPECT_EQ(host.openedCount<ProviderEditorRequest>(), 1);
}

TEST_F(AgentTaskActionsStateTest, RefiningAddsTheInstructionThenResumes) {
    await(agents.save(task));
    auto state = makeState();
    host.pageAnswers = {std::any(u("Cite sources"))};
    await(state->refine());
    EXPECT_EQ(task->instructions, QStringList{u("Cite sources")});
    EXPECT_EQ(resumes, 1);
    EXPECT_FALSE(state->error());
    EXPECT_FALSE(state->busy());
    EXPECT_NE(storedRow(task->storageKey()).indexOf(u("Cite sources")), -1);
}

TEST_F(AgentTaskActionsStateTest, ARefusedOrStaleRefineShowsItsTextAndDoesNotResume) {
    await(agents.save(task));
    auto state = makeState();
    // Over the store's limit: its own message, already in the user's language.
    host.pageAnswers = {std::any(QString(4001, u'x'))};
    await(state->refine());
    ASSERT_TRUE(state->error());
    EXPECT_EQ(*state->error(), HostText::plain(T(u("i18n.agent_instruction_limit"))));

    // The stored row moved on: the key of the state error.
    auto elsewhere = std::make_shared<AgentTask>(AgentTask::fromJson(task->toJson()));
    elsewhere->goal = u("changed elsewhere");
    await(agents.save(elsewhere));
    host.pageAnswers = {std::any(u("More"))};
    await(state->refine());
    ASSERT_TRUE(state->error());
    EXPECT_EQ(*state->error(), HostText::key(u("i18n.agent_chat_changed")));
    EXPECT_TRUE(task->instructions.isEmpty());
    EXPECT_EQ(resumes, 0);
    EXPECT_FALSE(state->busy());
}

TEST_F(AgentTaskActionsStateTest, ARefineWithoutTextOrAfterARunStartedDoesNothing) {
    await(agents.save(task));
    auto state = makeState();
    host.pageAnswers = {std::any()};
    await(state->refine());
    EXPECT_EQ(host.openedCount<AgentInstructionRequest>(), 1);

    host.holdAnswers = true;
    Pending<bool> pending(ended(state->refine()));
    PausingAgentRunner runner(agents);
    AgentRunner::setActive(&runner);
    host.releaseHeld(std::any(u("Late")));
    spinUntil([&] { return pending.done(); });
    AgentRunner::setActive(nullptr);
    EXPECT_TRUE(task->instructions.isEmpty());
    EXPECT_EQ(resumes, 0);
    EXPECT_FALSE(state->busy());
    host.holdAnswers = false;

    task->status = AgentTask::completed;
    EXPECT_FALSE(state->visible());
    host.pageAnswers = {std::any(u("After the end"))};
    await(state->refine());
    EXPECT_TRUE(task->instructions.isEmpty());
}

TEST_F(AgentTaskActionsStateTest, HintsFollowRetryModeAndTheModelAction) {
    auto state = makeState();
    task->errorCode = u("model");
    EXPECT_EQ(state->hintKey(), u("i18n.agent_model_restart_detail"));
    state->setInputs(
        {task, [this] { ++resumes; }, state->inputs().onChat, state->inputs().onSettings, true});
    EXPECT_EQ(state->hintKey(), u("i18n.agent_model_changed_retry"));
    EXPECT_EQ(state->actionLabelKey(), u("i18n.retry_response"));
    EXPECT_FALSE(state->refineOffered());
    task->errorCode = u("auth");
    state->setInputs({task, nullptr, state->inputs().onChat, state->inputs().onSettings, false});
    EXPECT_EQ(state->hintKey(), std::nullopt);
    EXPECT_FALSE(state->refineOffered());
}

} // namespace
