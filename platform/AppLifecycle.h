// Where the application is in its life: in the foreground and taking input (resumed), shown
// but not taking input (inactive), hidden, paused in the background, or detached from its view.
// The desktop follows the application state that Qt reports; tests install a fake.
#pragma once

#include <QObject>

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

class AppLifecycle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AppLifecycle() override = default;

    virtual AppLifecycleState state() const = 0;

signals:
    void changed(AppLifecycleState state);
};

// The application's own life cycle, over QGuiApplication::applicationStateChanged.
AppLifecycle& systemAppLifecycle();
