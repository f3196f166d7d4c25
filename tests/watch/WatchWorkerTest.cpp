// The watch worker against a fake native side over the real codec: its start, the reading and
// dispatch of requests, the payloads it publishes and the answers of failed calls. Most tests
// script the operations; the last ones run the real processor on a store file shared by two
// connections, with the loopback server as model and speech service.
#include "watch/WatchWorker.h"

#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "search/SearchException.h"
#include "voice/VoiceException.h"
#include "voice/VoiceWav.h"
#include "watch/WatchChannels.h"
#include "watch/WatchChatException.h"
#include "watch/WatchChatProcessor.h"

#include "support/ApiFixtures.h"
#include "support/EnglishTexts.h"
#include "support/FakeSecretStore.h"
#include "support/FakeWatchSide.h"
#include "support/LoopbackServer.h"
#include "support/ManualClock.h"
#include "support/PlatformGuard.h"
#include "support/ScriptedWatchOperations.h"
#include "support/SpeechAnswers.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/TestStorefront.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace watchWorkerTest {

namespace codec = embed::codec;
const QString& workerChannel = watchChannels::worker::name;

// Returns the keys in iteration order. Json keeps the order in which keys were added, so the tests
// can use this to check the order of a payload's keys as well as their names.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

// Builds a real binary value, not a string, because the worker refuses audio that arrives as text.
// A literal such as "a" turns into a QByteArray on the way in, so its closing zero is not counted.
Json bytesValue(const QByteArray& bytes) {
    return Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end()));
}

class WatchWorkerTest : public ::testing::Test {
protected:
    // The channel has to be served before a worker starts, as the start itself makes a "ready"
    // call. So this comes first and each test starts its worker later.
    void SetUp() override {
        side.serve(workerChannel);
        store().setClock(&clock);
    }

    ChatStore& store() { return *temp.store; }

    // The factory copies the shared pointer, so the operations the worker creates and the test
    // work on one WatchScript. A test can therefore set script->failure or script->configuration
    // after the start and still affect the next request.
    WatchWorkerParts scriptedParts() {
        return {side.messenger, preferences,
                [s = script] { return std::make_unique<ScriptedWatchOperations>(s); }};
    }
    // The worker before goes first: its channel removes the handler as it goes.
    void startScripted() {
        // Assigning alone would build the new worker first and destroy the old one afterwards, and
        // the old channel would then take away the handler the new worker had just put in place.
        worker.reset();
        worker = startWatchWorker(scriptedParts());
    }

    // Sends one "process" call and waits for its answer.
    codec::MethodReply process(const Json& arguments) {
        // A call that is not answered in time does not stop the test here, since the fatal ASSERT
        // macros cannot be used in a function that returns a value. The empty bytes then go
        // through the decoder, the failures are recorded and the caller gets a default reply that
        // it can read without a crash.
        const FakeWatchSide::Outcome outcome = side.send(workerChannel, "process", arguments);
        EXPECT_TRUE(spinUntil([&] { return outcome->has_value(); }));
        const auto reply = FakeWatchSide::decoded(outcome->value_or(QByteArray()));
        EXPECT_TRUE(reply);
        return reply.value_or(codec::MethodReply{});
    }
    // Rebuilt on each call from the fake side's record, in the order the calls arrived. Clearing
    // side.calls empties it, which is how tests that send several requests count one at a time.
    std::vector<Json> published() const { return side.argumentsOf(workerChannel, "publish"); }

    const EnglishTexts english;
    PlatformGuard phone{PlatformKind::android};
    ManualClock clock;
    TestStorefront storefront;
    TempChatStore temp;
    FakeWatchSide side;
    // Built from the store, the storefront and the messenger, so it must stay declared after temp,
    // storefront and side.
    AppPreferences preferences{store(), storefront.system, side.messenger};
    std::shared_ptr<WatchScript> script = std::make_shared<WatchScript>();
    // Declared last, so that it is destroyed before the messenger, the preferences and the script
    // it was started with.
    std::unique_ptr<WatchWorker> worker;
};

} // namespace watchWorkerTest

using namespace watchWorkerTest;

// ---- Start ----

TEST_F(WatchWorkerTest, TheHandlerIsInPlaceBeforeReadyAndARequestSentInAnswerIsServed) {
    std::shared_ptr<std::optional<QByteArray>> answered;
    bool handlerAtReady = false;
    // Runs while the worker's "ready" call is being handled. It notes whether the handler is
    // registered at that moment and sends a request before "ready" has its answer. A handler
    // registered only after "ready" would miss that request.
    side.answer(workerChannel, "ready", [&](const Json&) {
        handlerAtReady = side.messenger.appHandlers.count(workerChannel) == 1;
        answered =
            side.send(workerChannel, "process", Json{{"id", "r1"}, {"kind", "apple-preferences"}});
        return FakeWatchSide::success();
    });
    startScripted();
    // answered stays a null pointer until "ready" arrives, so the pointer is tested before the
    // optional it points to.
    ASSERT_TRUE(spinUntil([&] { return answered && answered->has_value(); }));
    EXPECT_TRUE(handlerAtReady);
    const auto ready = side.argumentsOf(workerChannel, "ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_TRUE(ready.front().is_null()) << "ready carries no arguments";
    EXPECT_EQ(FakeWatchSide::decoded(**answered)->kind, codec::ReplyKind::success);
    ASSERT_EQ(published().size(), 1u);
    EXPECT_EQ(published().front()["id"], "r1");
}

TEST_F(WatchWorkerTest, AFailingReadyLeavesTheWorkerServing) {
    // Two ways for "ready" to fail: an error reply and an empty one. Each round starts a new
    // worker, and a request sent afterwards must still succeed.
    for (const QByteArray& refusal : {FakeWatchSide::error("no_engine"), QByteArray()}) {
        side.answer(workerChannel, "ready", refusal);
        startScripted();
        ASSERT_TRUE(spinUntil([&] { return !side.argumentsOf(workerChannel, "ready").empty(); }));
        EXPECT_EQ(process(Json{{"id", "after"}, {"kind", "apple-preferences"}}).kind,
                  codec::ReplyKind::success);
        // Without this the next round's wait would be met at once by the "ready" recorded in this
        // round.
        side.calls.clear();
    }
}

// ---- Malformed calls and other methods ----

TEST_F(WatchWorkerTest, MalformedCallsFailAtOnceAndPublishNothing) {
    startScripted();
    // A call is malformed when its arguments are not a map, when id is absent or not text, or when
    // kind is present but not text. A missing kind is not on the list, because such a request
    // counts as audio. With no usable id there is nothing to publish under, so the fault goes into
    // the reply.
    const struct {
        const char* name;
        Json arguments;
    } cases[] = {{"id a number", Json{{"id", 7}, {"kind", "audio"}}},
                 {"no id", Json{{"kind", "audio"}}},
                 {"kind a list", Json{{"id", "a"}, {"kind", Json::array({"audio"})}}},
                 {"a list", Json::array({"id", "a"})},
                 {"null", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const codec::MethodReply reply = process(c.arguments);
        EXPECT_EQ(reply.kind, codec::ReplyKind::error);
        EXPECT_EQ(reply.code, "malformed_call");
    }
    // A map with an integer key does not decode: CBOR {1: "x"} as the argument.
    const codec::Bytes call{0x82, 0x67, 'p', 'r', 'o', 'c', 'e', 's', 's', 0xa1, 0x01, 0x61, 'x'};
    // Sent as raw bytes because the keys of a Json object are text, so send() could not produce
    // this map. There is no spinning before the check: the answer has to be there when sendBytes
    // returns.
    const FakeWatchSide::Outcome outcome =
        side.sendBytes(workerChannel, testsupport::asMessage(call));
    ASSERT_TRUE(outcome->has_value()) << "answered at once";
    EXPECT_EQ(FakeWatchSide::decoded(**outcome)->code, "malformed_call");
    EXPECT_TRUE(published().empty());
    EXPECT_TRUE(script->calls.empty());
}

TEST_F(WatchWorkerTest, AnotherMethodIsNotImplemented) {
    startScripted();
    const FakeWatchSide::Outcome outcome = side.send(workerChannel, "cancel", Json{{"id", "a"}});
    ASSERT_TRUE(spinUntil([&] { return outcome->has_value(); }));
    EXPECT_EQ(FakeWatchSide::decoded(**outcome)->kind, codec::ReplyKind::notImplemented);
}

// ---- Dispatch ----

TEST_F(WatchWorkerTest, EachKindRunsItsOperationWithItsKeys) {
    startScripted();
    const QByteArray audio("RIFF-audio");
    struct Case {
        const char* name;
        Json arguments;
        std::vector<std::string> calls;
    };
    // Some rows also fix a lenient case: a request with no kind runs as audio, and a nodeId that
    // is a number does not make config fail. For apple-configuration the order is that of the
    // calls, configuration before preferences, although the payload lists the preferences first.
    const Case cases[] = {
        {"no kind",
         Json{{"id", "1"}, {"audio", bytesValue(audio)}, {"autoSend", false}},
         {"process"}},
        {"audio",
         Json{{"id", "2"}, {"kind", "audio"}, {"audio", bytesValue(audio)}, {"speak", true}},
         {"process"}},
        {"confirm",
         Json{{"id", "3"}, {"kind", "confirm"}, {"transcript", "hi"}},
         {"sendTranscript"}},
        {"remote-asr",
         Json{{"id", "4"}, {"kind", "remote-asr"}, {"audio", bytesValue(audio)}},
         {"remoteTranscribe"}},
        {"remote-chat",
         Json{{"id", "5"},
              {"kind", "remote-chat"},
              {"history", "[]"},
              {"providerId", 3},
              {"model", "m"},
              {"requireComplete", true},
              {"searchEnabled", 1},
              {"searchProviderId", "s1"}},
         {"remoteReply"}},
        {"remote-tts", Json{{"id", "6"}, {"kind", "remote-tts"}, {"text", "say"}}, {"remoteSpeak"}},
        {"apple-configuration",
         Json{{"id", "7"}, {"kind", "apple-configuration"}},
         {"configuration", "preferences"}},
        {"apple-preferences", Json{{"id", "8"}, {"kind", "apple-preferences"}}, {"preferences"}},
        {"turn", Json{{"id", "9"}, {"kind", "turn"}, {"turn", "{}"}}, {"syncTurn"}},
        {"config", Json{{"id", "10"}, {"kind", "config"}, {"nodeId", 42}}, {"configuration"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script->calls.clear();
        EXPECT_EQ(process(c.arguments).kind, codec::ReplyKind::success);
        EXPECT_EQ(script->calls, c.calls);
    }
    // These values come from the remote-chat row. The rows after it run other operations, so they
    // are still in the script when the loop ends.
    EXPECT_EQ(script->providerId, 3);
    EXPECT_TRUE(script->requireComplete);
    EXPECT_FALSE(script->searchEnabled) << "only the value true is on";
    EXPECT_EQ(script->searchProviderId, QStringLiteral("s1"));
}

TEST_F(WatchWorkerTest, PayloadsCarryTheIdFirstAndRemoteOnlyForRemoteKinds) {
    startScripted();
    const QByteArray audio("RIFF-audio");
    process(Json{{"id", "a"}, {"kind", "audio"}, {"audio", bytesValue(audio)}});
    process(Json{{"id", "c"}, {"kind", "confirm"}, {"transcript", "hi"}});
    process(Json{{"id", "ra"}, {"kind", "remote-asr"}, {"audio", bytesValue(audio)}});
    process(Json{{"id", "rc"},
                 {"kind", "remote-chat"},
                 {"history", "[]"},
                 {"providerId", 1},
                 {"model", "m"}});
    process(Json{{"id", "rt"}, {"kind", "remote-tts"}, {"text", "say"}});
    const std::vector<Json> payloads = published();
    // process() waits for each answer before the next request goes out, so the payloads lie in
    // request order and the indexes below count across the five calls: 4 belongs to remote-asr,
    // and 7, the last, to remote-tts.
    ASSERT_EQ(payloads.size(), 8u);
    for (const Json& payload : payloads) {
        const std::string id = payload["id"].get<std::string>();
        EXPECT_EQ(keysOf(payload).front(), "id");
        // rfind with position 0 can match only at the start, so this asks whether the id begins
        // with 'r'. "ra" gives 0 and must carry remote; "a" and "c" give npos and must not. The
        // ids above were picked to fit this, so a new remote request here needs an id that starts
        // with 'r'.
        EXPECT_EQ(payload.contains("remote"), id.rfind('r', 0) == 0) << id;
        if (payload.contains("remote")) {
            EXPECT_EQ(keysOf(payload)[1], "remote");
            EXPECT_EQ(payload["remote"], true);
        }
    }
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
    // the commas inside the Json would otherwise split the macro's arguments.
    EXPECT_EQ(payloads[0], (Json{{"id", "a"}, {"stage", "thinking"}}));
    EXPECT_EQ(
        payloads[4],
        (Json{{"id", "ra"}, {"remote", true}, {"stage", "complete"}, {"transcript", "heard"}}));
    EXPECT_EQ(payloads[7]["audio"], bytesValue(QByteArray("ID3-speech")));
    EXPECT_EQ(payloads[7]["audioFormat"], "mp3");
}

TEST_F(WatchWorkerTest, TheAppleConfigurationIsOnePayloadWithThePreferencesThenTheConfiguration) {
    startScripted();
    process(Json{{"id", "ac"}, {"kind", "apple-configuration"}});
    process(Json{{"id", "ap"}, {"kind", "apple-preferences"}});
    ASSERT_EQ(published().size(), 2u);
    EXPECT_EQ(keysOf(published()[0]),
              (std::vector<std::string>{"id", "kind", "providerName", "model", "speak",
                                        "configuration"}));
    // The payload's kind is "preferences" although the request's was "apple-configuration". What
    // sets the two answers apart is the configuration key at the end.
    EXPECT_EQ(published()[0]["kind"], "preferences");
    EXPECT_EQ(published()[0]["configuration"], script->configuration);
    EXPECT_EQ(keysOf(published()[1]),
              (std::vector<std::string>{"id", "kind", "providerName", "model", "speak"}));
}

TEST_F(WatchWorkerTest, ConfigSendsTheKeyedConfigurationAsUtf8JsonAndPublishesNothing) {
    startScripted();
    // The accented letters take two bytes each in UTF-8, so a payload written in a one-byte
    // encoding would not come back equal after the parse below.
    script->configuration = Json{{"version", 1}, {"providerName", "Télé AI"}};
    EXPECT_EQ(process(Json{{"id", "cfg"}, {"kind", "config"}, {"nodeId", "node-9"}}).kind,
              codec::ReplyKind::success);
    const auto sent = side.argumentsOf(workerChannel, "sendConfig");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(keysOf(sent[0]), (std::vector<std::string>{"id", "nodeId", "payload"}));
    EXPECT_EQ(sent[0]["id"], "cfg");
    EXPECT_EQ(sent[0]["nodeId"], "node-9");
    ASSERT_TRUE(sent[0]["payload"].is_binary());
    const auto& bytes = sent[0]["payload"].get_binary();
    const auto decoded = json::parse(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, script->configuration);
    EXPECT_TRUE(published().empty());

    // The code of the native refusal does not travel on: the caller sees "watch_request_failed",
    // not "watch_gone". As config has no payload of its own, the reply is the one place where the
    // failure shows.
    side.answer(workerChannel, "sendConfig", FakeWatchSide::error("watch_gone"));
    const codec::MethodReply refused = process(Json{{"id", "cfg2"}, {"kind", "config"}});
    EXPECT_EQ(refused.kind, codec::ReplyKind::error);
    EXPECT_EQ(refused.code, "watch_request_failed");
    EXPECT_TRUE(published().empty());
}

TEST_F(WatchWorkerTest, BadKeysAndUnknownKindsPublishOneErrorAndComplete) {
    startScripted();
    const QString failed = T(QStringLiteral("i18n.watch_phone_request_failed"));
    // These calls have a valid id, so they are not malformed: the error goes out as a payload and
    // the call itself succeeds. The providerId rows show that the number must be an integer: 3
    // passes in the dispatch test, while 3.0 and "3" are refused before an operation runs.
    const struct {
        const char* name;
        Json arguments;
        QString error;
    } cases[] = {
        {"no kind, no audio", Json{{"id", "x"}}, failed},
        {"audio as text", Json{{"id", "x"}, {"kind", "remote-asr"}, {"audio", "AAAA"}}, failed},
        {"autoSend as text", Json{{"id", "x"}, {"audio", bytesValue("a")}, {"autoSend", "yes"}},
         failed},
        {"providerId 3.0",
         Json{{"id", "x"},
              {"kind", "remote-chat"},
              {"history", "[]"},
              {"providerId", 3.0},
              {"model", "m"}},
         failed},
        {"providerId text",
         Json{{"id", "x"},
              {"kind", "remote-chat"},
              {"history", "[]"},
              {"providerId", "3"},
              {"model", "m"}},
         failed},
        {"history missing",
         Json{{"id", "x"}, {"kind", "remote-chat"}, {"providerId", 3}, {"model", "m"}}, failed},
        {"status", Json{{"id", "x"}, {"kind", "status"}},
         T(QStringLiteral("i18n.invalid_watch_request"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        side.calls.clear();
        EXPECT_EQ(process(c.arguments).kind, codec::ReplyKind::success);
        ASSERT_EQ(published().size(), 1u);
        Json expected{{"id", "x"}};
        // Uses the worker's own default, so the rows without a kind are expected to answer as
        // audio, without the remote mark.
        const std::string kind = c.arguments.value("kind", "audio");
        if (kind == "remote-chat" || kind == "remote-asr") {
            // Added before the update below, so that the expected object has the payload's key
            // order: id, remote, then stage and the rest.
            expected["remote"] = true;
        }
        expected.update(Json{{"stage", "error"},
                             {"error", json::toStd(c.error)},
                             {"networkFailure", false},
                             {"retrySafe", false}});
        EXPECT_EQ(published()[0], expected);
    }
    EXPECT_TRUE(script->calls.empty()) << "no operation ran";
}

TEST_F(WatchWorkerTest, AFailedOperationPublishesItsTextAndSwitchesOrFailsTheCall) {
    startScripted();
    const QString failed = T(QStringLiteral("i18n.watch_phone_request_failed"));
    // payloadText is what a confirm publishes, replyText what a failed turn or config answers.
    // They differ for StateError alone: its "Waiting" reaches the reply, while the payload has the
    // general text. A plain runtime_error shows its "disk" in neither. retrySafe is true just for
    // the ApiException built with true as its last argument.
    const struct {
        const char* name;
        std::exception_ptr failure;
        QString payloadText;
        QString replyText;
        bool retrySafe;
    } cases[] = {
        {"watch", std::make_exception_ptr(WatchChatException(QStringLiteral("No model"))),
         QStringLiteral("No model"), QStringLiteral("No model"), false},
        {"voice", std::make_exception_ptr(VoiceException(QStringLiteral("Bad audio"))),
         QStringLiteral("Bad audio"), QStringLiteral("Bad audio"), false},
        {"api",
         std::make_exception_ptr(
             ApiException(QStringLiteral("Busy"), ApiErrorKind::other, 503, true)),
         QStringLiteral("Busy"), QStringLiteral("Busy"), true},
        {"state", std::make_exception_ptr(StateError(QStringLiteral("Waiting"))), failed,
         QStringLiteral("Waiting"), false},
        {"other", std::make_exception_ptr(std::runtime_error("disk")), failed, failed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script->failure = c.failure;
        side.calls.clear();
        EXPECT_EQ(process(Json{{"id", "p"}, {"kind", "confirm"}, {"transcript", "t"}}).kind,
                  codec::ReplyKind::success);
        // A single payload, where a working confirm publishes two, because the scripted failure
        // comes before the first stage is sent.
        ASSERT_EQ(published().size(), 1u);
        EXPECT_EQ(published()[0]["error"], json::toStd(c.payloadText));
        EXPECT_EQ(published()[0]["retrySafe"], c.retrySafe);
        // The turn key is sent with both kinds, and config is not troubled by it. side.calls is
        // not cleared in this loop, so the count after it still includes the confirm's payload and
        // would rise if either kind published.
        for (const char* kind : {"turn", "config"}) {
            const codec::MethodReply reply =
                process(Json{{"id", "q"}, {"kind", kind}, {"turn", "{}"}});
            EXPECT_EQ(reply.kind, codec::ReplyKind::error);
            EXPECT_EQ(reply.code, "watch_request_failed");
            EXPECT_EQ(reply.message, json::toStd(c.replyText)) << kind;
        }
        EXPECT_EQ(published().size(), 1u) << "a failed turn or config publishes nothing";
    }
}

TEST_F(WatchWorkerTest, AFailingPublishFailsTheCall) {
    startScripted();
    // Every publish is refused. The first refusal ends the operation like any other failure, so
    // the worker tries to publish an error payload. When that is refused too, the reply is the
    // last way left to report, and the call fails.
    side.answer(workerChannel, "publish", FakeWatchSide::error("watch_gone"));
    const codec::MethodReply reply =
        process(Json{{"id", "p"}, {"kind", "confirm"}, {"transcript", "t"}});
    EXPECT_EQ(reply.kind, codec::ReplyKind::error);
    EXPECT_EQ(reply.code, "watch_request_failed");
    EXPECT_EQ(published().size(), 2u) << "the stage, then the error payload";
}

TEST_F(WatchWorkerTest, TwoRequestsInterleaveAndKeepTheirOwnIds) {
    startScripted();
    // Keeps publishes unanswered until release(), which stops both requests in the middle. The
    // second one reaches its publish while the first still waits, so an id or a remote mark shared
    // between requests would show up in the payloads.
    side.hold(workerChannel, "publish");
    const FakeWatchSide::Outcome first = side.send(
        workerChannel, "process", Json{{"id", "one"}, {"kind", "confirm"}, {"transcript", "t"}});
    const FakeWatchSide::Outcome second = side.send(
        workerChannel, "process", Json{{"id", "two"}, {"kind", "remote-tts"}, {"text", "t"}});
    ASSERT_TRUE(spinUntil([&] { return side.held.size() == 2; })) << "both wait at a publish";
    side.release();
    side.release();
    ASSERT_TRUE(spinUntil([&] { return second->has_value() || side.held.size() == 1; }));
    // The confirm has a second publish that is held as well and appears only after the first was
    // released. So the loop releases whatever turns up until nothing is held and the first request
    // has its answer.
    while (!side.held.empty() || !first->has_value()) {
        ASSERT_TRUE(spinUntil([&] { return !side.held.empty() || first->has_value(); }));
        if (!side.held.empty()) {
            side.release();
        }
    }
    ASSERT_TRUE(spinUntil([&] { return second->has_value(); }));
    const std::vector<Json> payloads = published();
    // Payloads are recorded when they arrive, not when they are released: the first request's
    // stage, the single payload of the second, then the first request's result. That makes three,
    // with ids one, two, one.
    ASSERT_EQ(payloads.size(), 3u);
    EXPECT_EQ(payloads[0]["id"], "one");
    EXPECT_FALSE(payloads[0].contains("remote"));
    EXPECT_EQ(payloads[1]["id"], "two");
    EXPECT_EQ(payloads[1]["remote"], true);
    EXPECT_EQ(payloads[2]["id"], "one");
}

// ---- The real processor on a shared store file ----

class WatchWorkerStoreTest : public WatchWorkerTest {
protected:
    // The worker is started last, after both stores share the secrets and the clock and the
    // servers have their routes, so a request finds everything ready. The test plays the main app
    // through store(), while the worker works on workerStore.
    void SetUp() override {
        WatchWorkerTest::SetUp();
        for (ChatStore* s : {&store(), &workerStore}) {
            s->setSecretStore(secrets);
        }
        workerStore.setClock(&clock);
        modelServer.route("/v1/chat/completions",
                          testsupport::Reply::sse({testsupport::openAiDelta("Hi"), "[DONE]"}, 0));
        speechServer.route("/v1/audio/transcriptions",
                           testsupport::speechAnswers::openAiTranscript("What time is it"));
        speechServer.route("/v1/audio/speech", testsupport::speechAnswers::openAiSpeech(
                                                   testsupport::speechAnswers::mp3Audio()));
        worker = startWatchWorker(
            {side.messenger, workerPreferences,
             [this] { return std::make_unique<WatchChatProcessor>(workerStore, clients()); }});
    }
    // The manual clock fills both clock places, so the processor's time moves when processMoving
    // advances it. The second factory captures this because a voice client needs the storefront's
    // policy.
    WatchClients clients() {
        return {clock, clock, storefront.policy,
                [](const ProviderConfig& config, const QString& key) {
                    return std::make_shared<ModelApiClient>(config, key);
                },
                [this](const VoiceProviderConfig& config, const QString& key) {
                    return std::make_shared<VoiceClient>(
                        config, key, VoiceClientOptions{.storefront = storefront.policy});
                }};
    }
    // Saves through the main store what the worker will read through its own connection. The
    // provider goes in with id 0 and the store returns the id to use in requests. The voice
    // provider keeps the id given here, and both speech settings point to it. The base URLs end at
    // /v1, so the clients have to add the rest of the path to reach the routes set in SetUp.
    qint64 readyPhone() {
        const qint64 id = await(store().saveProvider(
            {0, QStringLiteral("Phone AI"), QString::fromLatin1(modelServer.url("/v1")),
             QStringLiteral("model-a"), ApiProtocol::openAi, std::nullopt},
            QStringLiteral("sk-model")));
        VoiceProviderConfig voice;
        voice.id = QStringLiteral("v1");
        voice.name = QStringLiteral("Voice");
        voice.protocol = VoiceProtocol::openAi;
        voice.baseUrl = QString::fromLatin1(speechServer.url("/v1"));
        voice.asrModel = QStringLiteral("asr");
        voice.ttsModel = QStringLiteral("tts");
        voice.voice = QStringLiteral("alloy");
        await(store().saveVoiceProvider(voice, QStringLiteral("sk-voice")));
        await(store().saveSetting(settingsKeys::voiceAsrId, voice.id));
        await(store().saveSetting(settingsKeys::voiceTtsId, voice.id));
        return id;
    }
    // Runs the call while the manual clock moves.
    codec::MethodReply processMoving(const Json& arguments) {
        // process() would not do here, as it waits without moving the clock, and work that waits
        // on the manual clock would stand still. The loop ends with the answer, or after 2000
        // steps of 50, which is 100000 on the clock.
        const FakeWatchSide::Outcome outcome = side.send(workerChannel, "process", arguments);
        for (int i = 0; i < 2000 && !outcome->has_value(); ++i) {
            QCoreApplication::processEvents();
            (void)await(workerStore.setting(QStringLiteral("settle")));
            // The clock moves after the events are processed and a read on the worker's store has
            // come back, so that work already under way gets a chance to finish before time jumps.
            // The value read does not matter.
            clock.advance(50);
        }
        EXPECT_TRUE(outcome->has_value());
        return FakeWatchSide::decoded(outcome->value_or(QByteArray()))
            .value_or(codec::MethodReply{});
    }

    // One object for both stores: a key saved through the main store can then be found by the
    // worker's.
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    // A second connection to the directory that temp.store uses. Whatever one side sees of the
    // other's changes has gone through the shared file.
    ChatStore workerStore{temp.dir.path()};
    AppPreferences workerPreferences{workerStore, storefront.system, side.messenger};
    testsupport::LoopbackServer modelServer;
    testsupport::LoopbackServer speechServer;
};

TEST_F(WatchWorkerStoreTest, EachKindRunsOnThePhonesServices) {
    const qint64 provider = readyPhone();
    // 3200 zero bytes make 1600 silent 16-bit samples. The transcript does not depend on the
    // sound, as the route gives a fixed answer.
    const QByteArray wav = pcm16VoiceWav(QByteArray(3200, '\0'));

    EXPECT_EQ(
        processMoving(Json{{"id", "a"}, {"audio", bytesValue(wav)}, {"autoSend", false}}).kind,
        codec::ReplyKind::success);
    ASSERT_FALSE(published().empty());
    // With autoSend false the request stops at the transcript and does not go on to the model. A
    // later confirm sends the text.
    EXPECT_EQ(published().front()["stage"], "transcribed");
    EXPECT_EQ(published().front()["transcript"], "What time is it");

    side.calls.clear();
    EXPECT_EQ(processMoving(
                  Json{{"id", "c"}, {"kind", "confirm"}, {"transcript", "Hello"}, {"speak", false}})
                  .kind,
              codec::ReplyKind::success);
    ASSERT_FALSE(published().empty());
    EXPECT_EQ(published().back()["stage"], "complete");
    // Exactly one topic also shows that the audio request before it, which was not sent on, left
    // no chat behind.
    EXPECT_EQ(await(store().topics()).size(), 1u) << "the dictated turn is the main store's chat";

    side.calls.clear();
    // The history travels as JSON text inside one string, not as a list. The providerId must be
    // the one the store returned, since the worker looks the provider up in the shared file.
    processMoving(Json{{"id", "rc"},
                       {"kind", "remote-chat"},
                       {"history", R"([{"role":"user","content":"Hi"}])"},
                       {"providerId", provider},
                       {"model", "model-a"}});
    ASSERT_FALSE(published().empty());
    EXPECT_EQ(published().back()["stage"], "complete");
    EXPECT_EQ(published().back()["remote"], true);

    side.calls.clear();
    processMoving(Json{{"id", "ra"}, {"kind", "remote-asr"}, {"audio", bytesValue(wav)}});
    ASSERT_EQ(published().size(), 1u);
    EXPECT_EQ(published()[0]["transcript"], "What time is it");

    side.calls.clear();
    processMoving(Json{{"id", "rt"}, {"kind", "remote-tts"}, {"text", "Read this"}});
    ASSERT_EQ(published().size(), 1u);
    EXPECT_EQ(published()[0]["audioFormat"], "mp3");
    EXPECT_TRUE(published()[0]["audio"].is_binary());

    side.calls.clear();
    processMoving(Json{{"id", "cfg"}, {"kind", "config"}, {"nodeId", "n1"}});
    const auto sent = side.argumentsOf(workerChannel, "sendConfig");
    ASSERT_EQ(sent.size(), 1u);
    const auto& bytes = sent[0]["payload"].get_binary();
    const auto configuration = json::parse(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    ASSERT_TRUE(configuration);
    EXPECT_EQ((*configuration)["version"], 1);
    // The key was saved through the main store, so finding it here shows that the worker's
    // connection reads the shared secrets.
    EXPECT_EQ((*configuration)["apiKey"], "sk-model");
    EXPECT_TRUE(published().empty());

    // No clear is needed before this call: config published nothing, so the one payload counted
    // next is this call's.
    processMoving(Json{{"id", "ac"}, {"kind", "apple-configuration"}});
    ASSERT_EQ(published().size(), 1u);
    EXPECT_EQ(keysOf(published()[0]).back(), "configuration");
}

TEST_F(WatchWorkerStoreTest, TurnsImportThroughTheWorkerAndOutOfOrderOnesWait) {
    // Returns text because the turn argument is itself a JSON string. A null source leaves the key
    // out altogether, and that is the sole difference between the two turns sent below.
    const auto turn = [](int sequence, const char* id, const char* source) {
        Json value{{"id", id},
                   {"conversationId", "cccccccc-cccc-4ccc-8ccc-cccccccccccc"},
                   {"sequence", sequence},
                   {"transcript", "Question"},
                   {"answer", "Answer"},
                   {"model", "m"},
                   {"providerName", "P"}};
        if (source != nullptr) {
            value["source"] = source;
        }
        return value.dump();
    };
    const char* first = "00000000-0000-4000-8000-000000000001";
    // Sequence 1 opens the conversation here, and without a source it is told to wait. The text
    // comes back in the reply and nothing is published.
    const codec::MethodReply waiting =
        processMoving(Json{{"id", "t0"}, {"kind", "turn"}, {"turn", turn(1, first, nullptr)}});
    EXPECT_EQ(waiting.kind, codec::ReplyKind::error);
    EXPECT_EQ(waiting.code, "watch_request_failed");
    EXPECT_EQ(waiting.message, json::toStd(T(QStringLiteral("i18n.watch_sync_waiting"))));
    EXPECT_TRUE(published().empty());

    // The same id and sequence are accepted once the source is "apple-watch". One topic with two
    // messages, the question and the answer, shows that the refused attempt stored nothing and did
    // not block the second.
    EXPECT_EQ(
        processMoving(Json{{"id", "t1"}, {"kind", "turn"}, {"turn", turn(1, first, "apple-watch")}})
            .kind,
        codec::ReplyKind::success);
    const std::vector<ChatTopic> topics = await(store().topics());
    ASSERT_EQ(topics.size(), 1u) << "the main store sees the worker's import";
    EXPECT_EQ(await(store().messages(topics.front().id)).size(), 2u);
    EXPECT_TRUE(published().empty());
}

// The language is saved through the main store while the worker is already running, so it must be
// read again for each request. An unknown kind is enough to get a translated text without any
// service.
TEST_F(WatchWorkerStoreTest, EachRequestUsesTheLanguageStoredNow) {
    for (const auto& [code, language] :
         {std::pair{"en", AppLanguage::en}, std::pair{"zh", AppLanguage::zh}}) {
        await(store().saveSetting(settingsKeys::appLanguage, QString::fromLatin1(code)));
        side.calls.clear();
        processMoving(Json{{"id", "s"}, {"kind", "status"}});
        ASSERT_EQ(published().size(), 1u);
        EXPECT_EQ(I18n::current(), language);
        EXPECT_EQ(published()[0]["error"],
                  json::toStd(T(QStringLiteral("i18n.invalid_watch_request"))));
    }
    // The loop compares against T(), which follows the current language too, so it would also pass
    // if both languages gave the same text. This rules that out: the last round was zh and its
    // payload is still recorded.
    EXPECT_NE(published()[0]["error"], "The watch sent a request the phone does not understand.");
}
