// Plays one audio file (a reply read aloud) on the default output. The desktop plays through Qt
// Multimedia; tests use a fake.
#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

class AudioPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioPlayer() override = default;

    // Completes once playback has started; throws when the file cannot be played, and then no
    // completion follows.
    virtual QCoro::Task<> play(QString file) = 0;
    virtual void stop() = 0;
    // Gives up the output; the player is not used again.
    virtual void release() = 0;

signals:
    // The end of the audio.
    void completed();
};
