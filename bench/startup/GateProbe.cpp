// Starts the application exactly as kestrune does (the host window around the engine's view,
// app.so from the data folder given as the first argument) and reports the first frame that
// shows the start-up gate's artwork, then the first paint of the home once the artwork is gone.
#include "MainWindow.h"
#include "ProbeReport.h"

#include <QPointer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: GateProbe <build folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string assets = folder + "/data/assets";
    const std::string icu = folder + "/data/icudtl.dat";
    const std::string library = folder + "/data/app.so";
    const EmbedProjectProperties properties{
        sizeof(EmbedProjectProperties), assets.c_str(), icu.c_str(), library.c_str(), 0, nullptr};
    EmbedProjectRef project = EmbedProjectCreate(&properties);
    ViewController controller(EmbedViewControllerCreate(1100, 760, project));
    EmbedProjectDestroy(project);
    if (EmbedViewControllerGetView(controller.get()) == nullptr) {
        const char* reason = EmbedViewControllerGetError(controller.get());
        std::fprintf(stderr, "GateProbe: %s\n", reason != nullptr ? reason : "no view");
        return 1;
    }
    const auto isArtwork = [](const QWidget* widget) {
        return widget->objectName() == QLatin1String("app-launch-artwork");
    };
    ProbeReports reports(3);
    QPointer<QWidget> artwork;
    FirstPaintReporter artworkReporter(reports, "frame_cpu_ms", true, [&](QObject* object) {
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget == nullptr || !widget->isVisible() || !widget->window()->isVisible() ||
            !isArtwork(widget)) {
            return false;
        }
        artwork = widget;
        return true;
    });
    // Any widget of the window painted after the artwork was shown and has gone again.
    FirstPaintReporter homeReporter(reports, "home_cpu_ms", false, [&](QObject* object) {
        auto* widget = qobject_cast<QWidget*>(object);
        return artworkReporter.reported() && (artwork.isNull() || !artwork->isVisible()) &&
               widget != nullptr && widget->isVisible() && widget->window()->isVisible() &&
               !isArtwork(widget);
    });
    qApp->installEventFilter(&artworkReporter);
    qApp->installEventFilter(&homeReporter);
    MainWindow window(std::move(controller));
    return QApplication::exec();
}
