// The microphone through Qt Multimedia: a QAudioSource on the default input writes into a device
// of the recorder's own, in the dictation format when the device takes it and in the device's
// preferred format, converted, otherwise. Its buffer holds 100 ms, so chunks come about every
// 100 ms. Nothing is written to disk.
#pragma once

#include "platform/audio/AmplitudeMeter.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/audio/PcmConverter.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>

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
    void onInputsChanged();

    QMediaDevices devices_;
    QAudioDevice device_;
    QPointer<QAudioSource> source_;
    std::optional<PcmConverter> converter_;
    AmplitudeMeter meter_;
    std::shared_ptr<PcmStream> stream_;
};
