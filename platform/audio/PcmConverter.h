// Turns what an input device delivers (any of Qt's sample formats, any channel count and rate)
// into the dictation's 16-bit signed mono PCM at 16,000 Hz, write by write: channels are averaged,
// a rate above 16,000 Hz is low-pass filtered before it is resampled, and a partial frame waits
// for the next write. The dictation format itself passes through unchanged.
#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QByteArrayView>

#include <vector>

class PcmConverter final {
public:
    static constexpr int outputRate = 16000;

    explicit PcmConverter(const QAudioFormat& input);

    // 16-bit signed mono at 16,000 Hz.
    static QAudioFormat outputFormat();
    bool passesThrough() const { return passThrough_; }

    // The output for the whole frames of what came so far.
    QByteArray convert(QByteArrayView bytes);
    // The samples that the filter still holds back, at the end of a recording.
    QByteArray flush();

private:
    void decode(const char* frames, qsizetype count);
    void resample(bool last, QByteArray& out);

    QAudioFormat input_;
    int frameBytes_;
    bool passThrough_;
    QByteArray remainder_;
    // The low-pass filter, folded (a single tap of one when the rate is 16,000 Hz or below); the
    // input samples it reads before its centre, and those after.
    std::vector<float> taps_;
    qint64 half_ = 0;
    qint64 reach_ = 0;
    // The mono input not yet behind the resampler; samples_[0] has index samplesStart_, which is
    // negative at first: the filter sees silence before the first sample.
    std::vector<float> samples_;
    qint64 samplesStart_ = 0;
    qint64 received_ = 0;
    // The next output sample's position in the input: the index before it and the fraction of a
    // sample past that, in sixteen-thousandths.
    qint64 left_ = 0;
    qint64 fraction_ = 0;
};
