/*
 * Routes each producer event through deliver(), which drops it after a cancel, queues it while
 * there is no listener and otherwise calls the matching callback, if set. ended_ closes the
 * producer's side, cancelled_ the listener's.
 */
#include "voice/PcmStream.h"

PcmStream::PcmStream(Canceller canceller)
    : canceller_(std::move(canceller)) {}

void PcmStream::listen(Listener listener) {
    if (listener_) {
        return;
    }
    listener_ = std::make_shared<const Listener>(std::move(listener));
    // Moved out first, so a listener that cancels during the replay clears waiting_ and not the
    // vector being walked; deliver() then drops the rest.
    std::vector<Event> waiting = std::exchange(waiting_, {});
    for (const Event& event : waiting) {
        deliver(event.kind, event.chunk);
    }
}

QCoro::Task<> PcmStream::cancel() {
    if (cancelled_) {
        co_return;
    }
    // Set before the wait, so chunks arriving while the source stops are dropped.
    cancelled_ = true;
    waiting_.clear();
    if (!ended_ && canceller_) {
        Canceller canceller = std::exchange(canceller_, {});
        co_await canceller();
    }
}

void PcmStream::addChunk(const QByteArray& chunk) {
    if (!ended_ && !chunk.isEmpty()) {
        deliver(Kind::chunk, chunk);
    }
}

void PcmStream::addError() {
    if (!ended_) {
        deliver(Kind::error);
    }
}

void PcmStream::end() {
    if (!ended_) {
        // Set before delivery, so cancelling from the end callback skips the canceller.
        ended_ = true;
        deliver(Kind::end);
    }
}

void PcmStream::deliver(Kind kind, const QByteArray& chunk) {
    if (cancelled_) {
        return;
    }
    if (!listener_) {
        waiting_.push_back({kind, chunk});
        return;
    }
    // A listener may cancel from inside its own callback; the reference keeps the callable alive.
    const std::shared_ptr<const Listener> held = listener_;
    const Listener& listener = *held;
    switch (kind) {
    case Kind::chunk:
        if (listener.chunk) {
            listener.chunk(chunk);
        }
        break;
    case Kind::error:
        if (listener.error) {
            listener.error();
        }
        break;
    case Kind::end:
        if (listener.end) {
            listener.end();
        }
        break;
    }
}
