// The microphone for dictation: 16-bit signed mono PCM at 16,000 Hz as a stream of chunks, and
// the input level every 100 ms. The desktop records through Qt Multimedia; tests use a fake.
#pragma once

#include "voice/PcmStream.h"

#include <QObject>

#include <QCoroTask>

#include <memory>

// The dictation settings. The phone's session options (Bluetooth, pauses on interruptions and
// route changes) have no desktop counterpart and are not carried.
struct AudioRecorderSettings {
    enum class Encoder { pcm16bits };
    Encoder encoder = Encoder::pcm16bits;
    int sampleRate = 16000;
    int channels = 1;
    int bitRate = 128000;
    bool autoGain = false;
    bool echoCancel = false;
    bool noiseSuppress = false;
};

class AudioRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioRecorder() override = default;

    // Whether the application may use the microphone.
    virtual QCoro::Task<bool> hasPermission() = 0;
    // The stream of the new recording; throws when there is no input device or it cannot start.
    // After cancel() a start that was still coming up gives a stream that is cancelled at once.
    virtual QCoro::Task<std::shared_ptr<PcmStream>> start(AudioRecorderSettings settings) = 0;
    // Stops recording; the stream then ends.
    virtual QCoro::Task<> stop() = 0;
    // Stops recording without an end; nothing is delivered after it.
    virtual QCoro::Task<> cancel() = 0;
    // Gives up the device; the recorder is not used again.
    virtual void release() = 0;

signals:
    // The peak of each 100 ms of audio in dBFS, 20·log10(peak / 32,768); silence is -infinity.
    void amplitude(double dbfs);
};
