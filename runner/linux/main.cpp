// The Linux host: opens the main window around the engine's view and runs the event loop.
#include "MainWindow.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    ViewController controller = createViewController(arguments);
    if (EmbedViewControllerGetView(controller.get()) == nullptr ||
        EmbedViewControllerGetEngine(controller.get()) == nullptr) {
        const char* reason = EmbedViewControllerGetError(controller.get());
        std::fprintf(stderr, "kestrune: could not create the view: %s\n",
                     reason != nullptr ? reason : "unknown reason");
        return 1;
    }
    MainWindow window(std::move(controller));
    return QApplication::exec();
}
