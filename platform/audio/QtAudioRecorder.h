// The microphone through Qt Multimedia: a QAudioSource on the default input writes into a device
// of the recorder's own, in the dictation format when the device takes it and in the device's
// preferred format, converted, otherwise. Its buffer holds 100 ms, so chunks come about every
// 100 ms. A device that goes away or fails mid-recording ends the stream with an error. Nothing is
// written to disk.
#pragma once

#include "platform/audio/AmplitudeMeter.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/audio/PcmConverter.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>

#include <optional>

class QAudioSource;

class QtAudioRecorder final : public AudioRecorder {
    Q_OBJECT
public:
    explicit QtAudioRecorder(QObject* parent = nullptr);
    ~QtAudioRecorder() override;

    // The desktop asks no permission of its own; a missing device fails start() instead.
    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<std::shared_ptr<PcmStream>> start(AudioRecorderSettings settings) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> cancel() override;
    void release() override;

    // The format the device records in, once started (for tests and the log).
    std::optional<QAudioFormat> deviceFormat() const;

private:
    class Sink;

    void deliver(QByteArrayView bytes);
    void send(const QByteArray& pcm);
    void failRecording();
    void teardown();
    void onStateChanged();
    void checkDevice();

    QMediaDevices devices_;
    // Looks for the device while recording: Qt 6.4's PulseAudio backend updates its list of
    // inputs without a signal, and the server moves a recording whose source went away onto
    // another source (a monitor's silence), so only the list tells that the microphone is gone.
    QTimer presence_;
    QAudioDevice device_;
    QPointer<QAudioSource> source_;
    std::optional<PcmConverter> converter_;
    AmplitudeMeter meter_;
    std::shared_ptr<PcmStream> stream_;
};
