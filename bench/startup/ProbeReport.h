// Shared by the start-up probes: report the first paint of a chosen widget on stdout, then
// the resident memory a moment later, then quit.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <functional>

inline long residentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

class FirstPaintReporter final : public QObject {
public:
    explicit FirstPaintReporter(std::function<bool(QObject*)> matches)
        : matches_(std::move(matches)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!reported_ && event->type() == QEvent::Paint && matches_(watched)) {
            reported_ = true;
            // After this paint has been handled and flushed.
            QTimer::singleShot(0, [] {
                std::printf("frame\n");
                std::fflush(stdout);
            });
            QTimer::singleShot(500, [] {
                std::printf("rss_kb=%ld\n", residentKilobytes());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(QObject*)> matches_;
    bool reported_ = false;
};
