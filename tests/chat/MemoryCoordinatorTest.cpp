/*
 * Drives the memory coordinator, which sends a chat's new turns with the stored profile to a model
 * and saves the merged answer, against a temporary store, a manual clock and a fake client. The
 * fixture's factory hands out fake clients that all write to one FakeMerges, where a test reads
 * the requests and supplies the answers. With answers queued beforehand a step can simply be
 * awaited; with none queued the merge hangs, and the test spins until held is set, acts in the
 * middle of the request, then releases or cancels it. Results are judged by the stored profile and
 * by the chat's cursor, the id of the last merged message or 0. The last test uses the default
 * client against a loopback server instead.
 */
#include "chat/MemoryCoordinator.h"

#include "api/ApiException.h"
#include "chat/MemoryProfile.h"
#include "core/ChatStore.h"
#include "core/Promise.h"
#include "core/SettingsKeys.h"
#include "support/ApiFixtures.h"
#include "support/Async.h"
#include "support/FakeSecretStore.h"
#include "support/LoopbackServer.h"
#include "support/ManualClock.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using testsupport::u;

// The merges the coordinator asked for, answered by the test.
struct FakeMerges {
    struct Call {
        ProviderConfig provider;
        QString apiKey;
        QString model;
        QString profile;
        QString dialogue;
        int window = 0;
    };
    // Grows as soon as a merge is asked for, so failed and cancelled requests are counted as well.
    std::vector<Call> calls;
    // Answers given at once, in order; when none is left a merge waits for release().
    std::deque<std::optional<QString>> answers;
    // Makes just the next merge throw; the client resets it on use.
    bool failNext = false;
    // Set while a merge waits for the test, and null otherwise. Tests wait for it to know that a
    // request is really under way.
    std::shared_ptr<Promise<std::optional<QString>>> held;
    int cancels = 0;
    // Counts clients built, as opposed to requests made, so a test can tell that a step stopped
    // before it even needed a client.
    int made = 0;

    void release(std::optional<QString> answer) {
        ASSERT_TRUE(held);
        // held is emptied before the answer is set. If setting it resumes the step at once and
        // that leads to another merge, the new promise in held would be wiped by a later reset.
        std::exchange(held, nullptr)->set(std::move(answer));
    }
};

class FakeMergeClient final : public MemoryMergeClient {
public:
    FakeMergeClient(FakeMerges& merges, ProviderConfig provider, QString apiKey)
        : merges_(merges)
        , provider_(std::move(provider))
        , apiKey_(std::move(apiKey)) {}

    // Tries the outcomes in a fixed order: a requested failure, then a queued answer, then waiting
    // for the test. The parameters are taken by value because the coroutine can be suspended long
    // after the caller's arguments are gone.
    QCoro::Task<std::optional<QString>> mergeMemoryProfile(QString model, QString profile,
                                                           QString dialogue,
                                                           int contextWindowTokens) override {
        merges_.calls.push_back(
            {provider_, apiKey_, model, profile, dialogue, contextWindowTokens});
        if (std::exchange(merges_.failNext, false)) {
            // Thrown inside a coroutine, so the exception is kept in the task and reaches the
            // coordinator when it awaits the result.
            throw ApiException(QStringLiteral("service down"), ApiErrorKind::network);
        }
        if (!merges_.answers.empty()) {
            std::optional<QString> answer = merges_.answers.front();
            merges_.answers.pop_front();
            co_return answer;
        }
        // The promise is shared between this client, which needs it for cancel(), and held, which
        // the test needs for release().
        waiting_ = std::make_shared<Promise<std::optional<QString>>>();
        merges_.held = waiting_;
        Future<std::optional<QString>> answer = waiting_->future();
        co_return co_await answer;
    }
    void cancel() override {
        ++merges_.cancels;
        // Taking the promise out first means a second cancel only raises the count.
        if (auto waiting = std::exchange(waiting_, nullptr)) {
            // Clears held only if it is this client's own promise; a merge waiting on another
            // client must stay within the test's reach.
            if (merges_.held == waiting) {
                merges_.held.reset();
            }
            // Ends the suspended merge with an exception, since a coroutine left waiting would
            // keep its step from finishing.
            waiting->setException(std::make_exception_ptr(ApiException(QStringLiteral("stopped"))));
        }
    }

private:
    FakeMerges& merges_;
    ProviderConfig provider_;
    QString apiKey_;
    std::shared_ptr<Promise<std::optional<QString>>> waiting_;
};

class MemoryCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The secret store has to be in place before the service is saved, so that its key lands
        // in the fake, where a test can later remove it.
        store().setSecretStore(secrets);
        ProviderConfig config;
        config.name = QStringLiteral("Service");
        config.baseUrl = QStringLiteral("https://api.example.com/v1");
        config.model = QStringLiteral("m1");
        providerId = await(store().saveProvider(config, QStringLiteral("sk-memory")));
        await(store().setMemoryEnabled(true));
    }

    ChatStore& store() { return *temp.store; }
    // Reads the service back from the store so that the chats are created with its stored form,
    // including the id.
    ProviderConfig provider() {
        for (const ProviderConfig& p : await(store().providers())) {
            if (p.id == providerId) {
                return p;
            }
        }
        return {};
    }
    // A chat with its turns (user text, answer) stored in order.
    ChatTopic chat(std::initializer_list<std::pair<QString, QString>> turns) {
        const ProviderConfig service = provider();
        qint64 id = 0;
        for (const auto& [question, answer] : turns) {
            if (id == 0) {
                id = await(store().createTopicWithMessage(service, u("m1"), question));
            } else {
                (void)await(store().addMessage(id, u("user"), question, u("m1"), service));
            }
            (void)await(store().addMessage(id, u("assistant"), answer, u("m1"), service));
        }
        for (const ChatTopic& topic : await(store().topics())) {
            if (topic.id == id) {
                return topic;
            }
        }
        ADD_FAILURE() << "chat not stored";
        return {};
    }
    std::vector<ChatMessage> messages(const ChatTopic& topic) {
        return await(store().messages(topic.id));
    }
    qint64 cursor(const ChatTopic& topic) { return await(store().memoryCursor(topic.id)); }
    QString profile() { return await(store().memoryProfile()); }

    // The lambda holds the fixture's address and its clients hold a reference to merges, so
    // neither may be used after the fixture is gone.
    MemoryCoordinator::ClientFactory factory() {
        return [this](const ProviderConfig& config, const QString& key) {
            ++merges.made;
            return std::make_unique<FakeMergeClient>(merges, config, key);
        };
    }

    TempChatStore temp;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    ManualClock clock;
    FakeMerges merges;
    // Declared after the store, clock and merges it works with: members are destroyed in reverse
    // order, so the coordinator goes first and can still reach them while it shuts down.
    MemoryCoordinator coordinator{store(), factory(), &clock};
    qint64 providerId = 0;
};

} // namespace

TEST(MemoryBudget, DialogueBudgetOfAWindow) {
    // The first two figures leave the same reserve: 32768 - 29507 = 3261 and 65536 - 62275 = 3261,
    // so a larger window adds its full extra size to the dialogue. A window of 1000 is smaller
    // than that reserve and gets 200 instead of a negative budget.
    EXPECT_EQ(MemoryCoordinator::dialogueBudget(32768), 29507);
    EXPECT_EQ(MemoryCoordinator::dialogueBudget(65536), 29507 + 32768);
    EXPECT_EQ(MemoryCoordinator::dialogueBudget(1000), 200);
}

TEST_F(MemoryCoordinatorTest, MergesTheNewTurnsAndStoresTheProfileWithTheCursor) {
    await(store().saveSetting(QString(settingsKeys::chatContextWindowTokens), u("65536")));
    const ChatTopic topic = chat({{u("I am Lin"), u("Hello Lin")}, {u("I like tea"), u("Noted")}});
    const std::vector<ChatMessage> stored = messages(topic);
    // Queued before the step is scheduled; otherwise the merge would wait for release() and the
    // await below would not end.
    merges.answers = {u("资料：Lin, likes tea")};
    await(coordinator.schedule(topic, stored));

    ASSERT_EQ(merges.calls.size(), 1u);
    const FakeMerges::Call& call = merges.calls[0];
    EXPECT_EQ(call.provider.id, providerId);
    EXPECT_EQ(call.apiKey, u("sk-memory"));
    EXPECT_EQ(call.model, u("m1"));
    EXPECT_EQ(call.profile, QString());
    // One line per message, in stored order, with a label for the speaker in front.
    EXPECT_EQ(call.dialogue, u("用户：I am Lin\n助手：Hello Lin\n用户：I like tea\n助手：Noted"));
    EXPECT_EQ(call.window, 65536);
    // The answer as the fake gave it: the client's own clean-up is not the coordinator's part.
    EXPECT_EQ(profile(), u("资料：Lin, likes tea"));
    // The cursor has reached the last message, which is why the second schedule with the same
    // messages finds nothing to send.
    EXPECT_EQ(cursor(topic), stored.back().id);
    EXPECT_EQ(merges.cancels, 1) << "the client is released after its merge";
    EXPECT_EQ(clock.pendingTimers(), 0u) << "no limit stays armed";
    EXPECT_EQ(coordinator.pending(), 0);

    // Nothing new: no request.
    await(coordinator.schedule(topic, stored));
    EXPECT_EQ(merges.calls.size(), 1u);
}

TEST_F(MemoryCoordinatorTest, LongChatsAreMergedChunkByChunkAgainstTheNewProfile) {
    // In the smallest window three turns of 700 ideographs fit one request, four do not.
    await(store().saveSetting(QString(settingsKeys::chatContextWindowTokens), u("8192")));
    // Each answer is 2500 ideographs, so three turns carry about 7500 characters and four about
    // 10000. The expected split of three and one rests on this length and the window together;
    // changing either can move it.
    const QString big(2500, QChar(0x5B57));
    const ChatTopic topic = chat({{u("q1"), big}, {u("q2"), big}, {u("q3"), big}, {u("q4"), big}});
    merges.answers = {u("first"), u("second")};
    await(coordinator.schedule(topic, messages(topic)));
    ASSERT_EQ(merges.calls.size(), 2u);
    // The first request reaches q3 and the second begins with q4, so the cut falls between turns
    // and no turn is lost or sent twice at the seam.
    EXPECT_TRUE(merges.calls[0].dialogue.contains(u("用户：q3\n")));
    // The second chunk is merged into the answer to the first, not into the profile the step began
    // with; otherwise the facts from the first chunk would be lost.
    EXPECT_EQ(merges.calls[1].profile, u("first"));
    EXPECT_TRUE(merges.calls[1].dialogue.startsWith(u("用户：q4\n")));
    EXPECT_EQ(merges.calls[1].window, 8192);
    EXPECT_EQ(profile(), u("second"));
    EXPECT_EQ(cursor(topic), messages(topic).back().id);
}

TEST_F(MemoryCoordinatorTest, StepsRunOneAfterAnotherInScheduleOrder) {
    const ChatTopic first = chat({{u("from A"), u("a")}});
    const ChatTopic second = chat({{u("from B"), u("b")}});
    // No answers are queued, so the first step hangs in its request while the second is already
    // scheduled. Both count as pending, the running one included.
    auto stepA = coordinator.schedule(first, messages(first));
    auto stepB = coordinator.schedule(second, messages(second));
    EXPECT_EQ(coordinator.pending(), 2);

    ASSERT_TRUE(spinUntil([&] { return merges.held != nullptr; }));
    // Give the second step every chance to start early: the store's jobs run in order, so
    // after these it would have reached its request.
    for (int i = 0; i < 12; ++i) {
        (void)await(store().memoryProfile());
    }
    ASSERT_EQ(merges.calls.size(), 1u);
    EXPECT_TRUE(merges.calls[0].dialogue.contains(u("from A")));
    merges.release(u("profile A"));
    // Waits for both conditions because the fake records a call before it sets held, and the
    // release further down needs held.
    ASSERT_TRUE(spinUntil([&] { return merges.calls.size() == 2 && merges.held; }));
    EXPECT_EQ(coordinator.pending(), 1);
    EXPECT_TRUE(merges.calls[1].dialogue.contains(u("from B")));
    // The second step reads the profile after the first has saved its own. Had they overlapped,
    // this would be empty and the later save would drop profile A.
    EXPECT_EQ(merges.calls[1].profile, u("profile A"));
    merges.release(u("profile B"));
    await(std::move(stepB));
    await(std::move(stepA));
    EXPECT_EQ(coordinator.pending(), 0);
    EXPECT_EQ(profile(), u("profile B"));
}

TEST_F(MemoryCoordinatorTest, AMergeOverItsTimeLimitIsCancelledAndStoresNothing) {
    const ChatTopic topic = chat({{u("q"), u("a")}});
    auto step = coordinator.schedule(topic, messages(topic));
    ASSERT_TRUE(spinUntil([&] { return merges.held != nullptr; }));
    // The limit must hold to the millisecond: nothing happens one short of timeoutMs, and the next
    // one cancels during the advance itself.
    clock.advance(MemoryCoordinator::timeoutMs - 1);
    EXPECT_EQ(merges.cancels, 0);
    EXPECT_EQ(coordinator.pending(), 1);
    clock.advance(1);
    // At least one, because a client is also cancelled when it is released after its merge.
    EXPECT_GE(merges.cancels, 1);
    await(std::move(step));
    EXPECT_EQ(coordinator.pending(), 0);
    // The cursor stays at 0 so that the turns remain due; moving it would drop them from memory
    // for good.
    EXPECT_EQ(cursor(topic), 0);
    EXPECT_EQ(profile(), QString());

    // The same turns are tried again by the next step.
    merges.answers = {u("later")};
    await(coordinator.schedule(topic, messages(topic)));
    EXPECT_EQ(merges.calls.size(), 2u);
    EXPECT_EQ(profile(), u("later"));
}

TEST_F(MemoryCoordinatorTest, AUserEditDuringTheRequestWinsAndTheTurnsAreMergedAgain) {
    const ChatTopic topic = chat({{u("q"), u("a")}});
    auto step = coordinator.schedule(topic, messages(topic));
    ASSERT_TRUE(spinUntil([&] { return merges.held != nullptr; }));
    // held is already set, so the request has gone out with the old, empty profile, and this edit
    // falls between reading the profile and saving the answer.
    await(store().saveMemoryProfile(u("typed by the user")));
    merges.release(u("merged too early"));
    await(std::move(step));
    EXPECT_EQ(profile(), u("typed by the user"));
    // The answer was built without the edit and is thrown away. Leaving the cursor in place is
    // what lets the same dialogue go out again below, this time with the edited profile.
    EXPECT_EQ(cursor(topic), 0);

    merges.answers = {u("merged with the edit")};
    await(coordinator.schedule(topic, messages(topic)));
    ASSERT_EQ(merges.calls.size(), 2u);
    EXPECT_EQ(merges.calls[1].profile, u("typed by the user"));
    EXPECT_EQ(merges.calls[1].dialogue, merges.calls[0].dialogue);
    EXPECT_EQ(profile(), u("merged with the edit"));
    EXPECT_EQ(cursor(topic), messages(topic).back().id);
}

TEST_F(MemoryCoordinatorTest, DisposeCancelsTheRequestAndSkipsQueuedSteps) {
    const ChatTopic first = chat({{u("from A"), u("a")}});
    const ChatTopic second = chat({{u("from B"), u("b")}});
    auto stepA = coordinator.schedule(first, messages(first));
    auto stepB = coordinator.schedule(second, messages(second));
    ASSERT_TRUE(spinUntil([&] { return merges.held != nullptr; }));
    // Ends the running request and also keeps the queued step from making one. Both tasks must
    // still finish, or a caller awaiting them would hang.
    coordinator.dispose();
    EXPECT_GE(merges.cancels, 1);
    await(std::move(stepA));
    await(std::move(stepB));
    EXPECT_EQ(coordinator.pending(), 0);
    EXPECT_EQ(merges.calls.size(), 1u);
    EXPECT_EQ(cursor(first), 0);
    EXPECT_EQ(cursor(second), 0);

    // Nothing runs any more.
    merges.answers = {u("never")};
    // Scheduling after dispose is allowed and simply ends. The queued answer shows that a request
    // would have succeeded, had one been made.
    await(coordinator.schedule(first, messages(first)));
    EXPECT_EQ(coordinator.pending(), 0);
    EXPECT_EQ(merges.calls.size(), 1u);
    EXPECT_EQ(profile(), QString());
}

TEST_F(MemoryCoordinatorTest, DestroyingTheCoordinatorMidRequestEndsTheStep) {
    const ChatTopic topic = chat({{u("q"), u("a")}});
    // A coordinator of its own, so the test can destroy it early. The fixture's one makes no
    // requests here, so the cancels counted come from this one.
    auto own = std::make_unique<MemoryCoordinator>(store(), factory(), &clock);
    auto step = own->schedule(topic, messages(topic));
    ASSERT_TRUE(spinUntil([&] { return merges.held != nullptr; }));
    own.reset();
    EXPECT_GE(merges.cancels, 1);
    // The task outlives the coordinator and is awaited only after it is gone, so the step must
    // come to its end without it.
    await(std::move(step));
    EXPECT_EQ(cursor(topic), 0);
}

TEST_F(MemoryCoordinatorTest, StepsThatEndQuietly) {
    // The model answered nothing: the cursor moves alone.
    const ChatTopic empty = chat({{u("q"), u("a")}});
    merges.answers = {std::nullopt};
    await(coordinator.schedule(empty, messages(empty)));
    // An empty answer is a valid outcome: the turns count as merged and are not sent again. A
    // failed merge, in contrast, leaves the cursor at 0 so they can be retried.
    EXPECT_EQ(cursor(empty), messages(empty).back().id);
    EXPECT_EQ(profile(), QString());

    // A failed merge stores nothing and the step still ends without a failure.
    const ChatTopic failing = chat({{u("q"), u("a")}});
    merges.failNext = true;
    await(coordinator.schedule(failing, messages(failing)));
    EXPECT_EQ(cursor(failing), 0);

    // Memory off for the chat, no key for its service, or a deleted service: no request at all.
    const std::size_t asked = merges.calls.size();
    const ChatTopic off = chat({{u("q"), u("a")}});
    // This case comes before the keys are cleared, so that the switched-off chat is skipped for
    // its override and not for a missing key.
    await(store().setMemoryTopicOverride(off.id, false));
    await(coordinator.schedule(off, messages(off)));
    const ChatTopic noKey = chat({{u("q"), u("a")}});
    secrets->values.clear();
    await(coordinator.schedule(noKey, messages(noKey)));
    ChatTopic orphan = noKey;
    // Stands for a deleted service by emptying the field in a copy of the chat; the stored chat is
    // left as it is.
    orphan.providerId.reset();
    await(coordinator.schedule(orphan, messages(orphan)));
    EXPECT_EQ(merges.calls.size(), asked);
    // Both earlier requests used one client each, so equal counts mean that the skipped chats
    // stopped before a client was built.
    EXPECT_EQ(merges.made, int(asked));
    EXPECT_EQ(cursor(off), 0);
    EXPECT_EQ(cursor(noKey), 0);
    EXPECT_EQ(coordinator.pending(), 0);
}

TEST_F(MemoryCoordinatorTest, TheDefaultClientAsksTheChatsServiceOverTheNetwork) {
    testsupport::LoopbackServer server;
    // The streamed answer starts with a label that is missing from the profile expected below: the
    // real client strips it, whereas the fake's answer in the first merge test is stored with its
    // label.
    server.enqueue(testsupport::Reply::sse(
        {R"({"choices":[{"delta":{"content":"资料：Lin likes tea"}}]})", "[DONE]"}, 1));
    ProviderConfig config;
    config.name = QStringLiteral("Local");
    config.baseUrl = QString::fromUtf8(server.url("/v1"));
    config.model = QStringLiteral("local-model");
    const qint64 localId = await(store().saveProvider(config, QStringLiteral("sk-local")));
    ChatTopic topic = chat({{u("I am Lin"), u("Hello Lin")}});
    TopicChanges changes;
    changes.providerId = localId;
    changes.model = QStringLiteral("local-model");
    // The service and model are changed in the store and in the local copy alike, so the step sees
    // the same chat whichever of the two it reads.
    await(store().updateTopic(topic.id, changes));
    topic.providerId = localId;
    topic.model = QStringLiteral("local-model");

    // An empty factory makes the coordinator use its default client, while the clock stays manual,
    // so the time limit cannot run out during the real request.
    MemoryCoordinator real(store(), {}, &clock);
    await(real.schedule(topic, messages(topic)));
    EXPECT_EQ(profile(), u("Lin likes tea"));
    EXPECT_EQ(cursor(topic), messages(topic).back().id);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    // The key belongs to the chat's current service, although the turns were stored under the
    // fixture's one.
    EXPECT_EQ(requests[0].header("authorization"), QByteArray("Bearer sk-local"));
    const Json body = testsupport::parsed(requests[0].body);
    EXPECT_EQ(body["model"], "local-model");
    EXPECT_EQ(body["messages"][0]["content"], json::toStd(memoryMergeInstruction));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}
