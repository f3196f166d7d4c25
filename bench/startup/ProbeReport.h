// Shared by the start-up probes: report on stdout the first paint of a chosen widget, with the
// processor time the whole process has used until then, and the resident memory 500 ms after
// the first one; the probe quits once every report it waits for is out.
#pragma once

#include "../support/ProcessCpu.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>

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

// Counts the reports still to come and quits after the last.
class ProbeReports final {
public:
    explicit ProbeReports(int expected)
        : left_(expected) {}
    void print(const char* name, double value) {
        std::printf("%s=%.1f\n", name, value);
        std::fflush(stdout);
        if (--left_ == 0) {
            QCoreApplication::exit(0);
        }
    }

private:
    int left_;
};

// Reports, once, the first paint of a widget that `matches` picks: "<name>=<process CPU ms>"
// after the paint has been handled and flushed, and with `memory` also "rss_kb=<n>" 500 ms later.
class FirstPaintReporter final : public QObject {
public:
    FirstPaintReporter(ProbeReports& reports, const char* name, bool memory,
                       std::function<bool(QObject*)> matches)
        : reports_(reports)
        , name_(name)
        , memory_(memory)
        , matches_(std::move(matches)) {}

    bool reported() const { return reported_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!reported_ && event->type() == QEvent::Paint && matches_(watched)) {
            reported_ = true;
            QTimer::singleShot(0, [this] { reports_.print(name_.c_str(), processCpuMs()); });
            if (memory_) {
                QTimer::singleShot(
                    500, [this] { reports_.print("rss_kb", double(residentKilobytes())); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ProbeReports& reports_;
    std::string name_;
    bool memory_;
    std::function<bool(QObject*)> matches_;
    bool reported_ = false;
};
