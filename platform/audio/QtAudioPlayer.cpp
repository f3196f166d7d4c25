/*
 * Each play waits on a one-shot promise, starting_, which the media player's signals resolve: true
 * once playback is under way, false on an error or invalid media; stop resolves it to false too.
 * Taking the promise out of the member before setting it means a later signal finds nothing left
 * to answer. The started_ flag outlives the promise and decides whether the end of the media is
 * announced through completed().
 */
#include "platform/audio/QtAudioPlayer.h"

#include "core/Errors.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaDevices>
#include <QUrl>

QtAudioPlayer::QtAudioPlayer(QObject* parent)
    : AudioPlayer(parent)
    , player_(new QMediaPlayer(this))
    , output_(new QAudioOutput(QMediaDevices::defaultAudioOutput(), this)) {
    player_->setAudioOutput(output_);
    connect(player_, &QMediaPlayer::playbackStateChanged, this, &QtAudioPlayer::settleWhenPlaying);
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, &QtAudioPlayer::onMediaStatus);
    connect(player_, &QMediaPlayer::errorOccurred, this, [this] {
        started_ = false;
        settle(false);
    });
}

QtAudioPlayer::~QtAudioPlayer() {
    release();
}

QCoro::Task<> QtAudioPlayer::play(QString file) {
    if (!player_) {
        throw StateError(QStringLiteral("the player was released"));
    }
    // Fails a play that is still waiting, so its caller gets an exception; once starting_ is
    // replaced below, nothing could settle the old promise.
    stop();
    const QFileInfo info(file);
    if (!info.isFile() || info.size() == 0) {
        throw AppException(QStringLiteral("the audio file could not be played"));
    }
    auto starting = std::make_shared<Promise<bool>>();
    // Stored before setSource and play, since their signals may arrive during those calls and need
    // a promise to settle.
    starting_ = starting;
    started_ = false;
    player_->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    player_->play();
    if (!co_await starting->future()) {
        throw AppException(QStringLiteral("the audio file could not be played"));
    }
}

void QtAudioPlayer::stop() {
    settle(false);
    // Cleared before the player is touched, so no status change caused by stopping can emit
    // completed().
    started_ = false;
    if (player_) {
        player_->stop();
        player_->setSource(QUrl());
    }
}

void QtAudioPlayer::release() {
    stop();
    delete std::exchange(player_, nullptr);
    delete std::exchange(output_, nullptr);
}

void QtAudioPlayer::settle(bool started) {
    if (const auto starting = std::exchange(starting_, nullptr)) {
        starting->set(started);
    }
}

// A backend may report PlayingState before it has read the file, so playback counts as started
// only once the media is loaded as well.
void QtAudioPlayer::settleWhenPlaying() {
    const QMediaPlayer::MediaStatus status = player_->mediaStatus();
    const bool loaded = status == QMediaPlayer::LoadedMedia ||
                        status == QMediaPlayer::BufferingMedia ||
                        status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
    if (starting_ && loaded && player_->playbackState() == QMediaPlayer::PlayingState) {
        started_ = true;
        settle(true);
    }
}

void QtAudioPlayer::onMediaStatus(QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::InvalidMedia) {
        started_ = false;
        settle(false);
        return;
    }
    settleWhenPlaying();
    if (status == QMediaPlayer::EndOfMedia && starting_) {
        // Over before the state change was seen: it did play.
        started_ = true;
        settle(true);
    }
    // The exchange clears the flag before the receivers run, so one start gives at most one
    // completion and a receiver may call play again.
    if (status == QMediaPlayer::EndOfMedia && std::exchange(started_, false)) {
        emit completed();
    }
}
