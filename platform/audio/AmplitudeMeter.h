// The input level of a recording: the peak of each 100 ms of 16-bit mono PCM at 16,000 Hz, in
// dBFS (20·log10(peak / 32,768)); a silent window is -infinity. Windows count from the first
// sample; a partial window at the end is not reported.
#pragma once

#include <QByteArrayView>

#include <vector>

class AmplitudeMeter final {
public:
    static constexpr int windowSamples = 1600;

    // The levels of the windows that these samples complete; bytes hold whole samples.
    std::vector<double> add(QByteArrayView pcm);

    static double dbfs(int peak);

private:
    int peak_ = 0;
    int samples_ = 0;
};
