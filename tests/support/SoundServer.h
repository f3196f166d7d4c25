// The private sound server of the test command (scripts/with-sound.sh): a microphone fed through
// a FIFO and a silent speaker. Tests that need sound skip without it, and feed the microphone
// with MicrophoneFeed.
#pragma once

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace testsupport {

inline constexpr char noSoundServer[] =
    "no test microphone: run the tests through scripts/with-sound.sh";

inline QString testMicrophone() {
    return qEnvironmentVariable("TAVRINE_TEST_MICROPHONE");
}

inline bool haveSoundServer() {
    return !testMicrophone().isEmpty();
}

// Writes PCM (16-bit mono at 16,000 Hz) into the microphone from a thread of its own, at once or
// in 20 ms pieces at the pace of real time. Writes do not block, so a feed that nobody reads any
// more ends when the feed goes away.
class MicrophoneFeed final {
public:
    MicrophoneFeed(QByteArray pcm, bool realTime)
        : thread_([this, pcm = std::move(pcm), realTime] { write(pcm, realTime); }) {}
    ~MicrophoneFeed() {
        abandoned_ = true;
        thread_.join();
    }
    MicrophoneFeed(const MicrophoneFeed&) = delete;
    MicrophoneFeed& operator=(const MicrophoneFeed&) = delete;

    bool finished() const { return finished_; }
    bool failed() const { return failed_; }

private:
    void write(const QByteArray& pcm, bool realTime) {
        const int fifo = ::open(testMicrophone().toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        if (fifo < 0) {
            failed_ = true;
            finished_ = true;
            return;
        }
        constexpr qsizetype piece = 640; // 20 ms
        const auto start = std::chrono::steady_clock::now();
        qsizetype at = 0;
        while (at < pcm.size() && !abandoned_) {
            const qsizetype length = std::min(piece, pcm.size() - at);
            const ssize_t written = ::write(fifo, pcm.constData() + at, std::size_t(length));
            if (written < 0 && errno != EAGAIN && errno != EINTR) {
                failed_ = true;
                break;
            }
            if (written <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            at += written;
            if (realTime) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(at / 32));
            }
        }
        ::close(fifo);
        finished_ = true;
    }

    std::atomic<bool> finished_ = false;
    std::atomic<bool> failed_ = false;
    std::atomic<bool> abandoned_ = false;
    std::thread thread_;
};

} // namespace testsupport
