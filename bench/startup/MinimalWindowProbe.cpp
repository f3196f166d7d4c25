// The yardstick of the start-up benchmark: a minimal Qt Widgets program that opens one empty
// window. Prints "frame" when its first frame is painted and "rss_kb=<n>" 500 ms later.
#include "ProbeReport.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(1100, 760);
    FirstPaintReporter reporter([&](QObject* object) { return object == &window; });
    application.installEventFilter(&reporter);
    window.show();
    return QApplication::exec();
}
