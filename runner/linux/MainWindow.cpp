#include "MainWindow.h"

#include <QVBoxLayout>

namespace {
constexpr int initialX = 10;
constexpr int initialY = 10;
constexpr int initialWidth = 1100;
constexpr int initialHeight = 760;
} // namespace

ViewController createViewController(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    const EmbedProjectProperties properties{
        sizeof(EmbedProjectProperties), "data/assets", "data/icudtl.dat", "data/app.so",
        static_cast<int>(argv.size()),  argv.data()};
    EmbedProjectRef project = EmbedProjectCreate(&properties);
    ViewController controller(EmbedViewControllerCreate(initialWidth, initialHeight, project));
    EmbedProjectDestroy(project);
    return controller;
}

MainWindow::MainWindow(ViewController controller)
    : controller_(std::move(controller)) {
    setWindowTitle(QStringLiteral("Tavrine"));
    // Logical pixels: Qt maps them to the screen's DPI.
    setGeometry(initialX, initialY, initialWidth, initialHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    EmbedViewRef view = EmbedViewControllerGetView(controller_.get());
    layout->addWidget(static_cast<QWidget*>(EmbedViewGetNativeHandle(view)));
    EmbedEngineSetNextFrameCallback(
        EmbedViewControllerGetEngine(controller_.get()),
        [](void* window) { static_cast<MainWindow*>(window)->show(); }, this);
}

MainWindow::~MainWindow() {
    controller_.reset();
}
