/*
 * Creates the engine with its view and builds the Qt window around them. The controller is made
 * first and moved into the window, which sets up the channels, the menu and the view, then stays
 * hidden until a frame is ready. Teardown runs the other way, because the channels use the
 * engine's messenger.
 */
#include "MainWindow.h"

#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

namespace {
constexpr int initialX = 10;
constexpr int initialY = 10;
constexpr int initialWidth = 1100;
constexpr int initialHeight = 760;
} // namespace

ViewController createViewController(const std::vector<std::string>& arguments) {
    // The pointers borrow the strings' own buffers, so the arguments must stay unchanged while
    // argv is in use.
    std::vector<const char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    const EmbedProjectProperties properties{
        sizeof(EmbedProjectProperties), "data/assets", "data/icudtl.dat", "data/app.so",
        static_cast<int>(argv.size()),  argv.data()};
    EmbedProjectRef project = EmbedProjectCreate(&properties);
    ViewController controller(EmbedViewControllerCreate(initialWidth, initialHeight, project));
    // The project only serves to create the controller and is destroyed even if that failed.
    // Failure is not reported here; main finds it by a null view or engine.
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
    EmbedEngineRef engine = EmbedViewControllerGetEngine(controller_.get());
    channels_ = std::make_unique<HostChannels>(EmbedEngineGetMessenger(engine));
    addFileMenu(*layout);
    EmbedViewRef view = EmbedViewControllerGetView(controller_.get());
    // Adding the view makes it a child of this window, and Qt deletes children in the base
    // destructor, after the controller is gone.
    layout->addWidget(static_cast<QWidget*>(EmbedViewGetNativeHandle(view)));
    // The callback is a plain function pointer, so the window travels as user data and must still
    // exist when the first frame comes.
    EmbedEngineSetNextFrameCallback(
        engine, [](void* window) { static_cast<MainWindow*>(window)->show(); }, this);
}

MainWindow::~MainWindow() {
    // Destroying the channels removes the clipboard handler through the engine's messenger, so it
    // comes before the controller's release.
    channels_.reset();
    controller_.reset();
}

void MainWindow::addFileMenu(QLayout& layout) {
    auto* bar = new QMenuBar(this);
    QMenu* file = bar->addMenu(QStringLiteral("File"));
    // The text after the tab is only shown in the shortcut column: no action has a shortcut, so
    // the keys reach the application's own bindings.
    connect(file->addAction(QStringLiteral("New Conversation\tCtrl+N")), &QAction::triggered, this,
            [this] { channels_->sendMenuCommand("newConversation"); });
    connect(file->addAction(QStringLiteral("Settings...\tCtrl+,")), &QAction::triggered, this,
            [this] { channels_->sendMenuCommand("settings"); });
    // As the layout's menu bar it sits above the content, and the view gets the remaining height.
    layout.setMenuBar(bar);
}
