// Spins the event loop until the condition holds, for tests whose answers come from other threads
// (a store's database thread, the loopback server's threads). Gives up after ten seconds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

template <typename Condition> bool spinUntil(Condition condition) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > 10'000) {
            return false;
        }
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}
