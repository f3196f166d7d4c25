// The watch's requests against a real store file: its configuration, dictated turns with their
// chat, throttles, titles and speech, replies to the watch's own conversations, speech and turn
// imports. Model and speech services are the loopback server or a client scripted on the manual
// clock.
#include "watch/WatchChatProcessor.h"

#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "platform/SecretStore.h"
#include "support/ApiFixtures.h"
#include "support/Async.h"
#include "support/ClosedPort.h"
#include "support/FakeSecretStore.h"
#include "support/HeldAnswers.h"
#include "support/LoopbackServer.h"
#include "support/ManualClock.h"
#include "support/Pending.h"
#include "support/ScriptedReplyClient.h"
#include "support/SpeechAnswers.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/TestStorefront.h"
#include "voice/VoiceException.h"
#include "voice/VoiceWav.h"
#include "watch/WatchChatException.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace watchProcessorTest {

using testsupport::LoopbackServer;
using testsupport::Pending;
using testsupport::Reply;
namespace answers = testsupport::speechAnswers;

// The three values differ, so a key that turns up in the wrong section fails its comparison, and
// the search through the preferences can tell which service it came from.
const QString modelKey = QStringLiteral("sk-model-fixture-7Q2");
const QString voiceKey = QStringLiteral("sk-voice-fixture-8R3");
const QString searchKey = QStringLiteral("sk-search-fixture-4T5");

// Records every payload; the n-th call can fail, and every call can wait for the test.
struct RecordingPublish {
    // Kept in publish order. Tests clear it between turns, which also restarts the count that
    // failAt is compared with.
    std::vector<Json> payloads;
    int failAt = 0; // 1-based; 0: none fails
    // Borrowed from the test. Null lets each publish finish at once; otherwise a publish stays
    // open until the test answers it.
    HeldAnswers<bool>* held = nullptr;

    // The returned function captures this recorder, so the recorder has to outlive the operations
    // that publish through it. The coroutine reads nothing captured after its wait.
    WatchPublish function() {
        return [this](Json payload) -> QCoro::Task<> {
            payloads.push_back(std::move(payload));
            // The payload is recorded before the check, so a refused publish is in the list too.
            // With failAt = 2 the first call leaves size 1 and passes, the second makes it 2 and
            // throws.
            if (failAt == int(payloads.size())) {
                throw StateError(QStringLiteral("publish refused"));
            }
            if (held != nullptr) {
                auto waiting = held->next();
                (void)co_await std::move(waiting);
            }
        };
    }
    // Reads with at(), which throws when a payload has no stage, so a payload without one breaks
    // the test instead of being left out of the list.
    std::vector<std::string> stages() const {
        std::vector<std::string> names;
        for (const Json& payload : payloads) {
            names.push_back(payload.at("stage").get<std::string>());
        }
        return names;
    }
    int count(const std::string& stage) const {
        const std::vector<std::string> names = stages();
        return int(std::count(names.begin(), names.end(), stage));
    }
};

// Gives the message of an AppException, or "succeeded" when nothing was thrown, so a call that
// wrongly passes shows up as a text mismatch. Other exception types go through to the test
// framework.
QString failureText(const std::function<void()>& call) {
    try {
        call();
        return QStringLiteral("succeeded");
    } catch (const AppException& e) {
        return e.message();
    }
}

// Every string of the value, at any depth.
void collectStrings(const Json& value, QStringList& out) {
    if (value.is_string()) {
        out.append(json::toQString(value.get<std::string>()));
    }
    // Covers both arrays and objects. Iterating an object gives its values, so member names are
    // not collected.
    if (value.is_structured()) {
        for (const Json& item : value) {
            collectStrings(item, out);
        }
    }
}

// Lists the names in the object's own iteration order. The expected lists in the tests are not
// alphabetical, so comparing with them checks the order as well as the set of keys.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

// The argument is the size of the whole file: the 44 header bytes are taken off and the rest is
// silence. The default gives 3244 - 44 = 3200 bytes, or 1600 samples of 16 bits. It must be at
// least 44.
QByteArray recording(qsizetype bytes = 3244) {
    return pcm16VoiceWav(QByteArray(bytes - 44, '\0'));
}

// Joins a store on a temporary file, a fake secret store, a manual clock and two loopback servers.
// A test sets up services through the store, starts an operation on a fresh processor, then reads
// the published payloads, the requests the servers saw and the stored rows. Model calls go to the
// loopback server unless a script is set.
class WatchChatProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store gets the fake secrets and the manual clock before a test saves anything, so
        // keys land where tests can alter them and store times follow the test's clock.
        store().setSecretStore(secrets);
        store().setClock(&clock);
        // The default reply contains Markdown, so tests can tell plain text made for the watch
        // ("Hello there") from the reply as the model wrote it ("Hello **there**"). A test
        // overrides it with a new route, or for one request with an enqueued reply.
        modelServer.route("/v1/chat/completions", streamedReply({"Hello ", "**there**"}));
        speechServer.route("/v1/audio/transcriptions",
                           answers::openAiTranscript("What time is it"));
        speechServer.route("/v1/audio/speech", answers::openAiSpeech(answers::mp3Audio()));
    }

    // Sends one event for each piece, then the end marker. An empty list gives a stream that ends
    // properly without any text, which is how a test provokes an empty reply over loopback.
    static Reply streamedReply(const QStringList& pieces) {
        QList<QByteArray> events;
        for (const QString& piece : pieces) {
            events.append(testsupport::openAiDelta(piece));
        }
        events.append("[DONE]");
        return Reply::sse(events, 0);
    }

    ChatStore& store() { return *temp.store; }

    // The leading 0 is not an id to use later: tests take the id that saveProvider returns. The
    // address is the loopback server's, so a real client can talk to it.
    ProviderConfig service(const QString& name, const QString& model) const {
        return {0,
                name,
                QString::fromLatin1(modelServer.url("/v1")),
                model,
                ApiProtocol::openAi,
                std::nullopt};
    }
    // Passing no key saves a service that exists but cannot be used, which the code under test
    // must tell apart from having no service at all.
    qint64 addService(const QString& name = QStringLiteral("Phone AI"),
                      const QString& model = QStringLiteral("model-a"),
                      std::optional<QString> key = modelKey) {
        return await(store().saveProvider(service(name, model), key));
    }
    VoiceProviderConfig voice(const QString& id) const {
        VoiceProviderConfig config;
        config.id = id;
        config.name = QStringLiteral("Voice ") + id;
        config.protocol = VoiceProtocol::openAi;
        config.baseUrl = QString::fromLatin1(speechServer.url("/v1"));
        config.asrModel = QStringLiteral("asr-model");
        config.ttsModel = QStringLiteral("tts-model");
        config.voice = QStringLiteral("alloy");
        return config;
    }
    // One speech service for both settings.
    void addVoice(const QString& id = QStringLiteral("v1"), std::optional<QString> key = voiceKey) {
        // Saving the service alone does not choose it; the two settings do. Calling this again
        // with the same id gives an already saved service its key, as the speech test does.
        await(store().saveVoiceProvider(voice(id), key));
        await(store().saveSetting(settingsKeys::voiceAsrId, id));
        await(store().saveSetting(settingsKeys::voiceTtsId, id));
    }
    // The endpoint is a public service. No test may send a search to it: those that get as far as
    // a reply with search use a scripted client, the others stop earlier or only read the
    // configuration.
    SearchProviderConfig search() const {
        SearchProviderConfig config;
        config.id = QStringLiteral("s1");
        config.name = QStringLiteral("Search One");
        config.service = SearchService::tavily;
        config.endpoint = QStringLiteral("https://api.tavily.com/search");
        return config;
    }
    // Saves and chooses the search service but leaves searching switched off. A test that wants
    // dictated turns to search also sets searchEnabled.
    void addSearch() {
        await(store().saveSearchProvider(search(), searchKey));
        await(store().saveSetting(settingsKeys::searchProviderId, QStringLiteral("s1")));
    }
    // Writes straight into the fake, past the store's saving methods, so that a saved service can
    // be given a blank key.
    void setSecret(const QString& entry, const QString& value) { secrets->values[entry] = value; }
    // A text service and a speech service, both usable: what a dictated turn needs.
    qint64 readyPhone() {
        const qint64 id = addService();
        addVoice();
        return id;
    }

    // The factories run when an operation asks for a client, not when the processor is built, and
    // read the fixture's script at that moment. A test can therefore change the script between two
    // turns, or while one is running.
    WatchClients clients() {
        return {clock, clock, storefront.policy,
                [this](const ProviderConfig& config,
                       const QString& key) -> std::shared_ptr<ModelApiClient> {
                    if (script) {
                        auto client = std::make_shared<ScriptedReplyClient>(clock, config);
                        // The script is called before the client is added, so its index equals the
                        // client's later place in made: 0 for the first one. After made is
                        // cleared, counting starts at 0 again.
                        script(*client, made.size());
                        made.push_back(client);
                        return client;
                    }
                    return std::make_shared<ModelApiClient>(config, key);
                },
                [this](const VoiceProviderConfig& config, const QString& key) {
                    return std::make_shared<VoiceClient>(
                        config, key, VoiceClientOptions{.storefront = storefront.policy});
                }};
    }
    // Kept until the test ends: an operation still running uses its processor after each wait.
    WatchChatProcessor& processor() {
        // Each call builds a new processor, so two turns in one test share only what the store
        // holds. A continued chat therefore proves that the stored link works. Holding unique_ptr
        // keeps earlier references valid when the vector grows.
        processors.push_back(std::make_unique<WatchChatProcessor>(store(), clients()));
        return *processors.back();
    }

    // Speech is off unless a test asks for it; passing nullopt instead makes the turn follow the
    // stored setting. It waits without moving the manual clock, so it suits only turns that need
    // no clock time to finish.
    void send(const QString& transcript, std::optional<bool> speak = false) {
        await(processor().sendTranscript(transcript, publish.function(), speak));
    }
    // Runs the call while the test moves the manual clock.
    template <typename T> void advanceUntilDone(Pending<T>& call, qint64 stepMs = 100) {
        // Moves the clock at most 1000 steps, which is 100 seconds of test time with the default
        // step, so a stuck call fails instead of hanging. The step must be finer than the events
        // to be told apart: several that fall within one step come due together.
        for (int i = 0; i < 1000 && !call.done(); ++i) {
            // Letting pending work run first makes it register its timers at the current time.
            // Moving the clock earlier would start those timers late and shift the expected
            // moments.
            settle();
            if (call.done()) {
                break;
            }
            clock.advance(stepMs);
        }
        settle();
        ASSERT_TRUE(call.done());
    }
    // Lets store round trips and posted wake-ups run.
    void settle() {
        // One round may not be enough, since a finished store call can post a wake-up that starts
        // another. The setting's value does not matter, only the trip to the store and back.
        // Loopback traffic is not covered; tests that depend on it spin until a condition holds.
        for (int i = 0; i < 4; ++i) {
            (void)await(store().setting(QStringLiteral("settle")));
            QCoreApplication::processEvents();
        }
    }
    std::vector<ChatTopic> topics() { return await(store().topics()); }
    std::vector<ChatMessage> messagesOf(qint64 chatId) { return await(store().messages(chatId)); }
    // Nullopt means that no link was ever stored; a present but empty string means that it was
    // emptied. Comparing with QString() accepts only the second.
    std::optional<QString> watchTopic() {
        return await(store().setting(settingsKeys::watchTopicId));
    }

    ManualClock clock;
    TestStorefront storefront;
    TempChatStore temp;
    // Shared with the store, so a test can erase or replace a key and the next operation sees the
    // change.
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    LoopbackServer modelServer;
    LoopbackServer speechServer;
    // Set: model clients are scripted, each set up by this with its index.
    std::function<void(ScriptedReplyClient&, std::size_t)> script;
    // Scripted clients in the order they were made; a new chat gets the reply's client first and
    // the title's second. Holding them here lets tests read their counters after the operation has
    // let go of them.
    std::vector<std::shared_ptr<ScriptedReplyClient>> made;
    RecordingPublish publish;
    // Declared last and so destroyed first, while the clock, store, servers and recorder that the
    // processors refer to still exist.
    std::vector<std::unique_ptr<WatchChatProcessor>> processors;
};

// Chunks every 100 ms for exactly one second.
void chunksForOneSecond(ScriptedReplyClient& client) {
    // Chunk i comes at i * 100 ms, from "w1 " at 100 to "w10 " at 1000, so a cut-off text shows
    // how many chunks got through. The complete text keeps the trailing space.
    for (int i = 1; i <= 10; ++i) {
        client.chunks.push_back({i * 100, QStringLiteral("w%1 ").arg(i)});
    }
}

} // namespace watchProcessorTest

using namespace watchProcessorTest;

// ---- The configuration ----

TEST_F(WatchChatProcessorTest, TheConfigurationCarriesEveryKeyInOrderAndTheKeysWhereTheyBelong) {
    const qint64 id = addService();
    addVoice();
    addSearch();
    // These two switches are off unless stored. Auto-send is deliberately left unset here, so the
    // true expected for it below is the default.
    await(store().saveSetting(settingsKeys::searchEnabled, QStringLiteral("1")));
    await(store().saveSetting(settingsKeys::watchTtsEnabled, QStringLiteral("1")));
    await(store().saveGlobalPrompt(QStringLiteral("Be brief.")));
    const Json config = await(processor().configuration());
    const std::vector<std::string> expected{"openAIRestricted",
                                            "providerName",
                                            "model",
                                            "textReady",
                                            "asrReady",
                                            "searchEnabled",
                                            "searchReady",
                                            "searchProviderName",
                                            "searchService",
                                            "version",
                                            "systemAsr",
                                            "systemTts",
                                            "systemVoiceIdentifier",
                                            "providerId",
                                            "providerPresetId",
                                            "protocol",
                                            "baseUrl",
                                            "apiKey",
                                            "systemPrompt",
                                            "asr",
                                            "tts",
                                            "search",
                                            "autoSend",
                                            "speak"};
    // Compares names and order in one go. The values are checked separately below, including keys
    // that are present with a null value.
    EXPECT_EQ(keysOf(config), expected);
    EXPECT_EQ(config["providerName"], "Phone AI");
    EXPECT_EQ(config["model"], "model-a");
    EXPECT_EQ(config["textReady"], true);
    EXPECT_EQ(config["asrReady"], true);
    EXPECT_EQ(config["searchEnabled"], true);
    EXPECT_EQ(config["searchReady"], true);
    EXPECT_EQ(config["searchService"], "tavily");
    EXPECT_EQ(config["providerId"], id);
    EXPECT_EQ(config["protocol"], "openai_chat");
    EXPECT_EQ(config["apiKey"], json::toStd(modelKey));
    EXPECT_EQ(config["systemPrompt"], "Be brief.");
    EXPECT_EQ(config["systemVoiceIdentifier"], nullptr);
    EXPECT_EQ(config["asr"]["apiKey"], json::toStd(voiceKey));
    EXPECT_EQ(config["asr"]["protocol"], "openAi");
    // The speech section uses the same fields for both directions, so the synthesis part also
    // carries the transcription model, and each part carries the key.
    EXPECT_EQ(keysOf(config["tts"]),
              (std::vector<std::string>{"providerName", "protocol", "baseUrl", "asrModel",
                                        "ttsModel", "voice", "apiKey"}));
    EXPECT_EQ(config["search"]["id"], "s1");
    EXPECT_EQ(config["search"]["apiKey"], json::toStd(searchKey));
    EXPECT_EQ(config["autoSend"], true);
    EXPECT_EQ(config["speak"], true);

    // The preferences repeat the fields that are fit for display and leave out ids, addresses, the
    // prompt and the sections that hold keys.
    const Json preferences = await(processor().preferences());
    EXPECT_EQ(
        keysOf(preferences),
        (std::vector<std::string>{"openAIRestricted", "providerName", "model", "textReady",
                                  "asrReady", "searchEnabled", "searchReady", "searchProviderName",
                                  "searchService", "autoSend", "speak"}));
    QStringList strings;
    collectStrings(preferences, strings);
    for (const QString& key : {modelKey, voiceKey, searchKey}) {
        for (const QString& value : strings) {
            // Looks for the key inside each string, not only for an equal one, so a key embedded
            // in a longer text is found too.
            EXPECT_FALSE(value.contains(key)) << "a key in the preferences";
        }
    }
}

TEST_F(WatchChatProcessorTest, WithoutAServiceTheConfigurationIsEmptyButComplete) {
    const Json config = await(processor().configuration());
    // Two forms of empty are kept apart: names and the prompt are empty strings, while ids,
    // addresses, keys and whole sections are null.
    EXPECT_EQ(config["providerName"], "");
    EXPECT_EQ(config["model"], "");
    EXPECT_EQ(config["textReady"], false);
    EXPECT_EQ(config["asrReady"], false);
    EXPECT_EQ(config["searchProviderName"], "");
    EXPECT_EQ(config["searchService"], "");
    for (const char* key : {"providerId", "providerPresetId", "protocol", "baseUrl", "apiKey",
                            "asr", "tts", "search"}) {
        // The value is const, so reading a key does not insert it as null the way it would on a
        // changeable object.
        EXPECT_EQ(config[key], nullptr) << key;
    }
    EXPECT_EQ(config["systemPrompt"], "");
}

TEST_F(WatchChatProcessorTest, MissingOrBlankKeysMakeEachServiceUnready) {
    const qint64 id =
        addService(QStringLiteral("Keyless"), QStringLiteral("model-a"), std::nullopt);
    addVoice();
    addSearch();
    Json config = await(processor().configuration());
    EXPECT_EQ(config["textReady"], false) << "the only service has no key";
    EXPECT_EQ(config["apiKey"], nullptr);

    // Blank keys are put in place of the real ones to check that a key made only of spaces or tabs
    // counts as missing, just like one that was never saved.
    setSecret(secretEntries::provider(id), QStringLiteral("   "));
    setSecret(secretEntries::voice(QStringLiteral("v1")), QStringLiteral(" \t"));
    setSecret(secretEntries::search(QStringLiteral("s1")), QStringLiteral(" "));
    config = await(processor().configuration());
    EXPECT_EQ(config["textReady"], false);
    EXPECT_EQ(config["asrReady"], false);
    EXPECT_EQ(config["asr"], nullptr);
    EXPECT_EQ(config["tts"], nullptr);
    EXPECT_EQ(config["searchReady"], false);
    // Search differs from speech here: the speech sections become null with a blank key, but the
    // search section stays and carries the blank key unchanged. Only searchReady tells that it
    // cannot be used.
    EXPECT_EQ(config["search"]["apiKey"], " ") << "the entry stays, its readiness does not";
}

TEST_F(WatchChatProcessorTest, TheWatchSelectionChoosesTheServiceAndItsModel) {
    const qint64 first = addService(QStringLiteral("First"), QStringLiteral("default-1"));
    const qint64 second = addService(QStringLiteral("Second"), QStringLiteral("default-2"));
    // Without a stored selection the first service in the store's order is used, and that is the
    // one saved last.
    EXPECT_EQ(await(processor().configuration())["providerId"], second) << "newest first";
    await(store().saveWatchChatSelection({first, QStringLiteral("chosen")}));
    Json config = await(processor().configuration());
    EXPECT_EQ(config["providerId"], first);
    EXPECT_EQ(config["model"], "chosen");
    // The id belongs to no saved service. Both parts of the selection are then dropped: the
    // fallback service comes with its own default model, not with "gone".
    await(store().saveWatchChatSelection({9999, QStringLiteral("gone")}));
    config = await(processor().configuration());
    EXPECT_EQ(config["providerId"], second) << "an unknown service falls back to the first";
    EXPECT_EQ(config["model"], "default-2");
}

TEST_F(WatchChatProcessorTest, ABlockedServiceStaysTheWatchsServiceWithoutItsKey) {
    addService(QStringLiteral("Vendor"), QStringLiteral("openai/gpt-4o"));
    // The restriction starts after the service was saved, so the service is still in the store.
    // The configuration names it but withholds its key, and does not switch to another service.
    storefront.restrictVendor();
    const Json config = await(processor().configuration());
    EXPECT_EQ(config["providerName"], "Vendor");
    EXPECT_EQ(config["apiKey"], nullptr);
    EXPECT_EQ(config["textReady"], false);
}

// ---- Dictated turns ----

TEST_F(WatchChatProcessorTest, RecordingsOfNoBytesOrOverFourMebibytesFailBeforeAnyService) {
    // Everything is set up, so a refusal can only come from the recording's size and not from a
    // missing service.
    readyPhone();
    for (const QByteArray& audio :
         {QByteArray(), QByteArray(WatchChatProcessor::maxRecordingBytes + 1, 'R')}) {
        EXPECT_EQ(failureText([&] { (void)await(processor().remoteTranscribe(audio)); }),
                  "i18n.invalid_recording_or_recording_exceeds");
        EXPECT_EQ(failureText(
                      [&] { await(processor().process(audio, false, publish.function(), false)); }),
                  "i18n.invalid_recording_or_recording_exceeds");
    }
    EXPECT_TRUE(speechServer.requests().isEmpty());
    // The limit is inclusive: a file of exactly maxRecordingBytes is transcribed, one byte more is
    // refused above. The single request counted next shows that none of the refused recordings
    // reached the server.
    EXPECT_EQ(await(processor().remoteTranscribe(recording(WatchChatProcessor::maxRecordingBytes))),
              "What time is it");
    EXPECT_EQ(speechServer.requests().size(), 1);
}

TEST_F(WatchChatProcessorTest, ProcessWithoutAutoSendAsksForConfirmationAndStoresNothing) {
    readyPhone();
    // The second argument is the request's own auto-send choice, and false stops the turn after
    // transcription. The watch then shows the text and sends it back as a separate request, which
    // the second half of this test plays through.
    await(processor().process(recording(), false, publish.function(), std::nullopt));
    ASSERT_EQ(publish.stages(), (std::vector<std::string>{"transcribed", "awaiting_confirmation"}));
    EXPECT_EQ(publish.payloads[0]["transcript"], "What time is it");
    EXPECT_EQ(publish.payloads[1]["transcript"], "What time is it");
    EXPECT_TRUE(topics().empty());
    EXPECT_TRUE(modelServer.requests().isEmpty());

    publish.payloads.clear();
    send(QStringLiteral("What time is it"));
    // No "replying" stage appears, because the manual clock stands still and the first progress
    // time is never reached.
    EXPECT_EQ(publish.stages(), (std::vector<std::string>{"thinking", "complete"}));
    EXPECT_EQ(publish.payloads[1]["answer"], "Hello there") << "plain text";
    const std::vector<ChatTopic> chats = topics();
    ASSERT_EQ(chats.size(), 1u);
    const std::vector<ChatMessage> messages = messagesOf(chats[0].id);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].content, "What time is it");
    EXPECT_EQ(messages[1].content, "Hello **there**") << "stored as the model wrote it";
    EXPECT_EQ(watchTopic(), QString::number(chats[0].id));
}

TEST_F(WatchChatProcessorTest, ProcessFollowsTheAutoSendSettingWhenTheRequestGivesNone) {
    readyPhone();
    // Passing nullopt leaves the decision to the stored setting. The first run has no such
    // setting, the second finds "0" and stops for confirmation.
    await(processor().process(recording(), std::nullopt, publish.function(), false));
    EXPECT_EQ(publish.stages(), (std::vector<std::string>{"transcribed", "thinking", "complete"}))
        << "sending at once is the default";
    await(store().saveSetting(settingsKeys::voiceAutoSend, QStringLiteral("0")));
    publish.payloads.clear();
    await(processor().process(recording(), std::nullopt, publish.function(), false));
    EXPECT_EQ(publish.stages(), (std::vector<std::string>{"transcribed", "awaiting_confirmation"}));
}

TEST_F(WatchChatProcessorTest, EachMissingPieceOfTheSetupHasItsOwnText) {
    // Tries the same incomplete setup through both entry points and checks that they refuse with
    // the same text, then returns it. Each step below adds or removes one piece, so each text is
    // tied to exactly one gap.
    const auto refusal = [&] {
        const QString sending = failureText([&] { send(QStringLiteral("hi")); });
        const QString processing = failureText(
            [&] { await(processor().process(recording(), true, publish.function(), false)); });
        EXPECT_EQ(sending, processing);
        return sending;
    };
    EXPECT_EQ(refusal(), "i18n.configure_text_and_transcription_services");
    const qint64 id = addService();
    EXPECT_EQ(refusal(), "i18n.configure_a_transcription_service_model");
    addVoice();
    // The text service stays saved and only its key goes. A service without a key is reported just
    // like a missing one.
    secrets->values.erase(secretEntries::provider(id));
    EXPECT_EQ(refusal(), "i18n.configure_a_text_service_model");
    EXPECT_TRUE(speechServer.requests().isEmpty());
    EXPECT_TRUE(topics().empty());
}

TEST_F(WatchChatProcessorTest, AnInvalidTranscriptFailsWithTheVoiceLayersText) {
    readyPhone();
    // The transcript is only white space. It is refused before a chat is created, so nothing is
    // left behind in the store.
    EXPECT_THROW(send(QStringLiteral(" \n ")), VoiceException);
    EXPECT_TRUE(topics().empty());
}

TEST_F(WatchChatProcessorTest, AWatchChatIsContinuedOnlyWithTheChosenServiceAndModel) {
    const qint64 id = readyPhone();
    send(QStringLiteral("First question"));
    const qint64 chat = topics().front().id;
    send(QStringLiteral("Second question"));
    ASSERT_EQ(topics().size(), 1u);
    EXPECT_EQ(messagesOf(chat).size(), 4u);
    EXPECT_EQ(watchTopic(), QString::number(chat));

    // Saving a selection with another model empties the stored link to the watch's chat, so the
    // next turn cannot add to a chat that was held with a different model.
    await(store().saveWatchChatSelection({id, QStringLiteral("model-b")}));
    EXPECT_EQ(watchTopic(), QString()) << "choosing another model empties the link";
    send(QStringLiteral("Third question"));
    const std::vector<ChatTopic> chats = topics();
    ASSERT_EQ(chats.size(), 2u);
    // Picks the chat that is not the old one by id, so the test does not depend on how the store
    // orders its chats.
    const qint64 newChat = chats[0].id == chat ? chats[1].id : chats[0].id;
    EXPECT_EQ(watchTopic(), QString::number(newChat));
    const std::vector<ChatMessage> messages = messagesOf(newChat);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].modelId, "model-b");
}

TEST_F(WatchChatProcessorTest, AStoredLinkThatNamesNoUsableChatStartsANewOne) {
    readyPhone();
    const qint64 other = temp.addTopic(QStringLiteral("Not the watch's"));
    // In turn: not a number, a negative number, empty, an id that no chat has, and a chat that
    // exists but was not held with the watch's service and model. Each must lead to exactly one
    // new chat and a link that is replaced.
    for (const QString& stored : {QStringLiteral("abc"), QStringLiteral("-1"), QString(),
                                  QStringLiteral("987654"), QString::number(other)}) {
        await(store().saveSetting(settingsKeys::watchTopicId, stored));
        const std::size_t before = topics().size();
        send(QStringLiteral("Question"));
        const std::vector<ChatTopic> chats = topics();
        ASSERT_EQ(chats.size(), before + 1) << stored.toStdString();
        EXPECT_EQ(watchTopic(), QString::number(chats.front().id)) << stored.toStdString();
    }
    EXPECT_EQ(messagesOf(other).size(), 0u) << "a chat of another model is left alone";
}

TEST_F(WatchChatProcessorTest, AnEmptyReplyFailsAndTheNextTurnStartsANewChat) {
    readyPhone();
    // The scripted client gets no chunks and no failure, so its stream ends normally without text.
    // This must count as a failed turn and not as an empty answer.
    script = [](ScriptedReplyClient&, std::size_t) {};
    EXPECT_EQ(failureText([&] { send(QStringLiteral("Anyone there?")); }),
              "i18n.the_model_did_not_return");
    const qint64 chat = topics().front().id;
    EXPECT_EQ(messagesOf(chat).size(), 1u) << "the user message stays";
    EXPECT_GE(made.at(0)->cancels, 1);
    // Without a script the next turn uses a real client and gets the default loopback reply.
    script = nullptr;
    send(QStringLiteral("Again"));
    // The failed chat is not continued: it holds a question without an answer, and the new
    // question starts a second chat.
    EXPECT_EQ(topics().size(), 2u);
}

TEST_F(WatchChatProcessorTest, ADamagedMessageOfTheWatchChatFailsWithTheStoresFailure) {
    readyPhone();
    send(QStringLiteral("First"));
    const qint64 chat = topics().front().id;
    // Breaks the stored JSON of the user's message by direct SQL, past the store's own checks.
    // Continuing the chat has to read its earlier messages and so meets the damaged row.
    auto damage = [](SqliteConnection& c) {
        c.execute("UPDATE messages SET knowledge_sources = '{broken' WHERE role = 'user'");
    };
    temp.query(damage);
    EXPECT_THROW(send(QStringLiteral("Second")), ChatDataException);
    auto count = [chat](SqliteConnection& c) {
        auto rows = c.prepare("SELECT COUNT(*) FROM messages WHERE topic_id = ? AND "
                              "knowledge_sources = '{broken'");
        rows.bind(1, chat);
        rows.step();
        return rows.columnInt64(0);
    };
    // The failed turn must neither repair nor delete the row, so exactly one damaged row is still
    // there afterwards.
    EXPECT_EQ(temp.query(count), 1) << "the row is left as it is";
}

TEST_F(WatchChatProcessorTest, ProgressIsPublishedAtMostOncePer300Milliseconds) {
    readyPhone();
    script = [](ScriptedReplyClient& client, std::size_t index) {
        // Only the reply's client gets chunks. The new chat's title client has index 1 and is left
        // without text, so it adds nothing to the stream being counted.
        if (index == 0) {
            chunksForOneSecond(client);
        }
    };
    // Starts the turn without waiting for it, since the test itself has to move the clock while
    // the turn runs.
    Pending<bool> call(testsupport::ended(
        processor().sendTranscript(QStringLiteral("Count"), publish.function(), false)));
    advanceUntilDone(call);
    EXPECT_FALSE(call.failed());
    // With chunks up to 1000 ms and 300 ms between publishes, three fit at most, for example at
    // 300, 600 and 900. The bounds leave room because the stream's start may not line up exactly
    // with the clock steps.
    EXPECT_LE(publish.count("replying"), 3);
    EXPECT_GE(publish.count("replying"), 1);
    EXPECT_EQ(publish.payloads.back()["stage"], "complete");

    publish.payloads.clear();
    script = [](ScriptedReplyClient& client, std::size_t) {
        // The only chunk comes at 100 ms, before the first progress time at 300, so the text is
        // published just once, with "complete".
        client.chunks.push_back({100, QStringLiteral("All at once")});
    };
    Pending<bool> single(testsupport::ended(
        processor().sendTranscript(QStringLiteral("One"), publish.function(), false)));
    advanceUntilDone(single);
    EXPECT_EQ(publish.stages(), (std::vector<std::string>{"thinking", "complete"}));
}

TEST_F(WatchChatProcessorTest, ARemoteReplyPublishesProgressAtMostOncePer500Milliseconds) {
    const qint64 id = addService();
    script = [](ScriptedReplyClient& client, std::size_t) { chunksForOneSecond(client); };
    const QString history = QStringLiteral(R"([{"role":"user","content":"Count"}])");
    // The arguments after the publish function are whether the reply must be complete, whether to
    // search, and which search service to use. Only the first is switched on here, and the
    // client's requiredComplete is checked for it below.
    Pending<bool> call(testsupport::ended(processor().remoteReply(
        history, id, QStringLiteral("model-a"), publish.function(), true, false, std::nullopt)));
    advanceUntilDone(call);
    EXPECT_FALSE(call.failed());
    // Chunks run for 1000 ms and publishes are at least 500 ms apart, so two fit at most. The
    // final "complete" is not bound by this spacing.
    EXPECT_LE(publish.count("replying"), 2);
    EXPECT_GE(publish.count("replying"), 1);
    ASSERT_EQ(publish.payloads.back()["stage"], "complete");
    EXPECT_EQ(publish.payloads.back()["answer"], "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 ");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0]->requiredComplete);
    EXPECT_EQ(made[0]->history.size(), 1);
    EXPECT_GE(made[0]->cancels, 1) << "cancelled at the end";
    EXPECT_TRUE(topics().empty()) << "nothing stored";
}

TEST_F(WatchChatProcessorTest, ANewChatIsTitledAndAContinuedOneIsNot) {
    readyPhone();
    script = [](ScriptedReplyClient& client, std::size_t) {
        client.chunks.push_back({0, QStringLiteral("Reply")});
        client.title = QStringLiteral("Scripted title");
        client.titleAtMs = 1000;
    };
    Pending<bool> first(testsupport::ended(
        processor().sendTranscript(QStringLiteral("First question"), publish.function(), false)));
    advanceUntilDone(first);
    // The scripted title comes only at 1000 ms, and the turn does not end before it. The stored
    // title can therefore be read as soon as the call is done.
    ASSERT_EQ(made.size(), 2u) << "the reply's client and the title's";
    EXPECT_EQ(made[1]->titleRequests, 1);
    EXPECT_EQ(topics().front().title, "Scripted title");

    Pending<bool> second(testsupport::ended(
        processor().sendTranscript(QStringLiteral("Second question"), publish.function(), false)));
    advanceUntilDone(second);
    EXPECT_EQ(made.size(), 3u) << "no title client for a continued chat";
}

TEST_F(WatchChatProcessorTest, ASlowTitleIsAbandonedAtTwentySecondsAndALateOneKeepsARename) {
    readyPhone();
    script = [](ScriptedReplyClient& client, std::size_t) {
        client.chunks.push_back({0, QStringLiteral("Reply")});
        client.title = QStringLiteral("Too late");
        // Later than the title limit, so this title must never reach the chat.
        client.titleAtMs = 25'000;
    };
    Pending<bool> slow(testsupport::ended(
        processor().sendTranscript(QStringLiteral("Slow title"), publish.function(), false)));
    // Waits until the title has really been asked for. The time limit then runs from the clock's
    // present value, and the two advances below meet its edge to the millisecond.
    ASSERT_TRUE(spinUntil([&] { return made.size() == 2 && made[1]->titleRequests == 1; }));
    clock.advance(WatchChatProcessor::titleLimitMs - 1);
    settle();
    EXPECT_FALSE(slow.done()) << "the call waits for the title";
    clock.advance(1);
    settle();
    ASSERT_TRUE(slow.done());
    EXPECT_FALSE(slow.failed());
    // Giving up on the title is not an error: the turn succeeds and the chat keeps the first title
    // made from its opening message.
    EXPECT_EQ(topics().front().title, initialTopicTitle(QStringLiteral("Slow title")));

    // Emptying the link forces a new chat, because a continued one would not ask for a title at
    // all.
    await(store().saveSetting(settingsKeys::watchTopicId, QString()));
    script = [](ScriptedReplyClient& client, std::size_t) {
        client.chunks.push_back({0, QStringLiteral("Reply")});
        client.title = QStringLiteral("Model title");
        client.titleAtMs = 5000;
    };
    Pending<bool> renamed(testsupport::ended(
        processor().sendTranscript(QStringLiteral("Renamed chat"), publish.function(), false)));
    // The first turn used clients 0 and 1, so this turn's reply is client 2 and its title is
    // client 3.
    ASSERT_TRUE(spinUntil([&] { return made.size() == 4 && made[3]->titleRequests == 1; }));
    const qint64 chat = watchTopic()->toLongLong();
    // Renames the chat while the title request is still open. The model's title arrives at 5000 ms
    // and must give way to the name already chosen.
    await(store().updateTopic(chat, {.title = QStringLiteral("My own name")}));
    advanceUntilDone(renamed);
    for (const ChatTopic& topic : topics()) {
        if (topic.id == chat) {
            EXPECT_EQ(topic.title, "My own name");
        }
    }
}

TEST_F(WatchChatProcessorTest, ASpokenReplyIsCutTo1800CodePointsAndTheAnswerStaysWhole) {
    readyPhone();
    // 2000 code points but 2001 UTF-16 units, since the last character takes two. The speech gets
    // the first 1800 characters, all "a", while the answer keeps all 2000 code points.
    const QString longReply = QString(1999, u'a') + QStringLiteral("\U0001F600");
    modelServer.enqueue(streamedReply({longReply}));
    send(QStringLiteral("Talk to me"), true);
    // The first "complete" delivers the text without waiting for speech. The second repeats the
    // answer and adds the audio as binary data.
    ASSERT_EQ(publish.stages(), (std::vector<std::string>{"thinking", "complete", "complete"}));
    const Json& spoken = publish.payloads[2];
    EXPECT_EQ(spoken["answer"], json::toStd(longReply));
    EXPECT_EQ(spoken["audioFormat"], "mp3");
    ASSERT_TRUE(spoken["audio"].is_binary());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(spoken["audio"].get_binary().data()),
                         qsizetype(spoken["audio"].get_binary().size())),
              answers::mp3Audio());
    const testsupport::RecordedRequest speech = speechServer.requests().back();
    ASSERT_EQ(speech.path(), "/v1/audio/speech");
    const Json body = testsupport::parsed(speech.body);
    EXPECT_EQ(json::toQString(body["input"].get<std::string>()), QString(1800, u'a'));
}

TEST_F(WatchChatProcessorTest, AFailingSpeechServiceLeavesOnlyTheFirstCompleteAndSucceeds) {
    readyPhone();
    // Replaces the working route set up by the fixture. The text has already been delivered and
    // stored when speech fails, so the failure only costs the second "complete".
    speechServer.route("/v1/audio/speech", Reply::json(500, R"({"error":{"message":"down"}})"));
    send(QStringLiteral("Talk to me"), true);
    EXPECT_EQ(publish.stages(), (std::vector<std::string>{"thinking", "complete"}));
    EXPECT_EQ(messagesOf(topics().front().id).size(), 2u);
}

TEST_F(WatchChatProcessorTest, SpeakingFollowsTheSettingWhenTheRequestGivesNone) {
    readyPhone();
    send(QStringLiteral("Quiet"), std::nullopt);
    // One "complete" means text only, two mean that speech followed. The first run has no stored
    // setting and shows that silence is the default.
    EXPECT_EQ(publish.count("complete"), 1);
    await(store().saveSetting(settingsKeys::watchTtsEnabled, QStringLiteral("1")));
    publish.payloads.clear();
    send(QStringLiteral("Loud"), std::nullopt);
    EXPECT_EQ(publish.count("complete"), 2);
}

TEST_F(WatchChatProcessorTest, APublishThatFailsMidStreamKeepsThePartialReplyAndCancels) {
    readyPhone();
    script = [](ScriptedReplyClient& client, std::size_t) { chunksForOneSecond(client); };
    publish.failAt = 2; // "thinking" passes, the first "replying" fails
    Pending<bool> call(testsupport::ended(
        processor().sendTranscript(QStringLiteral("Stream"), publish.function(), false)));
    advanceUntilDone(call);
    ASSERT_TRUE(call.failed());
    ASSERT_FALSE(made.empty());
    EXPECT_GE(made[0]->cancels, 1);
    // All ten chunks would arrive if the stream were allowed to finish, so fewer prove that the
    // failed publish stopped it.
    EXPECT_LT(made[0]->chunksDelivered, 10) << "the stream ended when the publish failed";
    // How many chunks came before the failing publish depends on when the stream began on the
    // test's clock; every one of them is stored.
    QString delivered;
    // Rebuilds the expected text from the number of chunks the client handed over, so the
    // comparison holds for any timing of the failure.
    for (int i = 1; i <= made[0]->chunksDelivered; ++i) {
        delivered += QStringLiteral("w%1 ").arg(i);
    }
    const std::vector<ChatMessage> messages = messagesOf(topics().front().id);
    ASSERT_EQ(messages.size(), 2u);
    // Guards the comparison below, which would mean little if both texts were empty.
    EXPECT_FALSE(delivered.isEmpty());
    EXPECT_EQ(messages[1].content, delivered);
}

TEST_F(WatchChatProcessorTest, AFailingPublishOverLoopbackClosesTheConnection) {
    readyPhone();
    // The text comes once the test has moved the clock past the first progress time.
    modelServer.enqueue(Reply()
                            .sendHead()
                            .delay(300)
                            .body("data: " + testsupport::openAiDelta("Part") + "\n\n")
                            .stall());
    publish.failAt = 2; // "thinking" passes, the first "replying" fails
    Pending<bool> call(testsupport::ended(
        processor().sendTranscript(QStringLiteral("Stream"), publish.function(), false)));
    ASSERT_TRUE(spinUntil([&] { return modelServer.requests().size() == 1; }));
    // The server's delay runs in real time while the progress limit reads the manual clock. This
    // step makes a publish due as soon as the text arrives, and that publish is the one set to
    // fail.
    clock.advance(WatchChatProcessor::turnProgressMs);
    ASSERT_TRUE(spinUntil([&] { return call.done(); }));
    EXPECT_TRUE(call.failed());
    // The server never ends this reply by itself, so the connection closing during the stall shows
    // that the client was cancelled and not merely forgotten.
    EXPECT_TRUE(spinUntil([&] { return modelServer.peersLeftDuringStall() == 1; }));
    EXPECT_EQ(messagesOf(topics().front().id).back().content, "Part");
}

TEST_F(WatchChatProcessorTest, TwoDictatedTurnsAtOnceLoseNothing) {
    readyPhone();
    // Each publish of both turns waits here, which keeps the two turns open together and lets
    // their store work interleave.
    HeldAnswers<bool> held;
    publish.held = &held;
    Pending<bool> first(testsupport::ended(
        processor().sendTranscript(QStringLiteral("One"), publish.function(), false)));
    Pending<bool> second(testsupport::ended(
        processor().sendTranscript(QStringLiteral("Two"), publish.function(), false)));
    while (!(first.done() && second.done())) {
        // Also accepts both turns being done, since the last answer may finish them without
        // another publish ever arriving. Without that, the loop would wait for something that
        // cannot come.
        ASSERT_TRUE(
            spinUntil([&] { return held.waiting() > 0 || (first.done() && second.done()); }));
        if (held.waiting() > 0) {
            held.answer(true);
        }
    }
    EXPECT_FALSE(first.failed());
    EXPECT_FALSE(second.failed());
    // Counts messages over all chats, because the test does not say whether the two turns share a
    // chat. Two questions and two replies must be there in either case.
    int stored = 0;
    for (const ChatTopic& chat : topics()) {
        stored += int(messagesOf(chat.id).size());
    }
    EXPECT_EQ(stored, 4) << "both turns stored, each once";
}

// ---- Replies to the watch's own conversations ----

TEST_F(WatchChatProcessorTest, ARemoteReplyRefusesBadInputBeforeAnyService) {
    // Refusals found before the model is asked are thrown to the caller and nothing is published.
    // Failures during the reply are instead published as an "error" stage, as the later tests
    // show.
    const qint64 id = addService();
    const QString valid = QStringLiteral(R"([{"role":"user","content":"Hi"}])");
    EXPECT_EQ(failureText([&] {
                  // This is valid JSON and an array, but its element is a number and not a
                  // message.
                  await(processor().remoteReply(QStringLiteral("[1]"), id, QStringLiteral("m"),
                                                publish.function(), false, false, std::nullopt));
              }),
              "i18n.invalid_watch_conversation_context");
    EXPECT_EQ(failureText([&] {
                  await(processor().remoteReply(valid, id + 100, QStringLiteral("m"),
                                                publish.function(), false, false, std::nullopt));
              }),
              "i18n.the_phone_model_service_changed");
    // The service exists, so it is the missing key that is reported, not a changed service.
    const qint64 keyless = addService(QStringLiteral("Keyless"), QStringLiteral("m"), std::nullopt);
    EXPECT_EQ(failureText([&] {
                  await(processor().remoteReply(valid, keyless, QStringLiteral("m"),
                                                publish.function(), false, false, std::nullopt));
              }),
              "i18n.no_text_model_key_configured");
    EXPECT_TRUE(modelServer.requests().isEmpty());
    EXPECT_TRUE(publish.payloads.empty());
}

TEST_F(WatchChatProcessorTest, ARemoteReplyOverLoopbackStreamsWithThePhonesPrompt) {
    const qint64 id = addService();
    await(store().saveGlobalPrompt(QStringLiteral("Phone prompt")));
    const QString history =
        QStringLiteral(R"([{"role":"user","content":"Hi"},{"role":"assistant","content":"Hey"},)"
                       R"({"role":"user","content":"More"}])");
    // The model named in the request goes to the server in place of the service's own default,
    // "model-a".
    await(processor().remoteReply(history, id, QStringLiteral("watch-model"), publish.function(),
                                  false, false, std::nullopt));
    ASSERT_EQ(publish.payloads.back()["stage"], "complete");
    EXPECT_EQ(publish.payloads.back()["answer"], "Hello **there**") << "as the model wrote it";
    const Json body = testsupport::parsed(modelServer.requests().back().body);
    EXPECT_EQ(body["model"], "watch-model");
    EXPECT_EQ(body["messages"][0]["content"], "Phone prompt");
    // The three messages of the history plus the phone's prompt, which is put in front of them.
    EXPECT_EQ(body["messages"].size(), 4u);
    EXPECT_TRUE(topics().empty());
}

TEST_F(WatchChatProcessorTest, ARemoteReplysFailureIsPublishedWithItsSwitches) {
    const qint64 id = addService();
    const QString history = QStringLiteral(R"([{"role":"user","content":"Hi"}])");
    struct Case {
        const char* name;
        std::function<void(ScriptedReplyClient&)> script;
        const char* error;
        bool network;
        bool retrySafe;
    };
    // Builds a client that fails at 20 ms. Text, if wanted, arrives at 10 ms, so it is always
    // there before the failure.
    const auto failing = [](std::exception_ptr failure, bool withText, bool withSearch) {
        return [failure, withText, withSearch](ScriptedReplyClient& client) {
            if (withText) {
                client.chunks.push_back({10, QStringLiteral("Some")});
            }
            if (withSearch) {
                client.searchResults.append(SearchSource{});
            }
            client.failure = failure;
            client.failAtMs = 20;
        };
    };
    // The last argument marks the failure as one that can be repeated. A case below leaves it out
    // and stays a network failure without being safe to retry.
    const auto network = std::make_exception_ptr(
        ApiException(QStringLiteral("net"), ApiErrorKind::network, std::nullopt, true));
    // The first three cases use the same exception. Only when nothing has arrived yet are both
    // switches true; any text or search results turn both off. The store failure's own message is
    // replaced by a general text, so internal details do not reach the watch.
    const Case cases[] = {
        {"network before any text", failing(network, false, false), "net", true, true},
        {"network after some text", failing(network, true, false), "net", false, false},
        {"network after search results", failing(network, false, true), "net", false, false},
        {"network without its flag",
         failing(std::make_exception_ptr(ApiException(QStringLiteral("n2"), ApiErrorKind::network)),
                 false, false),
         "n2", true, false},
        {"authentication",
         failing(std::make_exception_ptr(ApiException(QStringLiteral("auth"), ApiErrorKind::auth)),
                 false, false),
         "auth", false, false},
        {"a store failure",
         failing(std::make_exception_ptr(StateError(QStringLiteral("SQLite detail"))), false,
                 false),
         "i18n.watch_phone_model_failed", false, false},
        {"a reply of 100,001 units",
         [](ScriptedReplyClient& client) {
             // The first chunk holds exactly 100,000 units and is still accepted; the single unit
             // after it makes 100,001 and ends the reply. The third chunk must not be delivered,
             // which the limit of two at the end of the loop checks.
             client.chunks.push_back({10, QString(100'000, u'x')});
             client.chunks.push_back({20, QStringLiteral("y")});
             client.chunks.push_back({30, QStringLiteral("never")});
         },
         "i18n.the_model_reply_is_too", false, false},
        {"an empty reply", [](ScriptedReplyClient&) {}, "i18n.the_model_did_not_return", false,
         false},
    };
    for (const Case& c : cases) {
        publish.payloads.clear();
        // Clearing the list makes index 0 this case's client again.
        made.clear();
        script = [&c](ScriptedReplyClient& client, std::size_t) { c.script(client); };
        Pending<bool> call(testsupport::ended(processor().remoteReply(
            history, id, QStringLiteral("m"), publish.function(), false, false, std::nullopt)));
        // A step of 10 ms keeps the events at 10, 20 and 30 ms apart. With the default step all of
        // them would come due in the same advance.
        advanceUntilDone(call, 10);
        // The call itself succeeds, because publishing the error already told the watch about the
        // failure.
        EXPECT_FALSE(call.failed()) << c.name;
        ASSERT_FALSE(publish.payloads.empty()) << c.name;
        const Json& error = publish.payloads.back();
        EXPECT_EQ(error["stage"], "error") << c.name;
        EXPECT_EQ(error["error"], c.error) << c.name;
        EXPECT_EQ(error["networkFailure"], c.network) << c.name;
        EXPECT_EQ(error["retrySafe"], c.retrySafe) << c.name;
        EXPECT_GE(made.at(0)->cancels, 1) << c.name;
        EXPECT_LE(made.at(0)->chunksDelivered, 2) << c.name;
    }
}

TEST_F(WatchChatProcessorTest, ARefusedConnectionBeforeAnyTextIsSafeToRetry) {
    ProviderConfig config = service(QStringLiteral("Gone"), QStringLiteral("m"));
    // Nothing listens on this port, so a real client's connection is refused and no part of a
    // reply can have arrived. That is the case in which sending the request again cannot repeat an
    // answer.
    config.baseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(testsupport::closedPort());
    const qint64 id = await(store().saveProvider(config, modelKey));
    await(processor().remoteReply(QStringLiteral(R"([{"role":"user","content":"Hi"}])"), id,
                                  QStringLiteral("m"), publish.function(), false, false,
                                  std::nullopt));
    ASSERT_EQ(publish.payloads.size(), 1u);
    EXPECT_EQ(publish.payloads[0]["stage"], "error");
    EXPECT_EQ(publish.payloads[0]["networkFailure"], true);
    EXPECT_EQ(publish.payloads[0]["retrySafe"], true);
}

TEST_F(WatchChatProcessorTest, AFailingErrorPublishPassesToTheCaller) {
    const qint64 id = addService();
    // The stream ends without text, so the first payload is the error itself, and that publish is
    // the one set to fail. With the error channel gone, the failure is thrown to the caller.
    modelServer.enqueue(streamedReply({}));
    publish.failAt = 1;
    EXPECT_EQ(failureText([&] {
                  await(processor().remoteReply(
                      QStringLiteral(R"([{"role":"user","content":"Hi"}])"), id,
                      QStringLiteral("m"), publish.function(), false, false, std::nullopt));
              }),
              "publish refused");
}

TEST_F(WatchChatProcessorTest, ASearchAskedForWithoutAUsableServiceIsNeverSkipped) {
    const qint64 id = readyPhone();
    addSearch();
    // The search service stays saved and chosen but has lost its key. The request must fail rather
    // than be answered without the search it asked for.
    secrets->values.erase(secretEntries::search(QStringLiteral("s1")));
    await(processor().remoteReply(QStringLiteral(R"([{"role":"user","content":"Hi"}])"), id,
                                  QStringLiteral("m"), publish.function(), false, true,
                                  std::nullopt));
    ASSERT_EQ(publish.payloads.size(), 1u);
    EXPECT_EQ(publish.payloads[0]["error"], "i18n.configure_web_search");
    // A search service named in the request is not replaced by the chosen one when its id is
    // unknown.
    await(processor().remoteReply(QStringLiteral(R"([{"role":"user","content":"Hi"}])"), id,
                                  QStringLiteral("m"), publish.function(), false, true,
                                  QStringLiteral("unknown")));
    EXPECT_EQ(publish.payloads.back()["error"], "i18n.configure_web_search");

    // Dictated turns take the search switch from this setting, not from the request. The same gap
    // is thrown here, while the remote reply above published it.
    await(store().saveSetting(settingsKeys::searchEnabled, QStringLiteral("1")));
    EXPECT_EQ(failureText([&] { send(QStringLiteral("Search this")); }),
              "i18n.configure_web_search");
    EXPECT_TRUE(modelServer.requests().isEmpty());
}

TEST_F(WatchChatProcessorTest, TheChosenSearchServiceAndItsKeyGoWithTheReply) {
    const qint64 id = addService();
    addSearch();
    script = [](ScriptedReplyClient& client, std::size_t) {
        client.chunks.push_back({0, QStringLiteral("Found")});
    };
    Pending<bool> call(testsupport::ended(processor().remoteReply(
        QStringLiteral(R"([{"role":"user","content":"Hi"}])"), id, QStringLiteral("m"),
        publish.function(), false, true, QStringLiteral("s1"))));
    advanceUntilDone(call);
    ASSERT_EQ(made.size(), 1u);
    // The general search setting is still off, so this shows that the request's own switch is
    // enough.
    ASSERT_TRUE(made[0]->webSearch);
    EXPECT_EQ(made[0]->webSearch->config.id, "s1");
    EXPECT_EQ(made[0]->webSearch->apiKey, searchKey);
}

// ---- Speech and turn imports ----

TEST_F(WatchChatProcessorTest, RemoteSpeechTakesUpTo1800CodePointsAfterTrimming) {
    EXPECT_EQ(failureText([&] { (void)await(processor().remoteSpeak(QStringLiteral("Hi"))); }),
              "i18n.configure_speech_synthesis");
    addVoice(QStringLiteral("v1"), std::nullopt);
    EXPECT_EQ(failureText([&] { (void)await(processor().remoteSpeak(QStringLiteral("Hi"))); }),
              "i18n.no_speech_synthesis_key_configured");
    // Saves the same service again, now with a key, which completes the setup after the two
    // refusals above.
    addVoice();
    // After trimming, this is 1799 letters and one character of two units: 1800 code points but
    // 1801 UTF-16 units. Being accepted, it shows that the limit counts code points and ignores
    // the spaces around the text.
    const QString longest =
        QStringLiteral("  ") + QString(1799, u'a') + QStringLiteral("\U0001F600  ");
    const WatchSpeech speech = await(processor().remoteSpeak(longest));
    EXPECT_EQ(speech.audio, answers::mp3Audio());
    EXPECT_EQ(speech.format, "mp3");
    const int requests = int(speechServer.requests().size());
    // A text of 1801 code points is refused here, whereas a dictated turn's reply is shortened
    // before it is spoken. The request count taken just before shows that neither text reached the
    // service.
    for (const QString& bad : {QString(1801, u'a'), QStringLiteral(" \n ")}) {
        EXPECT_EQ(failureText([&] { (void)await(processor().remoteSpeak(bad)); }),
                  "i18n.speech_text_is_invalid");
    }
    EXPECT_EQ(speechServer.requests().size(), requests);
}

TEST_F(WatchChatProcessorTest, RemoteTranscriptionNeedsAChosenServiceWithAKey) {
    addService();
    // Saved with its key but not named by any setting, unlike a service added through addVoice.
    await(store().saveVoiceProvider(voice(QStringLiteral("v1")), voiceKey));
    EXPECT_EQ(failureText([&] { (void)await(processor().remoteTranscribe(recording())); }),
              "i18n.configure_a_transcription_service_model")
        << "a service that no setting names is not chosen by itself";
    EXPECT_TRUE(speechServer.requests().isEmpty());
}

TEST_F(WatchChatProcessorTest, ATurnImportedTwiceIsStoredOnceAndOrderIsKept) {
    // Builds one exported turn as the watch would send it. A null source leaves the field out,
    // which matters below because the field changes how a gap in the sequence is treated.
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
        return QString::fromStdString(value.dump());
    };
    const char* first = "00000000-0000-4000-8000-000000000001";
    // Sequence 1 arrives while turn 0 is not stored, so the import waits for it and stores
    // nothing. The same turn is accepted below once it names its source.
    EXPECT_EQ(failureText([&] { await(processor().syncTurn(turn(1, first, nullptr))); }),
              "i18n.watch_sync_waiting");
    EXPECT_TRUE(topics().empty());

    // The two stores of one file, as the worker's engine and the main engine have them.
    ChatStore second(temp.dir.path());
    second.setClock(&clock);
    WatchChatProcessor other(second, clients());
    // Both imports start before either is awaited, so they meet in the same file through two
    // separate stores. Both must report success, yet only one chat with one question and one
    // answer may result.
    Pending<bool> a(testsupport::ended(processor().syncTurn(turn(1, first, "apple-watch"))));
    Pending<bool> b(testsupport::ended(other.syncTurn(turn(1, first, "apple-watch"))));
    ASSERT_TRUE(spinUntil([&] { return a.done() && b.done(); }));
    EXPECT_FALSE(a.failed());
    EXPECT_FALSE(b.failed());
    ASSERT_EQ(topics().size(), 1u);
    EXPECT_EQ(messagesOf(topics().front().id).size(), 2u);

    // Both texts parse as JSON but are not objects. The broken text after the loop does not parse
    // at all and fails with a different exception type.
    for (const char* text : {"[]", "null"}) {
        EXPECT_EQ(failureText([&] { await(processor().syncTurn(QString::fromLatin1(text))); }),
                  "i18n.invalid_watch_conversation_format");
    }
    EXPECT_THROW(await(processor().syncTurn(QStringLiteral("{"))), FormatException);
    Json last =
        testsupport::parsed(turn(0, "00000000-0000-4000-8000-000000000002", nullptr).toUtf8());
    // Set afterwards because the helper takes an int. No sequence could follow this one in 64
    // bits, and the import refuses it as invalid data.
    last["sequence"] = std::numeric_limits<qint64>::max();
    EXPECT_EQ(
        failureText([&] { await(processor().syncTurn(QString::fromStdString(last.dump()))); }),
        "i18n.invalid_watch_conversation_data");
}

TEST_F(WatchChatProcessorTest, ChunksDuringAHeldProgressOnlyGrowTheReplyAndCompleteWaitsForIt) {
    const qint64 id = addService();
    script = [](ScriptedReplyClient& client, std::size_t) { chunksForOneSecond(client); };
    HeldAnswers<bool> held;
    publish.held = &held;
    Pending<bool> call(testsupport::ended(processor().remoteReply(
        QStringLiteral(R"([{"role":"user","content":"Count"}])"), id, QStringLiteral("m"),
        publish.function(), false, false, std::nullopt)));
    // Moves the clock until the first progress publish is under way and held. From here on the
    // stream and the publish run side by side.
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(100);
        settle();
        return held.waiting() == 1;
    }));
    EXPECT_EQ(publish.stages(), (std::vector<std::string>{"replying"}));
    // Another 1000 ms, enough for the rest of the ten chunks to arrive while the publish is still
    // open.
    for (int i = 0; i < 10; ++i) {
        clock.advance(100);
        settle();
    }
    ASSERT_EQ(made.at(0)->chunksDelivered, 10) << "the stream went on meanwhile";
    EXPECT_FALSE(call.done());
    EXPECT_EQ(publish.payloads.size(), 1u) << "one publish at a time";
    held.answer(true);
    // The next publish is already "complete" with the full text: progress missed during the wait
    // is not sent afterwards.
    ASSERT_TRUE(spinUntil([&] { return held.waiting() == 1; }));
    EXPECT_EQ(publish.payloads.back()["stage"], "complete");
    EXPECT_EQ(publish.payloads.back()["answer"], "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 ");
    // The final publish is held too, so the call can end only after this second answer.
    held.answer(true);
    ASSERT_TRUE(spinUntil([&] { return call.done(); }));
    EXPECT_FALSE(call.failed());
}
