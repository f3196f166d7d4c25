// The Qt backend of the embedding interface.
#include "EngineView.h"
#include "Messenger.h"
#include "embed.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

// Holds its own copies of the strings the host passed in, so the host's EmbedProjectProperties may
// go as soon as EmbedProjectCreate returns.
struct EmbedProject {
    std::string assetsPath;
    std::string icuDataPath;
    std::string appLibraryPath;
    std::vector<std::string> arguments;
};

// The argv entries point into the project's argument strings and are not copies, so the project
// has to live at least until the entry point has run. The view is a QPointer because a parent
// widget may delete it first.
struct EmbedEngine {
    MessengerPair messengers;
    std::vector<const char*> argv;
    QPointer<EngineView> view;
};

struct EmbedView {
    QPointer<EngineView> widget;
};

struct EmbedViewController {
    std::unique_ptr<EmbedEngine> engine;
    EmbedView view;
    std::string error;

    // Runs before the members are destroyed, so the application's widgets go while the engine's
    // messengers still exist. If a parent window has already deleted the view, the QPointer is
    // null and the delete does nothing.
    ~EmbedViewController() { delete view.widget.data(); }
};

namespace {

// Qt keeps references to argc and argv for the application's lifetime.
int applicationArgc = 1;
char applicationName[] = "kestrune";
char* applicationArgv[] = {applicationName, nullptr};

// A host that is itself a Qt program keeps its own application object; one is made here only when
// none exists.
void ensureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        // Deliberately never destroyed: as a static it would be destroyed after main returned,
        // when Qt's own globals (the input device list among them) are already gone, and the
        // program would crash on its way out instead of returning exec()'s status.
        new QApplication(applicationArgc, applicationArgv);
    }
}

// With the executable in /opt/app, "data/app.so" becomes "/opt/app/data/app.so". An empty path is
// returned unchanged, since resolving it would yield the folder itself.
std::string resolveAgainstExecutable(const std::string& path) {
    const QString value = QString::fromStdString(path);
    if (value.isEmpty() || QFileInfo(value).isAbsolute()) {
        return path;
    }
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(value).toStdString();
}

} // namespace

extern "C" {

EmbedProjectRef EmbedProjectCreate(const EmbedProjectProperties* properties) {
    if (properties == nullptr) {
        return nullptr;
    }
    auto* project = new EmbedProject;
    project->assetsPath = properties->assets_path ? properties->assets_path : "";
    project->icuDataPath = properties->icu_data_path ? properties->icu_data_path : "";
    project->appLibraryPath = properties->app_library_path ? properties->app_library_path : "";
    for (int i = 0; i < properties->entrypoint_argc; ++i) {
        // Null entries are skipped, so the application can see a smaller argc than the host
        // passed: three entries with one null arrive as two.
        if (properties->entrypoint_argv != nullptr && properties->entrypoint_argv[i] != nullptr) {
            project->arguments.emplace_back(properties->entrypoint_argv[i]);
        }
    }
    return project;
}

void EmbedProjectDestroy(EmbedProjectRef project) {
    delete project;
}

// The caller owns the returned controller and must destroy it even after a failure, when it
// carries just the error text.
EmbedViewControllerRef EmbedViewControllerCreate(int width, int height, EmbedProjectRef project) {
    auto controller = std::make_unique<EmbedViewController>();
    if (project == nullptr) {
        controller->error = "no project description";
        return controller.release();
    }
    // Must come before the paths are resolved and the view is built: applicationDirPath and
    // widgets both need an application object.
    ensureApplication();

    const QString libraryPath =
        QString::fromStdString(resolveAgainstExecutable(project->appLibraryPath));
    QLibrary library(libraryPath);
    // The library stays loaded for the life of the process: its widgets and meta-objects may
    // outlive any one controller.
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load()) {
        controller->error =
            "cannot load " + libraryPath.toStdString() + ": " + library.errorString().toStdString();
        return controller.release();
    }
    auto appMain = reinterpret_cast<EmbedAppMainFunction>(library.resolve(EMBED_APP_MAIN_SYMBOL));
    if (appMain == nullptr) {
        controller->error =
            libraryPath.toStdString() + " has no entry point " + std::string(EMBED_APP_MAIN_SYMBOL);
        return controller.release();
    }

    auto engine = std::make_unique<EmbedEngine>();
    for (const auto& argument : project->arguments) {
        engine->argv.push_back(argument.c_str());
    }
    auto* view = new EngineView;
    // The view gets the host's size before the entry point runs, so the application builds its
    // interface at the final dimensions.
    view->resize(width, height);
    const std::string assetsPath = resolveAgainstExecutable(project->assetsPath);
    // The context and the assets path are locals of this function, so the application must copy
    // what it wants to keep before its entry point returns.
    EmbedAppContext context{sizeof(EmbedAppContext), view,
                            assetsPath.c_str(),      static_cast<int>(engine->argv.size()),
                            engine->argv.data(),     engine->messengers.appEnd(),
                            MessengerPair::api()};
    const int status = appMain(&context);
    if (status != 0) {
        // The view goes first, along with whatever the application had already put into it; the
        // engine and its messengers follow when this function returns.
        delete view;
        controller->error =
            "the application's entry point failed with status " + std::to_string(status);
        return controller.release();
    }
    // The engine and view are attached only after a successful start, which is why a null engine
    // tells the host that starting failed.
    engine->view = view;
    controller->engine = std::move(engine);
    controller->view.widget = view;
    return controller.release();
}

void EmbedViewControllerDestroy(EmbedViewControllerRef controller) {
    delete controller;
}

EmbedEngineRef EmbedViewControllerGetEngine(EmbedViewControllerRef controller) {
    return controller != nullptr ? controller->engine.get() : nullptr;
}

// Also returns null once the widget has been deleted elsewhere, for example by its parent. The
// handle points into the controller and is valid no longer than it.
EmbedViewRef EmbedViewControllerGetView(EmbedViewControllerRef controller) {
    if (controller == nullptr || controller->view.widget.isNull()) {
        return nullptr;
    }
    return &controller->view;
}

// Null means no error. The text belongs to the controller, so copy it before destroying that.
const char* EmbedViewControllerGetError(EmbedViewControllerRef controller) {
    if (controller == nullptr || controller->error.empty()) {
        return nullptr;
    }
    return controller->error.c_str();
}

void* EmbedViewGetNativeHandle(EmbedViewRef view) {
    // The cast to QWidget* comes before the conversion to void*, because the receiver casts the
    // pointer back to exactly that type.
    return view != nullptr ? static_cast<QWidget*>(view->widget.data()) : nullptr;
}

// The view holds one pending callback, so a second request before the frame replaces the first. A
// null callback is ignored and does not cancel a pending one. userData must stay valid until the
// callback has run.
void EmbedEngineSetNextFrameCallback(EmbedEngineRef engine, EmbedCallback callback,
                                     void* userData) {
    if (engine == nullptr || engine->view.isNull() || callback == nullptr) {
        return;
    }
    engine->view->requestNextFrame([callback, userData] { callback(userData); });
}

// Returns the host's end; the application received the opposite one in its context. The engine
// owns both.
EmbedMessengerRef EmbedEngineGetMessenger(EmbedEngineRef engine) {
    return engine != nullptr ? engine->messengers.hostEnd() : nullptr;
}
}
