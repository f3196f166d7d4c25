#include "voice/PcmVoiceRecording.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/Promise.h"
#include "i18n/I18n.h"
#include "voice/VoiceException.h"
#include "voice/VoiceWav.h"

struct PcmVoiceRecording::State {
    // The buffer is reserved at its bound, so appending never moves it; pages that no chunk
    // reaches are never touched.
    explicit State(std::shared_ptr<PcmStream> stream)
        : subscription(std::move(stream)) {
        buffer.reserve(maxPcmBytes);
    }

    QByteArray buffer;
    bool done = false;
    bool failed = false;
    std::shared_ptr<PcmStream> subscription;
    // The waiter of finish(), resumed with true when done completes. Every coroutine below holds
    // the state itself, so the recording may go away while one waits.
    std::shared_ptr<Promise<bool>> doneWaiter;

    void receive(const QByteArray& chunk) {
        if (failed) {
            return;
        }
        if (buffer.size() + chunk.size() <= maxPcmBytes) {
            buffer.append(chunk);
            return;
        }
        failed = true;
        buffer = QByteArray();
    }

    void complete() {
        if (done) {
            return;
        }
        done = true;
        if (auto waiter = std::exchange(doneWaiter, nullptr)) {
            waiter->set(true);
        }
    }

    static QCoro::Task<> discard(std::shared_ptr<State> state) {
        state->failed = true;
        const std::shared_ptr<PcmStream> stream = state->subscription;
        co_await stream->cancel();
        state->buffer = QByteArray();
        state->complete();
    }

    static QCoro::Task<QByteArray> finish(std::shared_ptr<State> state, TimerSource& timers) {
        if (!state->done) {
            auto waiter = std::make_shared<Promise<bool>>();
            state->doneWaiter = waiter;
            const std::unique_ptr<TimerHandle> limit =
                timers.start(finishWaitMs, [waiter] { waiter->set(false); });
            const bool ended = co_await waiter->future();
            if (!ended) {
                QCoro::Task<> discarding = discard(state);
                co_await std::move(discarding);
                throw VoiceException(T(QStringLiteral("i18n.recording_did_not_finish_try")));
            }
        }
        if (state->failed) {
            QCoro::Task<> discarding = discard(state);
            co_await std::move(discarding);
            throw VoiceException(T(QStringLiteral("i18n.audio_capture_failed_try_again")));
        }
        const QByteArray pcm = std::exchange(state->buffer, QByteArray());
        QCoro::Task<> discarding = discard(state);
        co_await std::move(discarding);
        co_return pcm16VoiceWav(pcm);
    }
};

PcmVoiceRecording::PcmVoiceRecording(std::shared_ptr<PcmStream> stream, TimerSource& timers)
    : state_(std::make_shared<State>(std::move(stream)))
    , timers_(timers) {
    const std::weak_ptr<State> weak = state_;
    PcmStream::Listener listener;
    // The hot path, once a chunk: deliveries come on the thread that owns the
    // recording and receive() calls nothing out, so a state that is still there stays there for
    // the call and needs no reference counted up and down.
    listener.chunk = [weak, state = state_.get()](const QByteArray& chunk) {
        if (!weak.expired()) {
            state->receive(chunk);
        }
    };
    listener.error = [weak] {
        if (const auto state = weak.lock()) {
            state->failed = true;
        }
    };
    listener.end = [weak] {
        if (const auto state = weak.lock()) {
            state->complete();
        }
    };
    state_->subscription->listen(std::move(listener));
}

PcmVoiceRecording::~PcmVoiceRecording() {
    if (!state_->subscription->isCancelled()) {
        const std::shared_ptr<PcmStream> stream = state_->subscription;
        launch(logVoice, "recording cancel", [stream] { return stream->cancel(); });
    }
}

QCoro::Task<QByteArray> PcmVoiceRecording::finish() {
    return State::finish(state_, timers_);
}

QCoro::Task<> PcmVoiceRecording::discard() {
    return State::discard(state_);
}

bool PcmVoiceRecording::failed() const {
    return state_->failed;
}

qsizetype PcmVoiceRecording::bufferedBytes() const {
    return state_->buffer.size();
}
