// The yardstick of the start-up benchmark: a minimal Qt Widgets program that opens one empty
// window. Reports its first frame and its resident memory 500 ms later.
#include "ProbeReport.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(1100, 760);
    ProbeReports reports(2);
    FirstPaintReporter reporter(reports, "frame_cpu_ms", true,
                                [&](QObject* object) { return object == &window; });
    application.installEventFilter(&reporter);
    window.show();
    return QApplication::exec();
}
