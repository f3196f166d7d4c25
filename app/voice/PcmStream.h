// The PCM chunks of one recording, from the recorder to one listener: chunks of any size, errors,
// then the end. Events that come before the listener is set wait for it. Cancelling is awaited
// and stops every delivery, the end included.
#pragma once

#include <QByteArray>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

class PcmStream final {
public:
    struct Listener {
        std::function<void(const QByteArray&)> chunk;
        std::function<void()> error;
        std::function<void()> end;
    };
    // What the producer does when the listener cancels before the end: stop its source.
    using Canceller = std::function<QCoro::Task<>()>;

    explicit PcmStream(Canceller canceller = {});
    PcmStream(const PcmStream&) = delete;
    PcmStream& operator=(const PcmStream&) = delete;

    // Once; hands on what came before it.
    void listen(Listener listener);
    // Nothing is delivered once this is called; the producer's canceller runs (and is awaited)
    // only when the stream has not ended. Safe more than once.
    QCoro::Task<> cancel();
    bool isCancelled() const { return cancelled_; }

    // The producer's side; nothing after end().
    void addChunk(const QByteArray& chunk);
    void addError();
    void end();
    bool hasEnded() const { return ended_; }

private:
    enum class Kind { chunk, error, end };
    struct Event {
        Kind kind;
        QByteArray chunk;
    };
    // Builds an event only when it has to wait for the listener.
    void deliver(Kind kind, const QByteArray& chunk = {});

    Canceller canceller_;
    // Shared, so a delivery holds the callables without copying them (each copy would allocate).
    std::shared_ptr<const Listener> listener_;
    std::vector<Event> waiting_;
    bool ended_ = false;
    bool cancelled_ = false;
};
