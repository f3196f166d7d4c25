/*
 * Builds the chat controller on the fixture's store, clock and loopback server, and composes the
 * streamed replies that server sends. A test stores a service, creates and loads a controller,
 * then reads back rows, settings or request bodies. deps() gathers the parts for a controller and
 * hands over factories that come back to the fixture for clients, runners and probe answers.
 * Controllers are also recorded weakly, so that teardown can wait for work that still holds one.
 */
#include "support/ChatHomeFixture.h"

#include "core/AttachmentStore.h"
#include "core/Json.h"
#include "support/ApiFixtures.h"
#include "support/SpinUntil.h"

#include <algorithm>

using testsupport::Reply;

ChatHomeFixture::ChatHomeFixture() {
    store().setSecretStore(secrets);
    store().setClock(&clock);
    // The store gets the same folder that files.write() fills, so attachments a test writes
    // directly are found by their stored names.
    store().setAttachmentStore(std::make_shared<AttachmentStore>(files.folder()));
    // Built but not loaded: a test that calls makeState() without loadFirst() awaits the
    // preferences itself.
    preferences = std::make_unique<AppPreferences>(store(), appearance, messenger);
}

// A derived TearDown may have dropped the controller already, hence the null check. The fixture's
// own reference has to go before the wait, because a weak pointer expires only with the last
// owner.
ChatHomeFixture::~ChatHomeFixture() {
    if (state) {
        state->release();
        state.reset();
    }
    // Released work (a title request, a reply's store) ends before the store and clock go.
    const bool ended = spinUntil([&] {
        return std::all_of(made.begin(), made.end(),
                           [](const std::weak_ptr<ChatHomeState>& weak) { return weak.expired(); });
    });
    EXPECT_TRUE(ended) << "a controller's work outlived its test";
}

qint64 ChatHomeFixture::addService(ApiProtocol protocol, std::optional<QString> key,
                                   const QString& model) {
    ProviderConfig config;
    config.name = protocol == ApiProtocol::anthropic ? QStringLiteral("Claude service")
                                                     : QStringLiteral("Chat service");
    config.baseUrl = QString::fromLatin1(server.url("/v1"));
    config.model = model;
    config.protocol = protocol;
    return await(store().saveProvider(config, std::move(key)));
}

// The protocols differ in where usage travels. For the chunks "Hel" and "lo", the Anthropic form
// gives four events, with input tokens in the first and output tokens in the last; the other form
// gives three, with both counts in the last. The end marker is left to the caller.
QByteArrayList ChatHomeFixture::eventsOf(ApiProtocol protocol, const QStringList& chunks,
                                         int inputTokens, int outputTokens) {
    QByteArrayList events;
    if (protocol == ApiProtocol::anthropic) {
        events.append(json::dump(Json{{"type", "message_start"},
                                      {"message", {{"usage", {{"input_tokens", inputTokens}}}}}}));
        for (const QString& chunk : chunks) {
            events.append(json::dump(
                Json{{"type", "content_block_delta"},
                     {"delta", {{"type", "text_delta"}, {"text", json::toStd(chunk)}}}}));
        }
        events.append(json::dump(
            Json{{"type", "message_delta"}, {"usage", {{"output_tokens", outputTokens}}}}));
        return events;
    }
    for (const QString& chunk : chunks) {
        events.append(testsupport::openAiDelta(chunk));
    }
    // The choices list is empty, so this event carries counts and adds no reply text.
    events.append(json::dump(
        Json{{"choices", Json::array()},
             {"usage", {{"prompt_tokens", inputTokens}, {"completion_tokens", outputTokens}}}}));
    return events;
}

QByteArray ChatHomeFixture::endOf(ApiProtocol protocol) {
    return protocol == ApiProtocol::anthropic ? QByteArray(R"({"type":"message_stop"})")
                                              : QByteArray("[DONE]");
}

Reply ChatHomeFixture::replyOf(ApiProtocol protocol, const QStringList& chunks, int inputTokens,
                               int outputTokens) {
    QByteArrayList events = eventsOf(protocol, chunks, inputTokens, outputTokens);
    events.append(endOf(protocol));
    return Reply::sse(events, 0);
}

ChatHomeDeps ChatHomeFixture::deps() {
    ChatHomeDeps deps{store(),
                      uuids,
                      host,
                      scroll,
                      *preferences,
                      clock,
                      clock,
                      [this](const ProviderConfig& config, const QString& key) {
                          auto client = std::make_shared<ModelApiClient>(
                              config, key, &store().attachmentStore());
                          // Read when a client is made, so a changed timeout reaches later clients
                          // only.
                          client->setIdleTimeoutMs(idleTimeoutMs);
                          clients.push_back(client);
                          return client;
                      }};
    deps.agentRunners = [this] {
        std::shared_ptr<AgentRunner> runner = AgentRunner::create(agentServices());
        agentRunnersMade.push_back(runner);
        return runner;
    };
    // This choice and the voice parts are taken when deps() runs, so a test sets them before
    // makeState().
    deps.readAloud = standInReadAloud ? &readAloud : nullptr;
    deps.voice = voiceParts;
    deps.watchProbe = [this]() -> QCoro::Task<std::optional<bool>> {
        // Checked on every probe, so a test can start or stop holding answers between loads.
        if (heldWatchProbe != nullptr) {
            auto held = heldWatchProbe->next();
            co_return co_await std::move(held);
        }
        co_return watchAnswer;
    };
    return deps;
}

AgentRunnerServices ChatHomeFixture::agentServices() {
    return {store(),
            *preferences,
            storefront,
            [this](const ProviderConfig& service,
                   const QString& key) -> std::unique_ptr<AgentTurnClient> {
                // Decided for each turn client, so the flag also affects runners that already
                // exist. Scripted clients share one script, which therefore carries on from one
                // runner to the next.
                if (agentTurnsFromService) {
                    return AgentTurnClient::forService(service, key, store().attachmentStore());
                }
                return std::make_unique<ScriptedTurnClient>(agentTurns);
            },
            agentTools,
            clock,
            clock,
            agentLease};
}

void ChatHomeFixture::makeState() {
    if (state) {
        state->release();
    }
    state = ChatHomeState::create(deps());
    made.push_back(state);
    // The count runs on across controllers; replacing one doesn't reset it.
    QObject::connect(state.get(), &ChatHomeState::ready, [this] { ++readyCount; });
}

void ChatHomeFixture::loadFirst() {
    await(preferences->load());
    makeState();
    await(state->load());
}

void ChatHomeFixture::setSetting(const QString& key, const QString& value) {
    await(store().saveSetting(key, value));
}

std::vector<ChatMessage> ChatHomeFixture::storedMessages(qint64 topicId) {
    return await(store().messages(topicId));
}

std::optional<QString> ChatHomeFixture::storedSetting(const QString& key) {
    return await(store().setting(key));
}

std::vector<Json> ChatHomeFixture::chatBodies() const {
    std::vector<Json> bodies;
    for (const testsupport::RecordedRequest& request : server.requests()) {
        // Matching only the path's end covers both protocols whatever the base path. A body that
        // isn't JSON fails the test but still takes its place as null.
        if (request.path().endsWith("/chat/completions") || request.path().endsWith("/messages")) {
            bodies.push_back(testsupport::parsed(request.body));
        }
    }
    return bodies;
}

// An id with no stored chat leaves the fields as they were, and the reload still runs.
void ChatHomeFixture::show(qint64 topicId) {
    for (const ChatTopic& topic : await(store().topics())) {
        if (topic.id == topicId) {
            // The draft's project, service and model are cleared in the same update, so no choice
            // made for an unsaved chat stays beside the shown one.
            state->update(ChatChange::shown, [&](ChatHomeFields& f) {
                f.currentTopic = topic;
                f.draftProjectId.reset();
                f.draftProviderId.reset();
                f.draftModel.reset();
            });
        }
    }
    await(state->load());
}
