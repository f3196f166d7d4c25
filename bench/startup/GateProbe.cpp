// Starts the application exactly as kestrune does (the host window around the engine's view,
// app.so from the data folder given as the first argument) and reports the first frame that
// shows the start-up gate's artwork.
#include "MainWindow.h"
#include "ProbeReport.h"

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
    FirstPaintReporter reporter([](QObject* object) {
        auto* widget = qobject_cast<QWidget*>(object);
        return widget != nullptr && widget->isVisible() && widget->window()->isVisible() &&
               widget->objectName() == QLatin1String("app-launch-artwork");
    });
    qApp->installEventFilter(&reporter);
    MainWindow window(std::move(controller));
    return QApplication::exec();
}
