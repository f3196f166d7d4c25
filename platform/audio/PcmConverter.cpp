#include "platform/audio/PcmConverter.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pcmConverter {

constexpr int tapCount = 63;
// The pass band ends a little below 8 kHz, the highest frequency 16,000 Hz can hold.
constexpr double cutoffHz = 7200.0;

// A windowed-sinc low-pass whose taps sum to one, so a steady level keeps its value.
std::vector<float> lowPass(int inputRate) {
    std::vector<double> taps(tapCount);
    const double fc = cutoffHz / inputRate;
    const int middle = tapCount / 2;
    double sum = 0;
    for (int i = 0; i < tapCount; ++i) {
        const int n = i - middle;
        const double sinc =
            n == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * n) / (std::numbers::pi * n);
        const double blackman = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * i / (tapCount - 1)) +
                                0.08 * std::cos(4 * std::numbers::pi * i / (tapCount - 1));
        taps[std::size_t(i)] = sinc * blackman;
        sum += taps[std::size_t(i)];
    }
    std::vector<float> normalised(tapCount);
    std::transform(taps.begin(), taps.end(), normalised.begin(),
                   [sum](double tap) { return float(tap / sum); });
    return normalised;
}

// The filter's ripple lets a full-scale input overshoot by a hair; this headroom (-0.04 dB)
// keeps such an input below clipping.
constexpr double outputScale = 32767.0 * 0.995;

qint16 toInt16(float value) {
    const long scaled = std::lround(double(value) * outputScale);
    return qint16(std::clamp<long>(scaled, -32768, 32767));
}

// A sample as a value in [-1, 1], each format scaled by its own full range (Qt's own scaling of
// UInt8 reaches past 1).
float decode(QAudioFormat::SampleFormat format, const char* at) {
    switch (format) {
    case QAudioFormat::UInt8:
        return (float(quint8(*at)) - 128.0f) / 128.0f;
    case QAudioFormat::Int16:
        return float(qFromLittleEndian<qint16>(at)) / 32768.0f;
    case QAudioFormat::Int32:
        return float(double(qFromLittleEndian<qint32>(at)) / 2147483648.0);
    case QAudioFormat::Float: {
        const float value = qFromLittleEndian<float>(at);
        return std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
    }
    default:
        return 0.0f;
    }
}

void append(QByteArray& out, qint16 sample) {
    out.append(char(quint16(sample) & 0xff));
    out.append(char(quint16(sample) >> 8));
}

} // namespace pcmConverter

PcmConverter::PcmConverter(const QAudioFormat& input)
    : input_(input)
    , frameBytes_(std::max(1, input.bytesPerFrame()))
    , passThrough_(input == outputFormat()) {
    if (!passThrough_ && input.sampleRate() > outputRate) {
        taps_ = pcmConverter::lowPass(input.sampleRate());
        history_.assign(taps_.size(), 0.0f);
    }
}

QAudioFormat PcmConverter::outputFormat() {
    QAudioFormat format;
    format.setSampleRate(outputRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

QByteArray PcmConverter::convert(QByteArrayView bytes) {
    remainder_.append(bytes.data(), bytes.size());
    const qsizetype whole = remainder_.size() - remainder_.size() % frameBytes_;
    if (whole == 0) {
        return {};
    }
    if (passThrough_) {
        QByteArray out = remainder_.first(whole);
        remainder_.remove(0, whole);
        return out;
    }
    const int channels = std::max(1, input_.channelCount());
    const int sampleBytes = std::max(1, input_.bytesPerSample());
    std::vector<float> mono;
    mono.reserve(std::size_t(whole / frameBytes_));
    for (qsizetype frame = 0; frame < whole; frame += frameBytes_) {
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel) {
            sum +=
                pcmConverter::decode(input_.sampleFormat(), remainder_.constData() + frame +
                                                                qsizetype(channel) * sampleBytes);
        }
        mono.push_back(sum / float(channels));
    }
    remainder_.remove(0, whole);
    std::vector<float> filtered;
    if (taps_.empty()) {
        filtered = std::move(mono);
    } else {
        filtered.reserve(mono.size());
        for (const float sample : mono) {
            filterInto(sample, filtered);
        }
    }
    QByteArray out;
    resample(filtered, false, out);
    return out;
}

QByteArray PcmConverter::flush() {
    remainder_.clear();
    if (passThrough_) {
        return {};
    }
    std::vector<float> filtered;
    // The filter's output lags its input by half its length; silence pushes the rest out.
    if (primed_ > 0) {
        for (std::size_t i = 0; i < taps_.size() / 2; ++i) {
            filterInto(0.0f, filtered);
        }
    }
    QByteArray out;
    resample(filtered, true, out);
    return out;
}

void PcmConverter::filterInto(float sample, std::vector<float>& filtered) {
    std::rotate(history_.begin(), history_.begin() + 1, history_.end());
    history_.back() = sample;
    ++primed_;
    // The first outputs would be centred before the first input: they are skipped, so the
    // output starts with the first input sample.
    if (primed_ <= taps_.size() / 2) {
        return;
    }
    float sum = 0;
    for (std::size_t i = 0; i < taps_.size(); ++i) {
        sum += taps_[i] * history_[i];
    }
    filtered.push_back(sum);
}

void PcmConverter::resample(const std::vector<float>& filtered, bool last, QByteArray& out) {
    window_.insert(window_.end(), filtered.begin(), filtered.end());
    const qint64 inputRate = input_.sampleRate();
    const qint64 end = windowStart_ + qint64(window_.size());
    for (;;) {
        // The output sample k lies at input position k * inputRate / 16,000.
        const qint64 numerator = nextOutput_ * inputRate;
        const qint64 left = numerator / outputRate;
        const qint64 fraction = numerator % outputRate;
        if (left >= end) {
            break;
        }
        float value = window_[std::size_t(left - windowStart_)];
        if (fraction != 0) {
            if (left + 1 >= end) {
                if (!last) {
                    break;
                }
            } else {
                const float right = window_[std::size_t(left + 1 - windowStart_)];
                value += (right - value) * float(fraction) / float(outputRate);
            }
        }
        pcmConverter::append(out, pcmConverter::toInt16(value));
        ++nextOutput_;
    }
    const qint64 keepFrom = std::min(end, nextOutput_ * inputRate / outputRate);
    window_.erase(window_.begin(), window_.begin() + std::ptrdiff_t(keepFrom - windowStart_));
    windowStart_ = keepFrom;
}
