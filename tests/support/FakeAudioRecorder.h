// A scripted microphone: a test feeds chunks and levels into the running recording, makes start
// fail or hold, and counts stop, cancel and release.
#pragma once

#include "core/Errors.h"
#include "core/Promise.h"
#include "platform/audio/AudioRecorder.h"

#include <memory>
#include <optional>

class FakeAudioRecorder final : public AudioRecorder {
public:
    bool permission = true;
    bool failStart = false;
    // start() waits until releaseStart().
    bool holdStart = false;
    // stop() ends the stream; off, the stream never ends (a stuck recorder).
    bool endOnStop = true;

    int starts = 0;
    int stops = 0;
    int cancels = 0;
    int releases = 0;
    std::optional<AudioRecorderSettings> settings;
    // The stream of the last start, once it came up.
    std::shared_ptr<PcmStream> stream;
    // How many times a stream's own cancellation reached the recorder.
    int streamCancels = 0;

    QCoro::Task<bool> hasPermission() override { co_return permission; }

    QCoro::Task<std::shared_ptr<PcmStream>> start(AudioRecorderSettings wanted) override {
        ++starts;
        settings = wanted;
        const int generation = ++generation_;
        if (holdStart) {
            held_ = std::make_shared<Promise<bool>>();
            const std::shared_ptr<Promise<bool>> held = held_;
            co_await held->future();
        }
        if (failStart) {
            throw StateError(QStringLiteral("no input device"));
        }
        auto canceller = [this]() -> QCoro::Task<> {
            ++streamCancels;
            co_return;
        };
        auto started = std::make_shared<PcmStream>(canceller);
        if (generation != generation_) {
            // cancel() came while the start was coming up.
            auto cancelling = started->cancel();
            co_await std::move(cancelling);
        }
        stream = started;
        co_return started;
    }

    QCoro::Task<> stop() override {
        ++stops;
        if (stream && endOnStop) {
            stream->end();
        }
        co_return;
    }

    QCoro::Task<> cancel() override {
        ++cancels;
        ++generation_;
        if (stream) {
            const std::shared_ptr<PcmStream> running = stream;
            co_await running->cancel();
        }
    }

    void release() override { ++releases; }

    void releaseStart() {
        if (const auto held = std::exchange(held_, nullptr)) {
            held->set(true);
        }
    }
    void feed(const QByteArray& chunk) { stream->addChunk(chunk); }
    void level(double dbfs) { emit amplitude(dbfs); }

private:
    int generation_ = 0;
    std::shared_ptr<Promise<bool>> held_;
};
