// A scripted player: play() records the file and starts at once, holds until startPlayback(), or
// fails; completePlayback() sends the end of the audio.
#pragma once

#include "core/Errors.h"
#include "core/Promise.h"
#include "platform/audio/AudioPlayer.h"

#include <QStringList>

#include <memory>

class FakeAudioPlayer final : public AudioPlayer {
public:
    bool failPlay = false;
    bool holdPlay = false;

    QStringList played;
    int stops = 0;
    int releases = 0;
    bool playing = false;

    QCoro::Task<> play(QString file) override {
        played.append(file);
        if (holdPlay) {
            held_ = std::make_shared<Promise<bool>>();
            const std::shared_ptr<Promise<bool>> held = held_;
            if (!co_await held->future()) {
                throw AppException(QStringLiteral("the audio could not be played"));
            }
        }
        if (failPlay) {
            throw AppException(QStringLiteral("the audio could not be played"));
        }
        playing = true;
    }

    void stop() override {
        ++stops;
        playing = false;
    }
    void release() override { ++releases; }

    // Lets a held play() start (or fail).
    void startPlayback(bool started = true) {
        if (const auto held = std::exchange(held_, nullptr)) {
            held->set(started);
        }
    }
    void completePlayback() {
        playing = false;
        emit completed();
    }

private:
    std::shared_ptr<Promise<bool>> held_;
};
