/*
 * Folds samples into fixed windows, carrying peak and count between calls, so chunk borders do not
 * affect the levels.
 */
#include "platform/audio/AmplitudeMeter.h"

#include <QtEndian>

#include <cmath>
#include <cstdlib>
#include <limits>

std::vector<double> AmplitudeMeter::add(QByteArrayView pcm) {
    std::vector<double> levels;
    for (qsizetype at = 0; at + 1 < pcm.size(); at += 2) {
        const int sample = qFromLittleEndian<qint16>(pcm.data() + at);
        // As an int, -32768 has the magnitude 32768, which gives 0 dBFS.
        peak_ = std::max(peak_, std::abs(sample));
        if (++samples_ == windowSamples) {
            levels.push_back(dbfs(peak_));
            peak_ = 0;
            samples_ = 0;
        }
    }
    return levels;
}

double AmplitudeMeter::dbfs(int peak) {
    if (peak <= 0) {
        return -std::numeric_limits<double>::infinity();
    }
    // A peak of 16384 gives about -6.02.
    return 20.0 * std::log10(double(peak) / 32768.0);
}
