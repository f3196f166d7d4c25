/*
 * Translates Qt's application state into AppLifecycleState, for both the polled state and the
 * change signal, through one shared object. The application object must exist before the first
 * call, since the constructor takes it as parent and connects to it.
 */
#include "platform/AppLifecycle.h"

#include <QGuiApplication>

namespace {

AppLifecycleState fromQt(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    // Reached only by a value outside the four cases above.
    return AppLifecycleState::inactive;
}

class QtAppLifecycle final : public AppLifecycle {
public:
    QtAppLifecycle()
        : AppLifecycle(QCoreApplication::instance()) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { emit changed(fromQt(state)); });
    }

    AppLifecycleState state() const override { return fromQt(QGuiApplication::applicationState()); }
};

} // namespace

AppLifecycle& systemAppLifecycle() {
    // Parented to the application, which deletes it.
    static auto* lifecycle = new QtAppLifecycle;
    return *lifecycle;
}
