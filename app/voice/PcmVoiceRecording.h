// One dictation: the PCM of the recorder's stream, held in memory up to 2 MiB, and its WAV once
// the stream has ended. A recording that passed the bound fails as a whole; it is never cut.
#pragma once

#include "core/Clock.h"
#include "voice/PcmStream.h"

#include <QByteArray>

#include <QCoroTask>

#include <memory>

class PcmVoiceRecording final {
public:
    // 2 MiB, about 65 s at 16,000 Hz mono.
    static constexpr qsizetype maxPcmBytes = 2'097'152;
    static constexpr int finishWaitMs = 3000;

    // Listens at once.
    PcmVoiceRecording(std::shared_ptr<PcmStream> stream, TimerSource& timers = systemTimers());
    PcmVoiceRecording(const PcmVoiceRecording&) = delete;
    PcmVoiceRecording& operator=(const PcmVoiceRecording&) = delete;
    // Cancels the subscription without waiting; call discard() to wait for it.
    ~PcmVoiceRecording();

    // Call after the recorder was stopped: waits up to 3 s for the stream's end and answers the
    // WAV at 16,000 Hz, or throws a VoiceException. Leaves the recording discarded in every case.
    QCoro::Task<QByteArray> finish();
    // Ends the recording without a result; safe more than once and after finish().
    QCoro::Task<> discard();

    bool failed() const;
    qsizetype bufferedBytes() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    TimerSource& timers_;
};
