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
    void filterInto(float sample, std::vector<float>& filtered);
    void resample(const std::vector<float>& filtered, bool last, QByteArray& out);

    QAudioFormat input_;
    int frameBytes_;
    bool passThrough_;
    QByteArray remainder_;
    // The low-pass filter (empty when the rate is 16,000 Hz or below) and its recent input.
    std::vector<float> taps_;
    std::vector<float> history_;
    std::size_t primed_ = 0;
    // Filtered samples not yet passed by the resampler; window_[0] has index windowStart_.
    std::vector<float> window_;
    qint64 windowStart_ = 0;
    qint64 nextOutput_ = 0;
};
