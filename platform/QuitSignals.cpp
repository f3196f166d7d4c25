#include "platform/QuitSignals.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX

#include "core/Logging.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe's two ends; the handler only writes to the second.
std::array<int, 2> pipeEnds{-1, -1};

extern "C" void onQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a quit request; nothing more to say.
    (void)::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

void drainPipe() {
    std::array<char, 64> bytes{};
    while (::read(pipeEnds[0], bytes.data(), bytes.size()) > 0) {
    }
}

} // namespace

namespace quitSignals {

void install() {
    QCoreApplication* application = QCoreApplication::instance();
    if (pipeEnds[0] >= 0 || application == nullptr) {
        return;
    }
    // pipe2 is not everywhere (macOS): the flags are set one end at a time.
    if (::pipe(pipeEnds.data()) != 0) {
        qCWarning(logUi) << "quit signals: no pipe, errno" << errno;
        pipeEnds = {-1, -1};
        return;
    }
    for (const int end : pipeEnds) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    auto* notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, application, [] {
        drainPipe();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace quitSignals

#else

namespace quitSignals {

void install() {}

} // namespace quitSignals

#endif
