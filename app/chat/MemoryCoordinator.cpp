/*
 * Turns each schedule call into one queued step that merges a chat's unread dialogue into the
 * shared profile. The step reads the chat's cursor, cuts the next chunk from its copied messages,
 * asks a model client for a new profile and stores that together with the new cursor, then starts
 * again until nothing is left or a check says stop. Disposal can happen during any wait in the
 * loop, so the guard is tested after each one before further work. The store, timers and active
 * client sit in a state object that a running step can keep after the coordinator is gone.
 */
#include "chat/MemoryCoordinator.h"

#include "api/ApiException.h"
#include "api/ModelApiClient.h"
#include "chat/ChatContext.h"
#include "chat/MemoryProfile.h"
#include "core/ChatStore.h"
#include "core/Clock.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/Promise.h"
#include "core/SettingsKeys.h"

#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace {

class ModelApiMergeClient final : public MemoryMergeClient {
public:
    ModelApiMergeClient(const ProviderConfig& provider, const QString& apiKey)
        : client_(provider, apiKey) {}

    QCoro::Task<std::optional<QString>> mergeMemoryProfile(QString model, QString profile,
                                                           QString dialogue,
                                                           int contextWindowTokens) override {
        return client_.mergeMemoryProfile(std::move(model), std::move(profile), std::move(dialogue),
                                          contextWindowTokens);
    }
    void cancel() override { client_.cancel(); }

private:
    ModelApiClient client_;
};

// The merge request ran past its limit.
class MergeTimeout : public AppException {
public:
    MergeTimeout()
        : AppException(QStringLiteral("memory merge timed out")) {}
};

using MergeOutcome = Promise<std::optional<QString>>;

// Runs the merge to its end and hands its outcome on, unless the limit came first.
QCoro::Task<> deliverMerge(std::shared_ptr<MemoryMergeClient> client,
                           std::shared_ptr<MergeOutcome> outcome, QString model, QString profile,
                           QString dialogue, int window) {
    // The failure is carried out of the handler, so whoever waits on the outcome is not resumed
    // inside the catch block. After a timeout the outcome is already settled when this code
    // reaches it, so it must tolerate a second attempt.
    std::exception_ptr failure;
    std::optional<QString> merged;
    try {
        auto merge = client->mergeMemoryProfile(std::move(model), std::move(profile),
                                                std::move(dialogue), window);
        merged = co_await std::move(merge);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        outcome->setException(failure);
    } else {
        outcome->set(std::move(merged));
    }
}

// Lets schedule return a task on the disposed path without being a coroutine itself.
QCoro::Task<> finished() {
    co_return;
}

} // namespace

// Shared by the coordinator and its steps. The store and timers are plain references, so holding
// the state does not keep them alive.
struct MemoryCoordinator::State {
    State(ChatStore& store, ClientFactory factory, TimerSource& timers)
        : store(store)
        , clientFactory(std::move(factory))
        , timers(timers) {}

    ChatStore& store;
    ClientFactory clientFactory;
    TimerSource& timers;
    // Set only while a merge request runs, so that dispose has something to cancel. One slot is
    // enough because steps run one at a time.
    std::shared_ptr<MemoryMergeClient> activeClient;
};

MemoryCoordinator::MemoryCoordinator()
    : MemoryCoordinator(ChatStore::instance()) {}

MemoryCoordinator::MemoryCoordinator(ChatStore& store, ClientFactory clientFactory,
                                     TimerSource* timers)
    : state_(std::make_shared<State>(store,
                                     clientFactory
                                         ? std::move(clientFactory)
                                         : ClientFactory(&MemoryCoordinator::defaultClient),
                                     timers != nullptr ? *timers : systemTimers())) {}

MemoryCoordinator::~MemoryCoordinator() {
    dispose();
}

std::unique_ptr<MemoryMergeClient> MemoryCoordinator::defaultClient(const ProviderConfig& provider,
                                                                    const QString& apiKey) {
    return std::make_unique<ModelApiMergeClient>(provider, apiKey);
}

// The fixed cost depends on constants alone, so it is worked out once. Doing that on the first
// call also means memoryMergeInstruction, a global of another file, has been built by then. The
// profile is priced as a full-length one with an empty dialogue, which counts the headings of the
// user text too. For a window of 1400, the 1280 and 32 tokens alone leave 88, so the result is the
// minimum of 200.
qint64 MemoryCoordinator::dialogueBudget(int window) {
    static const qint64 fixedCost =
        headroomTokens + ChatContext::estimateTokens(memoryMergeInstruction) +
        ChatContext::estimateTokens(
            memoryMergeUserContent(QString(maxMemoryProfileCodePoints, QChar(0x5B57)), QString())) +
        requestOverheadTokens;
    return std::max(memoryLimits::minimumBudget, qint64(window) - fixedCost);
}

int MemoryCoordinator::pending() const {
    return steps_.pending();
}

bool MemoryCoordinator::disposed() const {
    return disposed_;
}

// The generation moves on before the client is cancelled: cancelling can resume the waiting step,
// which must find its guard failed already. Calling this again, as the destructor does after an
// explicit dispose, is allowed.
void MemoryCoordinator::dispose() {
    disposed_ = true;
    generation_.advance();
    // The local copy keeps the client alive during cancel, since the resumed step may clear
    // activeClient.
    if (const std::shared_ptr<MemoryMergeClient> client = state_->activeClient) {
        client->cancel();
    }
}

QCoro::Task<> MemoryCoordinator::schedule(ChatTopic topic, std::vector<ChatMessage> messages) {
    if (disposed_) {
        return finished();
    }
    // The step captures the state and not the coordinator, which may be gone when its turn comes.
    // The guard is taken now, so a dispose while the step is queued is noticed.
    auto step = [state = state_, guard = generation_.guard(), topic = std::move(topic),
                 messages = std::move(messages)]() mutable {
        return runStep(state, guard, std::move(topic), std::move(messages));
    };
    return steps_.run(std::move(step));
}

QCoro::Task<> MemoryCoordinator::runStep(std::shared_ptr<State> state, Guard guard, ChatTopic topic,
                                         std::vector<ChatMessage> messages) {
    // Disposed while the step waited for its turn.
    if (!guard) {
        co_return;
    }
    // No failure of a merge reaches anyone: the cursor stays where it was.
    try {
        // mergeLoop takes the guard, topic and messages by reference. They live in this
        // coroutine's frame, which waits here until the loop ends.
        auto loop = mergeLoop(state, guard, topic, messages);
        co_await std::move(loop);
    } catch (...) {
        logSwallowed(logChat(), "memory merge", std::current_exception());
    }
}

QCoro::Task<> MemoryCoordinator::mergeLoop(std::shared_ptr<State> state, const Guard& guard,
                                           const ChatTopic& topic,
                                           const std::vector<ChatMessage>& messages) {
    ChatStore& store = state->store;
    const QString windowKey = settingsKeys::chatContextWindowTokens;
    // Read once per step, so a changed window size takes effect with the next step.
    const std::optional<QString> storedWindow = co_await store.setting(windowKey);
    if (!guard) {
        co_return;
    }
    const int window = ChatContext::parseWindow(storedWindow);
    const qint64 budget = dialogueBudget(window);

    // Each round reads the cursor that the previous round stored, while the messages stay the
    // same. If a chunk ends at message 14, the next round starts with the messages after 14.
    while (true) {
        const bool applies = co_await store.chatUsesMemory(topic.id);
        if (!guard || !applies) {
            co_return;
        }
        const qint64 cursor = co_await store.memoryCursor(topic.id);
        if (!guard) {
            co_return;
        }
        const std::optional<MemoryMergeRequest> chunk = buildMemoryMerge(cursor, messages, budget);
        if (!chunk) {
            co_return;
        }
        // The revision must be read before the profile. An edit between the two reads then leaves
        // an old revision beside the new text, and the guarded write is refused. In the reverse
        // order, old text could carry the new revision and overwrite the edit.
        const qint64 revision = co_await store.memoryRevision();
        if (!guard) {
            co_return;
        }
        const QString profile = co_await store.memoryProfile();
        if (!guard) {
            co_return;
        }

        bool written = false;
        // Turns without text need no model, so the cursor moves on even for a chat that has no
        // provider or key.
        if (chunk->dialogue.isEmpty()) {
            written = co_await store.advanceMemoryCursor(topic.id, chunk->lastMessageId, revision);
        } else {
            // Leaving without a provider, a matching configuration or a key keeps the cursor in
            // place, so a later step meets the same turns again.
            if (!topic.providerId) {
                co_return;
            }
            const std::vector<ProviderConfig> providers = co_await store.providers();
            if (!guard) {
                co_return;
            }
            const auto provider =
                std::find_if(providers.begin(), providers.end(),
                             [&](const ProviderConfig& p) { return p.id == *topic.providerId; });
            if (provider == providers.end()) {
                co_return;
            }
            const std::optional<QString> apiKey = co_await store.apiKey(provider->id);
            if (!guard || !apiKey || apiKey->isEmpty()) {
                co_return;
            }
            // Asked a second time because memory may have been switched off during the waits
            // above, and the dialogue should not be sent then.
            const bool stillApplies = co_await store.chatUsesMemory(topic.id);
            if (!guard || !stillApplies) {
                co_return;
            }

            // Shared ownership is needed because the timer handler, the delivery task and dispose
            // can each hold the client as well.
            std::shared_ptr<MemoryMergeClient> client = state->clientFactory(*provider, *apiKey);
            state->activeClient = client;
            std::optional<QString> merged;
            {
                // Whatever the outcome, the client is cancelled: that releases its connection.
                const auto release = qScopeGuard([&] {
                    // The limit or dispose may have cancelled this client already, so cancel has
                    // to accept repeated calls.
                    client->cancel();
                    if (state->activeClient == client) {
                        state->activeClient.reset();
                    }
                });
                auto merge =
                    mergeWithLimit(state, client, topic.model, profile, chunk->dialogue, window);
                merged = co_await std::move(merge);
            }
            if (!guard) {
                co_return;
            }
            // No value means there is no profile text to save: the stored profile stays and only
            // the cursor advances. A failed request throws instead and skips both writes.
            if (merged) {
                QString text = *merged;
                written = co_await store.saveMergedMemory(topic.id, std::move(text),
                                                          chunk->lastMessageId, revision);
            } else {
                written =
                    co_await store.advanceMemoryCursor(topic.id, chunk->lastMessageId, revision);
            }
        }
        // A refused write: the user edited the profile, memory was switched off for the chat,
        // or the chat moved into a project or was deleted.
        if (!guard || !written) {
            co_return;
        }
    }
}

QCoro::Task<std::optional<QString>>
MemoryCoordinator::mergeWithLimit(std::shared_ptr<State> state,
                                  std::shared_ptr<MemoryMergeClient> client, QString model,
                                  QString profile, QString dialogue, int window) {
    // The timer and the delivery task race to settle this one outcome, and the first decides what
    // the caller sees. The future is taken before either starts, because the merge could finish
    // during launch.
    auto outcome = std::make_shared<MergeOutcome>();
    Future<std::optional<QString>> result = outcome->future();
    std::unique_ptr<TimerHandle> limit = state->timers.start(timeoutMs, [outcome, client] {
        // The handler may be released by what it resumes: keep what it needs on the stack.
        const std::shared_ptr<MergeOutcome> pendingOutcome = outcome;
        const std::shared_ptr<MemoryMergeClient> running = client;
        // The timeout is set before the cancel, so the caller gets MergeTimeout and not the
        // failure that the cancel causes.
        pendingOutcome->setException(std::make_exception_ptr(MergeTimeout()));
        running->cancel();
    });
    // Runs on its own; the limit may end this wait first.
    auto delivery = [client, outcome, model = std::move(model), profile = std::move(profile),
                     dialogue = std::move(dialogue), window] {
        // deliverMerge takes its arguments by value, so its frame owns them even if this lambda is
        // destroyed first.
        return deliverMerge(client, outcome, model, profile, dialogue, window);
    };
    launch(logChat, "memory merge", std::move(delivery));
    std::optional<QString> merged = co_await result;
    co_return merged;
}
