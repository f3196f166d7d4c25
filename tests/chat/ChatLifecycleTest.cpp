/*
 * Runs a ChatLifecycle on a chat state whose app lifecycle, messenger and voice are fakes, and
 * checks what start, foreground changes, closing, release, policy changes and watch messages do. A
 * test usually calls startScreen first, which loads the preferences, builds the state, starts the
 * lifecycle and waits for the first load. Events then go in through the fakes, and results are
 * read from the chat fields, the fakes' counters and the stored settings. Store work ends later on
 * the event loop, so tests spin on a condition, or call settle before they assert that nothing
 * happened. Without a PlatformGuard the tests run as a desktop.
 */
#include "chat/ChatLifecycle.h"
#include "agent/AgentStore.h"
#include "core/MethodChannel.h"
#include "core/ServicePolicy.h"
#include "core/StorefrontPolicy.h"
#include "support/ApiFixtures.h"
#include "support/ChatHomeFixture.h"
#include "support/FakeAppLifecycle.h"
#include "support/PausingAgentRunner.h"
#include "support/PlatformGuard.h"
#include "support/RecordingChatVoice.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"
#include "watch/WatchChannels.h"
#include "watch/WatchChatProcessor.h"

#include <method_codec.hpp>

using testsupport::Reply;

namespace {

namespace codec = embed::codec;

using testsupport::u;

// Passes the length explicitly, so zero bytes inside an encoded message survive, and copies the
// data, so the result may outlive the argument.
QByteArray bytes(const codec::Bytes& encoded) {
    return QByteArray(reinterpret_cast<const char*>(encoded.data()), qsizetype(encoded.size()));
}

// The regional policy as the rule that the load and the stores consult.
class PolicyRule final : public ServicePolicy {
public:
    // The rule is in force from here until destruction. A test that wants it to govern the first
    // load creates it before startScreen.
    explicit PolicyRule(StorefrontPolicy& policy)
        : policy_(policy) {
        servicePolicy::install(this);
    }
    // Clears the installed pointer so that later tests do not consult a destroyed rule. It goes
    // back to none, not to an earlier rule, so two of these must not overlap.
    ~PolicyRule() override { servicePolicy::install(nullptr); }
    bool blocks(const QString& baseUrl, const QString& model,
                const QString& presetId) const override {
        // An empty preset id stands for no preset, which the policy takes as nullopt.
        return policy_.blocks(baseUrl, model,
                              presetId.isEmpty() ? std::nullopt : std::optional(presetId));
    }
    QCoro::Task<> requireAllowed(const QString& baseUrl, const QString& model,
                                 const QString& presetId) override {
        if (blocks(baseUrl, model, presetId)) {
            throw StorefrontRestrictedException();
        }
        // This makes the function a coroutine, so the exception above is kept in the task and
        // reaches the caller when it awaits, not at the call.
        co_return;
    }

private:
    // The policy must outlive the rule. The fixture's storefront does, as the rule is a local of
    // the test body.
    StorefrontPolicy& policy_;
};

class ChatLifecycleTest : public ChatHomeFixture {
public:
    // Stored before the screen starts, so the first load finds a service and tests can read
    // providers.front().
    void SetUp() override { (void)addService(); }
    // Returns void because the ASSERT inside needs it. A failure there leaves only this function,
    // not the test that called it.
    void startScreen() {
        await(preferences->load());
        makeState();
        // The dependencies are put together here, so a test that needs a watch configuration
        // assigns the member before it calls startScreen.
        ChatLifecycleDeps lifecycleDeps{appLifecycle, channels, storefront, voice,
                                        watchConfiguration};
        lifecycle = std::make_unique<ChatLifecycle>(state, std::move(lifecycleDeps));
        lifecycle->start();
        // Waiting for the first load keeps its reads from mixing with the events a test sends
        // next.
        ASSERT_TRUE(spinUntil([&] { return readyCount == 1; }));
    }
    // The watch side sends "changed"; true when the handler answered.
    bool deliverChanged() {
        bool answered = false;
        channels.deliver(watchChannels::updates::name,
                         bytes(codec::encodeCall({"changed", nullptr})),
                         [&](const QByteArray&) { answered = true; });
        // The handler answers a change it accepts after its reload has ended, so a test may look
        // at the topics as soon as this returns true.
        return spinUntil([&] { return answered; });
    }
    // Reports a region in which the vendor's services are blocked. The report is the same at every
    // call, so a second call in one test leaves the rule as it was.
    void restrictStorefront() {
        Json report = Json::object();
        report["revision"] = 1;
        report["countryCode"] = "CHN";
        report["environment"] = "production";
        storefront.applyReport(report);
    }
    // Counts just the messages on the companion channel, since the messenger records what is sent
    // on other channels too.
    int pushes() const {
        int count = 0;
        for (const FakeMessenger::Sent& sent : channels.sent) {
            count += sent.channel == watchChannels::companion::name ? 1 : 0;
        }
        return count;
    }
    // Lets work already started run its store round trips and posted events.
    void settle() {
        // A round trip through the store lets reads queued earlier finish, and processing events
        // runs what they posted. Several rounds are needed because such a continuation can start
        // another read.
        for (int i = 0; i < 3; ++i) {
            (void)await(store().topics());
            QCoreApplication::processEvents();
        }
    }

    // Plays both directions of the channels: deliver makes the platform's calls, hostHandlers
    // answer the app's calls, and sent keeps what the app sent.
    FakeMessenger channels;
    ChatLifecycleDeps::WatchConfiguration watchConfiguration;
    // As the last member it is destroyed first, while the messenger it was built with and the base
    // fixture still exist.
    std::unique_ptr<ChatLifecycle> lifecycle;
};

} // namespace

TEST_F(ChatLifecycleTest, StartingSweepsOldVoiceFilesAndLoadsOnce) {
    // Set before the start because the sweep takes its time from this clock. Comparing the whole
    // vector also proves that there was one sweep and no second.
    clock.setNowMs(123'456);
    startScreen();
    EXPECT_EQ(voice.staleSweeps, std::vector<qint64>{123'456});
    EXPECT_TRUE(voice.completed) << "the player's completion is listened to";
    EXPECT_FALSE(fields().initialLoading);
    EXPECT_EQ(pushes(), 0) << "the desktop pushes no watch configuration";
}

TEST_F(ChatLifecycleTest, LeavingTheForegroundSavesTheDraftAndEndsAHoldToTalkPress) {
    struct Case {
        AppLifecycleState state;
        // One flag for both effects: the states that save the draft are also the ones that end the
        // press.
        bool saves;
    };
    const std::vector<Case> cases = {{AppLifecycleState::inactive, true},
                                     {AppLifecycleState::hidden, true},
                                     {AppLifecycleState::paused, true},
                                     {AppLifecycleState::resumed, false}};
    startScreen();
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        // The text differs in each round so that an older draft cannot pass for a new one. In the
        // fourth round "typed 4" is in the composer while "typed 3" is still stored, which shows
        // that resumed saved nothing.
        const QString text = u("typed %1").arg(++round);
        type(text);
        // Built again in each round because the round before may have ended the press. The action
        // starts as cancel so that its reset to send can be seen.
        state->update(ChatChange::busy, [](ChatHomeFields& f) {
            f.voicePressActive = true;
            f.voicePointer = 3;
            f.releaseAction = VoiceReleaseAction::cancel;
            f.isRecording = true;
        });
        // The voice counters run on over all rounds, so each round compares differences.
        const int hides = voice.overlayHides;
        const int cancels = voice.recordingCancels;
        appLifecycle.set(c.state);
        // The manual clock stands still here, so the delayed save of typed text cannot be what
        // stores the draft.
        ASSERT_TRUE(spinUntil([&] { return state->draftStore().pending() == 0; }));
        const std::optional<QString> stored = storedSetting(chatDraftKey());
        EXPECT_EQ(stored && ChatDraft::decode(stored).text == text, c.saves);
        EXPECT_EQ(fields().voicePressActive, !c.saves);
        EXPECT_EQ(fields().voicePointer.has_value(), !c.saves);
        EXPECT_EQ(fields().releaseAction,
                  c.saves ? VoiceReleaseAction::send : VoiceReleaseAction::cancel);
        EXPECT_EQ(voice.overlayHides - hides, c.saves ? 1 : 0);
        EXPECT_EQ(voice.recordingCancels - cancels, c.saves ? 1 : 0);
    }
}

TEST_F(ChatLifecycleTest, DetachingPausesAnAgentRunStartedElsewhere) {
    startScreen();
    AgentStore agents(store());
    PausingAgentRunner runner(agents);
    // The runner is a local, so the active pointer is cleared again before the test returns.
    AgentRunner::setActive(&runner);
    appLifecycle.set(AppLifecycleState::detached);
    // Checked without a spin: the pause has to be requested before the state change returns, as a
    // detached app may get no further turn of the event loop.
    EXPECT_EQ(runner.pauses, 1);
    AgentRunner::setActive(nullptr);
}

TEST_F(ChatLifecycleTest, ClosingTheWindowDetachesThenReleasesAndWritesTheFinalDraft) {
    startScreen();
    AgentStore agents(store());
    PausingAgentRunner runner(agents);
    AgentRunner::setActive(&runner);
    // The save delay does not run out in this test, so the closing itself has to write this text.
    type(u("last words"));
    lifecycle->windowClosing();
    EXPECT_TRUE(state->released());
    EXPECT_GE(runner.pauses, 1);
    AgentRunner::setActive(nullptr);
    EXPECT_EQ(voice.disposals, 1);
    EXPECT_EQ(voice.speechCloses, 1);
    // The state goes away while the last write may still be under way. The write must reach the
    // store without it.
    state.reset();
    ASSERT_TRUE(spinUntil([&] {
        const std::optional<QString> draft = storedSetting(chatDraftKey());
        return draft && ChatDraft::decode(draft).text == u("last words");
    }));
}

TEST_F(ChatLifecycleTest, ThePlayersCompletionDeletesTheFileAndEndsTheReadAloud) {
    startScreen();
    // Puts the fields as they are during a read-aloud, without a real player. The fake's
    // finishPlayback then calls the completion that the lifecycle registered.
    state->update(ChatChange::speech, [](ChatHomeFields& f) {
        f.speechFile = u("/tmp/speech-1.mp3");
        f.speechState = SpeechPlaybackState::playing;
        f.speakingMessageId = 7;
    });
    voice.finishPlayback();
    EXPECT_EQ(voice.deleted, QStringList{u("/tmp/speech-1.mp3")});
    EXPECT_FALSE(fields().speechFile);
    EXPECT_EQ(fields().speechState, SpeechPlaybackState::idle);
    EXPECT_FALSE(fields().speakingMessageId);
    // The first completion cleared speechFile, so this one finds nothing to delete and the count
    // stays at 1.
    voice.finishPlayback();
    EXPECT_EQ(voice.deleted.size(), 1) << "no file, nothing deleted";
}

TEST_F(ChatLifecycleTest, TheWatchsChangedReloadsOnlyWhileNoReplyOrSendRuns) {
    startScreen();
    const ProviderConfig service = fields().providers.front();
    (void)await(store().createTopicWithMessage(service, u("m1"), u("from the watch")));
    // Both flags are set together, so this does not tell which of them holds the reload back. The
    // call is answered all the same, and the watch side is not left waiting.
    state->update(ChatChange::turn, [](ChatHomeFields& f) { f.replying = f.sending = true; });
    ASSERT_TRUE(deliverChanged());
    EXPECT_TRUE(fields().topics.empty()) << "dropped during the reply";
    state->update(ChatChange::turn, [](ChatHomeFields& f) { f.replying = f.sending = false; });
    // Gives a postponed reload the time to show itself, if there were one.
    settle();
    EXPECT_TRUE(fields().topics.empty()) << "a dropped change is not repeated";
    ASSERT_TRUE(deliverChanged());
    EXPECT_EQ(fields().topics.size(), 1u);
}

TEST_F(ChatLifecycleTest, AfterTheReleaseNoHandlerOrListenerActs) {
    startScreen();
    const int sweeps = int(voice.staleSweeps.size());
    lifecycle->release();
    const ProviderConfig service = fields().providers.front();
    (void)await(store().createTopicWithMessage(service, u("m1"), u("after the release")));
    bool answered = false;
    // Sent without deliverChanged because the content of the reply matters: an empty one means
    // that no handler is registered.
    channels.deliver(watchChannels::updates::name, bytes(codec::encodeCall({"changed", nullptr})),
                     [&](const QByteArray& reply) { answered = reply.isEmpty(); });
    EXPECT_TRUE(answered) << "the handler is gone: not implemented";
    EXPECT_TRUE(channels.appHandlers.empty());
    EXPECT_FALSE(voice.completed);
    // With the listeners still in place these two events would act on the chat. The topic stored
    // above makes a reload visible, so the list staying empty proves that none ran.
    restrictStorefront();
    appLifecycle.set(AppLifecycleState::inactive);
    settle();
    EXPECT_TRUE(fields().topics.empty());
    EXPECT_EQ(int(voice.staleSweeps.size()), sweeps);
}

TEST_F(ChatLifecycleTest, ARuleThatNowBlocksTheRunningReplyCancelsItWithTheRegionalCard) {
    PlatformGuard phone(PlatformKind::iOS);
    PolicyRule rule(storefront);
    // Added before the start so that the first load lists it. Its replies come from the local test
    // server, so the rule has to match it by its model id.
    const qint64 openAi = addService(ApiProtocol::openAi, u("sk-o"), u("openai/gpt-4o"));
    startScreen();
    state->update(ChatChange::shown, [&](ChatHomeFields& f) { f.draftProviderId = openAi; });
    Reply reply;
    reply.status(200).header("Content-Type", "text/event-stream");
    // The stall keeps the stream open after one piece of text, so the reply is still running when
    // the rule changes.
    reply.body("data: " + testsupport::openAiDelta(u("Part")) + "\n\n").stall();
    server.enqueue(reply);
    type(u("question"));
    auto sending = state->send();
    // Waits for the text to arrive, since the end of the test expects the cancelled reply to keep
    // it.
    ASSERT_TRUE(spinUntil([&] { return state->streamingText() == u("Part"); }));
    auto titleClient = std::make_shared<ModelApiClient>(clients.front()->config(), u("sk-o"),
                                                        &store().attachmentStore());
    const auto allowed =
        std::find_if(fields().providers.begin(), fields().providers.end(),
                     [&](const ProviderConfig& provider) { return provider.id != openAi; });
    ASSERT_NE(allowed, fields().providers.end());
    auto otherTitle =
        std::make_shared<ModelApiClient>(*allowed, u("sk-chat"), &store().attachmentStore());
    // Two title requests, one for the service that becomes blocked and one for an allowed service,
    // show that requests are stopped by service and not all together.
    state->titleClients() = {titleClient, otherTitle};
    restrictStorefront();
    // Returns only because the rule change cancels the stalled reply.
    await(std::move(sending));
    ASSERT_TRUE(fields().errorText);
    EXPECT_EQ(fields().errorText->text, u("i18n.openai_storefront_unavailable"));
    EXPECT_EQ(fields().errorAction, ChatErrorAction::model);
    EXPECT_TRUE(titleClient->stopped());
    EXPECT_FALSE(otherTitle->stopped()) << "a service the rule allows is left alone";
    state->titleClients().clear();
    EXPECT_TRUE(spinUntil([&] { return fields().blockedProviderIds.contains(openAi); }))
        << "the chat reloads";
    ASSERT_TRUE(fields().currentTopic);
    EXPECT_EQ(storedMessages(fields().currentTopic->id).back().content, u("Part"));
}

TEST_F(ChatLifecycleTest, ARuleChangeClosesABlockedSpeechClient) {
    PlatformGuard phone(PlatformKind::android);
    startScreen();
    // This is the service the fake voice reports as the one in use, and the rule is checked
    // against it.
    voice.speech = SpeechService{u("https://api.openai.com/v1"), u("tts-1")};
    restrictStorefront();
    EXPECT_EQ(voice.speechCloses, 1);
    voice.speech = SpeechService{QString::fromLatin1(server.url("/v1")), u("speech")};
    restrictStorefront();
    EXPECT_EQ(voice.speechCloses, 1) << "unchanged rule, or an allowed service: left open";
}

TEST_F(ChatLifecycleTest, ChangesDuringAWatchPushLeadToExactlyOneMorePush) {
    PlatformGuard phone(PlatformKind::iOS);
    int built = 0;
    // The number of the build goes into the configuration, so a message shows which build it
    // carries.
    watchConfiguration = [&built]() -> QCoro::Task<Json> {
        ++built;
        co_return Json{{"revision", built}};
    };
    std::vector<BinaryMessenger::Reply> held;
    // Keeping the reply leaves the push unfinished until the test answers it.
    channels.hostHandlers[watchChannels::companion::name] =
        [&](const QByteArray&, BinaryMessenger::Reply reply) { held.push_back(std::move(reply)); };
    startScreen();
    ASSERT_TRUE(spinUntil([&] { return held.size() == 1; }));
    emit store().watchConfigurationChanges().changed();
    emit store().watchConfigurationChanges().changed();
    EXPECT_EQ(pushes(), 1) << "the running push is not doubled";
    // The list is emptied before the reply is called, because the answer can start the next push,
    // which adds to the same list. Revision 1 is answered here, the two changes above become one
    // push with revision 2, and its answer leads to no third.
    std::exchange(held, {}).front()(bytes(codec::encodeSuccess(nullptr)));
    ASSERT_TRUE(spinUntil([&] { return held.size() == 1; }));
    std::exchange(held, {}).front()(bytes(codec::encodeSuccess(nullptr)));
    settle();
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(pushes(), 2);
    EXPECT_EQ(built, 2);
    const QByteArray& last = channels.sent.back().message;
    const auto call = codec::decodeCall(reinterpret_cast<const std::uint8_t*>(last.constData()),
                                        std::size_t(last.size()));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, "syncConfiguration");
    EXPECT_EQ(call->arguments["configuration"]["revision"], 2);
}

TEST_F(ChatLifecycleTest, AFailedWatchPushIsIgnoredAndTheNextChangePushesAgain) {
    PlatformGuard phone(PlatformKind::android);
    int built = 0;
    watchConfiguration = [&built]() -> QCoro::Task<Json> {
        // Just the first build fails, so the start pushes nothing and the next change finds the
        // lifecycle ready to push again.
        if (++built == 1) {
            throw StateError(u("no configuration"));
        }
        co_return Json::object();
    };
    startScreen();
    EXPECT_EQ(pushes(), 0);
    emit store().watchConfigurationChanges().changed();
    ASSERT_TRUE(spinUntil([&] { return pushes() == 1; }));
    appLifecycle.set(AppLifecycleState::resumed);
    ASSERT_TRUE(spinUntil([&] { return pushes() == 2; })) << "coming back pushes too";
}

TEST_F(ChatLifecycleTest, TheWatchStateReadsFalseWithoutAHandlerOrAnAnswer) {
    struct Case {
        const char* name;
        // An empty answer is not the same as none: with it a handler exists and replies that the
        // call is not implemented.
        std::optional<QByteArray> answer; // none: no handler
        // No value where the watch side gave none. Turning that into false is left to the caller.
        std::optional<bool> expected;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"no handler", std::nullopt, std::nullopt, false},
        {"not implemented", QByteArray(), std::nullopt, false},
        {"no value", bytes(codec::encodeSuccess(nullptr)), std::nullopt, false},
        {"processing", bytes(codec::encodeSuccess(true)), true, false},
        {"idle", bytes(codec::encodeSuccess(false)), false, false},
        {"failure", bytes(codec::encodeError("busy", std::nullopt, nullptr)), std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new messenger in each round, so a handler from an earlier case cannot answer for "no
        // handler".
        FakeMessenger messenger;
        if (c.answer) {
            messenger.hostHandlers[watchChannels::updates::name] =
                [answer = *c.answer](const QByteArray&, BinaryMessenger::Reply reply) {
                    reply(answer);
                };
        }
        if (c.fails) {
            EXPECT_THROW(await(askWatchProcessing(messenger)), StateError);
        } else {
            EXPECT_EQ(await(askWatchProcessing(messenger)), c.expected);
        }
    }
}

TEST_F(ChatLifecycleTest, APhonePushesTheWatchProcessorsConfigurationAndADesktopBuildsNone) {
    int built = 0;
    watchConfiguration = [this, &built]() -> QCoro::Task<Json> {
        ++built;
        // The processor lives in the coroutine's frame, so it stays alive while its configuration
        // is awaited.
        WatchChatProcessor processor(store(), WatchClients{clock, clock, storefront, {}, {}});
        auto building = processor.configuration();
        co_return co_await std::move(building);
    };
    startScreen();
    appLifecycle.set(AppLifecycleState::resumed);
    settle();
    EXPECT_EQ(built, 0) << "the desktop builds nothing";
    EXPECT_EQ(pushes(), 0);

    PlatformGuard phone(PlatformKind::android);
    // The app was already resumed, so it leaves the foreground first to make the next change a
    // real return.
    appLifecycle.set(AppLifecycleState::paused);
    appLifecycle.set(AppLifecycleState::resumed);
    ASSERT_TRUE(spinUntil([&] { return pushes() == 1; }));
    const QByteArray& sent = channels.sent.back().message;
    const auto call = codec::decodeCall(reinterpret_cast<const std::uint8_t*>(sent.constData()),
                                        std::size_t(sent.size()));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, "syncConfiguration");
    const Json& configuration = call->arguments["configuration"];
    EXPECT_EQ(configuration["providerName"], "Chat service");
    EXPECT_EQ(configuration["version"], 1);
    EXPECT_TRUE(configuration["apiKey"].is_string()) << "the keyed form goes to the native side";
}
