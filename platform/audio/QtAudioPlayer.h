// Plays a file through Qt Multimedia: a QMediaPlayer on a QAudioOutput of the default output.
// Playback has started at PlayingState (with the media loaded); the audio ends at EndOfMedia; an
// error or invalid media fails a pending play.
#pragma once

#include "core/Promise.h"
#include "platform/audio/AudioPlayer.h"

#include <QMediaPlayer>

#include <memory>

class QAudioOutput;

class QtAudioPlayer final : public AudioPlayer {
    Q_OBJECT
public:
    explicit QtAudioPlayer(QObject* parent = nullptr);
    ~QtAudioPlayer() override;

    QCoro::Task<> play(QString file) override;
    void stop() override;
    void release() override;

private:
    void settle(bool started);
    void settleWhenPlaying();
    void onMediaStatus(QMediaPlayer::MediaStatus status);

    QMediaPlayer* player_ = nullptr;
    QAudioOutput* output_ = nullptr;
    std::shared_ptr<Promise<bool>> starting_;
    // Set once the current file has started, so a failed file never sends a completion.
    bool started_ = false;
};
