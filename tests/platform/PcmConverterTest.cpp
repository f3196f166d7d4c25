/*
 * Feeds synthetic PCM through PcmConverter and AmplitudeMeter and checks the samples and levels
 * that come out. The helpers build a tone in a chosen format, push it through a converter in
 * pieces and decode the result as little-endian Int16. Both classes keep unfinished input between
 * calls, so write order matters, each independent stream gets its own converter, and flush() comes
 * once, after the last write. Expected values come from the ideal sine, from a second converter or
 * from the decibel formula.
 */
#include "platform/audio/PcmConverter.h"
#include "platform/audio/AmplitudeMeter.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace pcmConverterTest {

constexpr double toneHz = 440.0;

QAudioFormat format(int rate, int channels, QAudioFormat::SampleFormat sampleFormat) {
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(channels);
    f.setSampleFormat(sampleFormat);
    return f;
}

// One second of a full-scale sine in the given format, the same on every channel.
QByteArray sine(const QAudioFormat& f, double hz = toneHz) {
    QByteArray bytes;
    for (int i = 0; i < f.sampleRate(); ++i) {
        const double v = std::sin(2 * std::numbers::pi * hz * i / f.sampleRate());
        for (int c = 0; c < f.channelCount(); ++c) {
            switch (f.sampleFormat()) {
            case QAudioFormat::UInt8:
                // UInt8 silence sits at 128, so the tone spans 1 to 255 and stays symmetric around
                // it.
                bytes.append(char(quint8(std::lround(128 + 127 * v))));
                break;
            case QAudioFormat::Int16: {
                char out[2];
                // Scaling by 32767 keeps both peaks in range; 32768 would overflow at v = 1.
                qToLittleEndian(qint16(std::lround(32767 * v)), out);
                bytes.append(out, 2);
                break;
            }
            case QAudioFormat::Int32: {
                char out[4];
                qToLittleEndian(qint32(std::llround(2147483647.0 * v)), out);
                bytes.append(out, 4);
                break;
            }
            // Float samples are copied in the machine's own byte order, unlike the integer cases,
            // and keep the range -1 to 1.
            default: {
                const float value = float(v);
                bytes.append(reinterpret_cast<const char*>(&value), 4);
                break;
            }
            }
        }
    }
    return bytes;
}

std::vector<int> samples(const QByteArray& pcm) {
    std::vector<int> out;
    // The at + 1 bound leaves out a trailing odd byte, so the read never runs past the end.
    for (qsizetype at = 0; at + 1 < pcm.size(); at += 2) {
        out.push_back(qFromLittleEndian<qint16>(pcm.constData() + at));
    }
    return out;
}

// The whole input in pieces of an odd size, so frames and samples are split between writes.
QByteArray convertInPieces(PcmConverter& converter, const QByteArray& input, qsizetype piece) {
    QByteArray out;
    for (qsizetype at = 0; at < input.size(); at += piece) {
        out +=
            converter.convert(QByteArrayView(input).sliced(at, std::min(piece, input.size() - at)));
    }
    // What the converter still holds after the last piece comes out only through flush(); without
    // it the end of the output would be missing.
    return out + converter.flush();
}

} // namespace pcmConverterTest

using namespace pcmConverterTest;

TEST(PcmConverter, TurnsEveryDeviceFormatIntoSixteenKilohertzMonoInt16) {
    struct Case {
        const char* name;
        QAudioFormat input;
    };
    const Case cases[] = {
        {"48 kHz stereo float", format(48000, 2, QAudioFormat::Float)},
        {"44.1 kHz stereo Int16", format(44100, 2, QAudioFormat::Int16)},
        {"8 kHz mono UInt8", format(8000, 1, QAudioFormat::UInt8)},
        {"22,050 Hz mono Int32", format(22050, 1, QAudioFormat::Int32)},
    };
    for (const Case& c : cases) {
        const QByteArray input = sine(c.input);
        PcmConverter converter(c.input);
        EXPECT_FALSE(converter.passesThrough()) << c.name;
        // 1001 bytes is 125 stereo float frames of 8 bytes plus one byte, so each write starts one
        // byte further into a frame. UInt8 mono has one-byte frames, which can't be split.
        const std::vector<int> out = samples(convertInPieces(converter, input, 1001));
        // One second of input should give 16000 samples, with one of slack for rounding at the
        // ends. The cast makes the subtraction signed, so a short output can't wrap around.
        EXPECT_LE(std::abs(qsizetype(out.size()) - 16000), 1) << c.name << ": " << out.size();
        // Compares by magnitude, so the peak found may be negative; the checks below take its
        // absolute value.
        const int peak = *std::max_element(out.begin(), out.end(),
                                           [](int a, int b) { return std::abs(a) < std::abs(b); });
        EXPECT_LT(std::abs(peak), 32767) << c.name << ": clipped";
        EXPECT_GT(std::abs(peak), 32767 * 0.95) << c.name << ": lost its level";
        // The tone itself comes through in time: the output follows the ideal 16 kHz sine.
        double worst = 0;
        // Skips 64 samples at each end, where the filter has input on one side only. Writing k +
        // 64 on the left avoids the unsigned wrap that size() - 64 would give on a short output.
        for (std::size_t k = 64; k + 64 < out.size(); ++k) {
            const double ideal =
                32767 * std::sin(2 * std::numbers::pi * toneHz * double(k) / 16000);
            worst = std::max(worst, std::abs(out[k] - ideal));
        }
        // The 3% limit, about 983, also catches a delay: at 440 Hz a shift of one output sample
        // alone would give an error of about 5,650.
        EXPECT_LT(worst, 32767 * 0.03) << c.name;
        // Split writes give the same output as one write.
        PcmConverter whole(c.input);
        QByteArray wholeOut = whole.convert(input);
        wholeOut += whole.flush();
        EXPECT_EQ(samples(wholeOut), out) << c.name;
    }
}

// Sampled at 16 kHz without a filter, 12 kHz would show up at 16 - 12 = 4 kHz and 20 kHz at 20 -
// 16 = 4 kHz. The limit of 10 out of 32767 asks for about 70 dB of damping, while the 3 kHz tone
// may lose at most 3% of its peak.
TEST(PcmConverter, KeepsTheSpeechBandAndStopsWhatSixteenKilohertzCannotHold) {
    struct Case {
        const char* name;
        QAudioFormat input;
        double hz;
        double minPeak;
        double maxPeak;
    };
    // A tone above 8 kHz would fold back into the speech band; the filter takes it out.
    const Case cases[] = {
        {"3 kHz at 48 kHz", format(48000, 1, QAudioFormat::Float), 3000, 32767 * 0.97, 32767},
        {"3 kHz at 44.1 kHz", format(44100, 2, QAudioFormat::Int16), 3000, 32767 * 0.97, 32767},
        {"12 kHz at 48 kHz", format(48000, 1, QAudioFormat::Float), 12000, 0, 10},
        {"12 kHz at 44.1 kHz", format(44100, 2, QAudioFormat::Int16), 12000, 0, 10},
        {"20 kHz at 48 kHz", format(48000, 2, QAudioFormat::Float), 20000, 0, 10},
    };
    for (const Case& c : cases) {
        PcmConverter converter(c.input);
        const std::vector<int> out = samples(convertInPieces(converter, sine(c.input, c.hz), 997));
        int peak = 0;
        // The filter's edges at the start and the end of the input are left out.
        for (std::size_t k = 64; k + 64 < out.size(); ++k) {
            peak = std::max(peak, std::abs(out[k]));
        }
        EXPECT_GE(peak, c.minPeak) << c.name;
        EXPECT_LE(peak, c.maxPeak) << c.name;
    }
}

// Runs two streams through separate converters, one with the odd values and one with what they
// should be read as, and wants identical output. Infinities count as silence, not as full scale;
// only finite values beyond 1 are clamped, such as 2.0 to 1.0 and -3.0 to -1.0.
TEST(PcmConverter, ReadsNonFiniteFloatsAsSilenceAndClampsTheRest) {
    // Hostile samples among ordinary ones, over a length that is no multiple of four frames.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> hostile;
    std::vector<float> meant;
    for (int i = 0; i < 4801; ++i) {
        const float plain = 0.5f * float(std::sin(i / 7.0));
        const float odd[] = {nan, inf, -inf, 2.0f, -3.0f, plain};
        const float same[] = {0.0f, 0.0f, 0.0f, 1.0f, -1.0f, plain};
        hostile.push_back(odd[i % 6]);
        meant.push_back(same[i % 6]);
    }
    auto bytes = [](const std::vector<float>& values) {
        return QByteArray(reinterpret_cast<const char*>(values.data()),
                          qsizetype(values.size() * sizeof(float)));
    };
    // The same 4801 values are regrouped for each channel count, so the odd ones land on different
    // channels. With two or three channels one value is left over that fills no frame, and with
    // three the 1000-byte pieces split the 12-byte frames.
    for (const int channels : {1, 2, 3}) {
        const QAudioFormat f = format(48000, channels, QAudioFormat::Float);
        PcmConverter fromHostile(f);
        PcmConverter fromMeant(f);
        EXPECT_EQ(samples(convertInPieces(fromHostile, bytes(hostile), 1000)),
                  samples(convertInPieces(fromMeant, bytes(meant), 1000)))
            << channels << " channels";
    }
}

TEST(PcmConverter, APartialFrameWaitsForTheNextWrite) {
    PcmConverter same(PcmConverter::outputFormat());
    EXPECT_TRUE(same.passesThrough());
    // The odd byte c is held back and leads the next write, giving cd. The later e never gets its
    // second byte, so flush() drops it.
    EXPECT_EQ(same.convert(QByteArray("abc")), "ab");
    EXPECT_EQ(same.convert(QByteArray("d")), "cd");
    EXPECT_EQ(same.convert(QByteArray("e")), "");
    EXPECT_EQ(same.flush(), "") << "half a sample is never sent";

    // 8 kHz mono Int16 frames are two bytes: one byte alone gives nothing yet.
    PcmConverter slow(format(8000, 1, QAudioFormat::Int16));
    EXPECT_TRUE(slow.convert(QByteArray(1, '\x10')).isEmpty());
    // Three more bytes complete two frames with the one held back, enough for output even before
    // flush().
    EXPECT_FALSE(slow.convert(QByteArray(3, '\x10')).isEmpty());
}

TEST(AmplitudeMeter, ReportsThePeakOfEachFullWindowInDbfs) {
    // A window of zeros has a peak of 0, and 20 * log10(0) is minus infinity, which compares equal
    // to itself.
    const double silence = -std::numeric_limits<double>::infinity();
    // Builds one full window of zeros with a single sample set; at counts samples, not bytes, and
    // must be below windowSamples.
    auto window = [](qint16 peakSample, int at) {
        QByteArray pcm(AmplitudeMeter::windowSamples * 2, '\0');
        qToLittleEndian(peakSample, pcm.data() + at * 2);
        return pcm;
    };
    AmplitudeMeter meter;
    EXPECT_EQ(meter.add(window(0, 0)), std::vector<double>{silence});
    // Full scale is 32768, so -32768 gives exactly 0 dBFS. Its magnitude doesn't fit in a qint16,
    // and the late position shows that the end of the window is scanned too.
    EXPECT_EQ(meter.add(window(-32768, 1599)), std::vector<double>{0.0});
    const std::vector<double> half = meter.add(window(16384, 7));
    ASSERT_EQ(half.size(), 1u);
    EXPECT_DOUBLE_EQ(half[0], 20 * std::log10(0.5));
    // Windows run across writes and a partial one waits.
    const QByteArray loud = window(1000, 10);
    // The first 1000 bytes hold 500 samples, including the peak at sample 10. The rest is all
    // zeros, so the result of about -30.3 dBFS appears only if the meter remembers that peak
    // between writes.
    EXPECT_TRUE(meter.add(QByteArrayView(loud).first(1000)).empty());
    const std::vector<double> joined = meter.add(QByteArrayView(loud).sliced(1000));
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_DOUBLE_EQ(joined[0], 20 * std::log10(1000.0 / 32768));
    // 100 loud samples don't fill a window, so nothing is reported, however high the level.
    EXPECT_TRUE(meter.add(QByteArray(200, '\x7f')).empty());
}
