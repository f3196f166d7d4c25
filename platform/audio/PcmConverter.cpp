#include "platform/audio/PcmConverter.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace pcmConverter {

constexpr int tapCount = 63;
// The filter is symmetric: it is kept folded, as its first half with the centre tap halved, and
// each tap multiplies the sum of the two samples it weighs alike.
constexpr std::size_t filterLength = tapCount / 2 + 1;
// The pass band ends a little below 8 kHz, the highest frequency 16,000 Hz can hold.
constexpr double cutoffHz = 7200.0;

// A windowed-sinc low-pass whose taps sum to one, so a steady level keeps its value, folded.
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
    std::vector<float> folded(filterLength);
    for (std::size_t i = 0; i < filterLength; ++i) {
        folded[i] = float(taps[i] / sum);
    }
    folded.back() /= 2;
    return folded;
}

// The filter's ripple lets a full-scale input overshoot by a hair; this headroom (-0.04 dB)
// keeps such an input below clipping.
constexpr double outputScale = 32767.0 * 0.995;

// Rounds half away from zero, as std::lround does, without its call or a branch per sample.
inline qint16 toInt16(float value) {
    const double scaled = std::min(std::max(double(value) * outputScale, -32768.0), 32767.0);
    return qint16(scaled + std::copysign(0.5, scaled));
}

// Four floats in one vector register (GCC's and Clang's vector extension, SSE or NEON).
using Floats = float __attribute__((vector_size(16)));
using Ints = qint32 __attribute__((vector_size(16)));
using Shorts = qint16 __attribute__((vector_size(8)));

inline Floats load(const void* at) {
    Floats value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Samples as values in [-1, 1], each format scaled by its own full range (Qt's own scaling of
// UInt8 reaches past 1). The formats devices mostly deliver also decode four samples at once, to
// the same values, where the machine's byte order is the files'.
constexpr bool littleEndian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;

struct DecodeUInt8 {
    static constexpr int bytes = 1;
    static constexpr bool byFour = false;
    float operator()(const char* at) const { return (float(quint8(*at)) - 128.0f) / 128.0f; }
    static Floats four(const char*) { return Floats{}; }
};
struct DecodeInt16 {
    static constexpr int bytes = 2;
    static constexpr bool byFour = littleEndian;
    float operator()(const char* at) const {
        return float(qFromLittleEndian<qint16>(at)) / 32768.0f;
    }
    // Dividing by 32,768 and multiplying by its inverse give the same floats.
    static Floats four(const char* at) {
        Shorts samples;
        std::memcpy(&samples, at, sizeof samples);
        return __builtin_convertvector(samples, Floats) * (1.0f / 32768.0f);
    }
};
struct DecodeInt32 {
    static constexpr int bytes = 4;
    static constexpr bool byFour = false;
    float operator()(const char* at) const {
        return float(double(qFromLittleEndian<qint32>(at)) / 2147483648.0);
    }
    static Floats four(const char*) { return Floats{}; }
};
// Not a number and the infinities are silence.
struct DecodeFloat {
    static constexpr int bytes = 4;
    static constexpr bool byFour = littleEndian;
    float operator()(const char* at) const {
        const float value = qFromLittleEndian<float>(at);
        const bool finite = std::abs(value) <= std::numeric_limits<float>::max();
        return finite ? std::min(std::max(value, -1.0f), 1.0f) : 0.0f;
    }
    static Floats four(const char* at) {
        const Floats values = load(at);
        Ints bits;
        std::memcpy(&bits, &values, sizeof bits);
        Floats magnitude;
        const Ints magnitudeBits = bits & 0x7fffffff;
        std::memcpy(&magnitude, &magnitudeBits, sizeof magnitude);
        const Ints finite = magnitude <= std::numeric_limits<float>::max();
        Floats clamped = values < -1.0f ? Floats{} - 1.0f : values;
        clamped = clamped > 1.0f ? Floats{} + 1.0f : clamped;
        return finite ? clamped : Floats{};
    }
};

// Writes the average of each frame's channels; one and two channels are known at compile time,
// so the loop has no inner loop and divides by a constant, and runs four frames at once where
// the format decodes by four.
template <typename Decode, int knownChannels>
void downmix(const char* __restrict at, qsizetype frames, int channels, float* __restrict to) {
    const Decode decode;
    const int count = knownChannels > 0 ? knownChannels : channels;
    const qsizetype frameBytes = qsizetype(count) * Decode::bytes;
    const auto divisor = float(count);
    qsizetype frame = 0;
    if constexpr (Decode::byFour && knownChannels == 1) {
        for (; frame + 4 <= frames; frame += 4, at += 4 * frameBytes) {
            const Floats mono = Decode::four(at);
            std::memcpy(to + frame, &mono, sizeof mono);
        }
    } else if constexpr (Decode::byFour && knownChannels == 2) {
        for (; frame + 4 <= frames; frame += 4, at += 4 * frameBytes) {
            const Floats first = Decode::four(at);
            const Floats second = Decode::four(at + 4 * Decode::bytes);
            const Floats left = __builtin_shufflevector(first, second, 0, 2, 4, 6);
            const Floats right = __builtin_shufflevector(first, second, 1, 3, 5, 7);
            const Floats mono = (left + right) * 0.5f;
            std::memcpy(to + frame, &mono, sizeof mono);
        }
    }
    for (; frame < frames; ++frame, at += frameBytes) {
        float sum = 0;
        for (int channel = 0; channel < count; ++channel) {
            sum += decode(at + qsizetype(channel) * Decode::bytes);
        }
        to[frame] = sum / divisor;
    }
}

template <typename Decode>
void downmixAny(const char* at, qsizetype frames, int channels, std::vector<float>& out) {
    const std::size_t first = out.size();
    out.resize(first + std::size_t(frames));
    float* to = out.data() + first;
    switch (channels) {
    case 1:
        downmix<Decode, 1>(at, frames, channels, to);
        break;
    case 2:
        downmix<Decode, 2>(at, frames, channels, to);
        break;
    default:
        downmix<Decode, 0>(at, frames, channels, to);
        break;
    }
}

inline Floats reversed(Floats values) {
    return __builtin_shufflevector(values, values, 3, 2, 1, 0);
}

// The low-pass over the samples from half its length before the centre to as far after it:
// four running sums, so the adds do not wait on each other, over a length the compiler knows,
// so it unrolls the loop. The sample at 2 * middle - i pairs with the one at i.
inline float filterDot(const float* taps, const float* samples) {
    constexpr std::size_t middle = filterLength - 1;
    Floats a = {};
    Floats b = {};
    for (std::size_t i = 0; i < filterLength; i += 8) {
        a += load(taps + i) * (load(samples + i) + reversed(load(samples + 2 * middle - i - 3)));
        b += load(taps + i + 4) *
             (load(samples + i + 4) + reversed(load(samples + 2 * middle - i - 7)));
    }
    const Floats sums = a + b;
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

// The filter is the low-pass or, for a rate that needs none, a single tap of one.
inline float dot(const float* taps, const float* samples, std::size_t count) {
    return count == filterLength ? filterDot(taps, samples) : taps[0] * samples[0];
}

} // namespace pcmConverter

PcmConverter::PcmConverter(const QAudioFormat& input)
    : input_(input)
    , frameBytes_(std::max(1, input.bytesPerFrame()))
    , passThrough_(input == outputFormat()) {
    if (!passThrough_ && input.sampleRate() > outputRate) {
        taps_ = pcmConverter::lowPass(input.sampleRate());
        half_ = pcmConverter::tapCount / 2;
    } else {
        taps_ = {1.0f};
    }
    reach_ = half_;
    samples_.assign(std::size_t(half_), 0.0f);
    samplesStart_ = -half_;
}

QAudioFormat PcmConverter::outputFormat() {
    QAudioFormat format;
    format.setSampleRate(outputRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

QByteArray PcmConverter::convert(QByteArrayView bytes) {
    if (passThrough_) {
        remainder_.append(bytes.data(), bytes.size());
        const qsizetype whole = remainder_.size() - remainder_.size() % frameBytes_;
        QByteArray out = remainder_.first(whole);
        remainder_.remove(0, whole);
        return out;
    }
    // A frame split between writes is completed first; the rest is read where it lies.
    if (!remainder_.isEmpty()) {
        const qsizetype missing = std::min(bytes.size(), frameBytes_ - remainder_.size());
        remainder_.append(bytes.data(), missing);
        bytes = bytes.sliced(missing);
        if (remainder_.size() < frameBytes_) {
            return {};
        }
        decode(remainder_.constData(), 1);
        remainder_.clear();
    }
    const qsizetype frames = bytes.size() / frameBytes_;
    decode(bytes.data(), frames);
    remainder_ = bytes.sliced(frames * frameBytes_).toByteArray();
    QByteArray out;
    resample(false, out);
    return out;
}

QByteArray PcmConverter::flush() {
    remainder_.clear();
    QByteArray out;
    if (passThrough_) {
        return out;
    }
    // The filter reaches past the last sample, into silence.
    if (received_ > 0) {
        samples_.insert(samples_.end(), std::size_t(reach_), 0.0f);
    }
    resample(true, out);
    return out;
}

void PcmConverter::decode(const char* frames, qsizetype count) {
    if (count <= 0) {
        return;
    }
    const int channels = std::max(1, input_.channelCount());
    switch (input_.sampleFormat()) {
    case QAudioFormat::UInt8:
        pcmConverter::downmixAny<pcmConverter::DecodeUInt8>(frames, count, channels, samples_);
        break;
    case QAudioFormat::Int16:
        pcmConverter::downmixAny<pcmConverter::DecodeInt16>(frames, count, channels, samples_);
        break;
    case QAudioFormat::Int32:
        pcmConverter::downmixAny<pcmConverter::DecodeInt32>(frames, count, channels, samples_);
        break;
    case QAudioFormat::Float:
        pcmConverter::downmixAny<pcmConverter::DecodeFloat>(frames, count, channels, samples_);
        break;
    default:
        samples_.resize(samples_.size() + std::size_t(count), 0.0f);
        break;
    }
    received_ += count;
}

// Only the filtered samples that an output sample reads are computed: the output sample k lies at
// input position k * inputRate / 16,000, between two filtered samples, and the filter of the
// sample at an index reads the input from half its length before it.
void PcmConverter::resample(bool last, QByteArray& out) {
    const qint64 inputRate = input_.sampleRate();
    const qint64 step = inputRate / outputRate;
    const qint64 stepFraction = inputRate % outputRate;
    // A filtered sample needs the input the filter reaches after it; at the end, silence.
    const qint64 available = last ? received_ : received_ - reach_;
    const qint64 most = std::max<qint64>(0, (available - left_) * outputRate / inputRate + 2);
    out.resize(qsizetype(most) * 2);
    char* to = out.data();
    // Read once: the writes through a char pointer would otherwise reload them every sample.
    const float* taps = taps_.data();
    const std::size_t length = taps_.size();
    const float* samples = samples_.data();
    const qint64 origin = samplesStart_ + half_;
    qint64 left = left_;
    qint64 fraction = fraction_;
    while (left < available) {
        float value = pcmConverter::dot(taps, samples + (left - origin), length);
        if (fraction != 0) {
            if (left + 1 < available) {
                const float right = pcmConverter::dot(taps, samples + (left + 1 - origin), length);
                value += (right - value) * float(fraction) / float(outputRate);
            } else if (!last) {
                break;
            }
        }
        qToLittleEndian(pcmConverter::toInt16(value), to);
        to += 2;
        left += step;
        fraction += stepFraction;
        if (fraction >= outputRate) {
            fraction -= outputRate;
            ++left;
        }
    }
    left_ = left;
    fraction_ = fraction;
    out.resize(to - out.constData());
    const qint64 keepFrom = std::min(available, left) - half_;
    if (keepFrom > samplesStart_) {
        samples_.erase(samples_.begin(),
                       samples_.begin() + std::ptrdiff_t(keepFrom - samplesStart_));
        samplesStart_ = keepFrom;
    }
}
