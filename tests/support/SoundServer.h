// The private sound server of the test command (scripts/with-sound.sh): a microphone fed through
// a FIFO and a silent speaker. Tests that need sound skip without it, feed the microphone with
// MicrophoneFeed and unplug it with MicrophoneSocket.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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
        // A microphone unplugged under the feed leaves the FIFO without a reader: the write then
        // fails instead of raising SIGPIPE, which would end the whole test program.
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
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

// Where the microphone is plugged into the sound server. unplug() takes it away, as when a
// headset is pulled out; the socket plugs it back in (with the same arguments, again the default
// input) when it goes away, so the tests after it find the server as the script left it. A feed
// of the unplugged microphone fails.
class MicrophoneSocket final {
public:
    MicrophoneSocket() = default;
    ~MicrophoneSocket() {
        if (!arguments_.isEmpty()) {
            pactl(
                {QStringLiteral("load-module"), QStringLiteral("module-pipe-source"), arguments_});
            pactl({QStringLiteral("set-default-source"), QStringLiteral("tavrine_microphone")});
        }
    }
    MicrophoneSocket(const MicrophoneSocket&) = delete;
    MicrophoneSocket& operator=(const MicrophoneSocket&) = delete;

    bool unplug() {
        bool listed = false;
        const QString modules = pactl(
            {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}, &listed);
        for (const QString& line : modules.split(u'\n')) {
            const QStringList fields = line.split(u'\t');
            if (listed && fields.size() >= 3 && fields[1] == QStringLiteral("module-pipe-source") &&
                fields[2].contains(QStringLiteral("source_name=tavrine_microphone"))) {
                bool unloaded = false;
                pactl({QStringLiteral("unload-module"), fields[0]}, &unloaded);
                if (unloaded) {
                    arguments_ = fields[2];
                }
                return unloaded;
            }
        }
        return false;
    }

private:
    static QString pactl(const QStringList& arguments, bool* ok = nullptr) {
        QProcess process;
        process.start(QStringLiteral("pactl"), arguments);
        const bool finished = process.waitForFinished(10'000);
        if (ok) {
            *ok =
                finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // The module's arguments once it is unplugged.
    QString arguments_;
};

} // namespace testsupport
