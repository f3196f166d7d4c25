// Feeds finished conversations into the cross-chat memory profile in the background. Each
// schedule call queues one step; steps run strictly one after another on the UI thread. A step
// merges the chat's turns newer than its memory cursor, chunk by chunk, with the chat's own
// model, and stores the new profile with the advanced cursor only through the store's guarded
// writes, so a user's edit made meanwhile is never overwritten.
//
//   MemoryCoordinator memory;                  // the application's store
//   memory.schedule(topic, messages);          // when the user leaves the chat; not awaited
//   if (memory.pending() == 0) { ... }         // nothing queued or running
//   memory.dispose();                          // with the chat screen
#pragma once

#include "core/ChatMessage.h"
#include "core/ChatTopic.h"
#include "core/Generation.h"
#include "core/ProviderConfig.h"
#include "core/SerialQueue.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatStore;
class TimerSource;

// What the coordinator needs of a model client for one merge.
class MemoryMergeClient {
public:
    virtual ~MemoryMergeClient() = default;
    virtual QCoro::Task<std::optional<QString>> mergeMemoryProfile(QString model, QString profile,
                                                                   QString dialogue,
                                                                   int contextWindowTokens) = 0;
    // Ends a running merge at once (it fails) and releases the connection.
    virtual void cancel() = 0;
};

class MemoryCoordinator {
public:
    using ClientFactory = std::function<std::unique_ptr<MemoryMergeClient>(
        const ProviderConfig& provider, const QString& apiKey)>;

    // The limit of one merge request.
    static constexpr int timeoutMs = 30'000;
    // Tokens kept free besides the instruction and a full-size profile.
    static constexpr qint64 headroomTokens = 1280;
    static constexpr qint64 requestOverheadTokens = 32;

    // Over the application's store, with model clients of the real service and system timers.
    MemoryCoordinator();
    // Tests give their own store, clients and timers; a null factory or timer source takes
    // the real one. The store and timers must outlive every step.
    explicit MemoryCoordinator(ChatStore& store, ClientFactory clientFactory = {},
                               TimerSource* timers = nullptr);
    // Disposes: steps still queued do nothing, a running one stops.
    ~MemoryCoordinator();
    MemoryCoordinator(const MemoryCoordinator&) = delete;
    MemoryCoordinator& operator=(const MemoryCoordinator&) = delete;

    // Queues one merge step for the chat (the messages are copied) and completes when that
    // step has finished; never fails. After dispose it does nothing.
    QCoro::Task<> schedule(ChatTopic topic, std::vector<ChatMessage> messages);
    // Steps queued or running.
    int pending() const;
    // Steps still queued do nothing when their turn comes; a running request is cancelled.
    void dispose();
    bool disposed() const;

    // The tokens of dialogue one merge may carry in a context window: what is left after the
    // headroom, the instruction and a full-size profile; at least 200.
    static qint64 dialogueBudget(int window);

    // Wraps a ModelApiClient for the service and key.
    static std::unique_ptr<MemoryMergeClient> defaultClient(const ProviderConfig& provider,
                                                            const QString& apiKey);

private:
    struct State;
    // A step over the shared state, so that it may outlive the coordinator; it stops quietly once
    // its guard fails.
    static QCoro::Task<> runStep(std::shared_ptr<State> state, Guard guard, ChatTopic topic,
                                 std::vector<ChatMessage> messages);
    static QCoro::Task<> mergeLoop(std::shared_ptr<State> state, const Guard& guard,
                                   const ChatTopic& topic,
                                   const std::vector<ChatMessage>& messages);
    static QCoro::Task<std::optional<QString>>
    mergeWithLimit(std::shared_ptr<State> state, std::shared_ptr<MemoryMergeClient> client,
                   QString model, QString profile, QString dialogue, int window);

    std::shared_ptr<State> state_;
    // Advanced by dispose: every step queued or running stops at its next check.
    Generation generation_;
    SerialQueue steps_;
    bool disposed_ = false;
};
