// The start-up gate: keeps the launch artwork in front of the home until the preferences are
// loaded, at least 900 ms have passed and the home has reported its first load; then fades the
// artwork out over 240 ms (at once when animations are off). The home takes no input until the
// fade starts, and until then assistive technology does not see it.
#pragma once

#include "core/Clock.h"
#include "core/Generation.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

class AppLaunchArtwork;

// Builds the home behind the gate; the home calls onReady once its first load is done.
using HomeFactory = std::function<QWidget*(std::function<void()> onReady)>;

class StartupScreen final : public QWidget {
    Q_OBJECT
public:
    using Initialize = std::function<QCoro::Task<>()>;

    StartupScreen(Initialize initialize, HomeFactory builder, Clock& clock, TimerSource& timers,
                  QWidget* parent = nullptr);
    ~StartupScreen() override;

    bool initialized() const { return initialized_; }
    bool minTimeElapsed() const { return minTimeElapsed_; }
    bool homeReady() const { return homeReady_; }
    bool artworkGone() const { return artwork_ == nullptr; }
    // Both conditions hold: the artwork fades (or has gone) and the home is live.
    bool revealed() const { return homeReady_ && minTimeElapsed_; }

    QWidget* home() const { return home_; }
    AppLaunchArtwork* artwork() const { return artwork_; }
    // The artwork's current opacity (0 once it has gone).
    double artworkOpacity() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Builds the home once the preferences are loaded, or failed to load (which the launch
    // then logs).
    static QCoro::Task<> runInitialize(StartupScreen* gate, Guard guard, Initialize initialize);
    void onInitialized();
    void onReady();
    void finish();
    void fadeTick();
    void removeArtwork();
    void layoutChildren();

    HomeFactory builder_;
    Clock& clock_;
    TimerSource& timers_;
    bool initialized_ = false;
    bool minTimeElapsed_ = false;
    bool homeReady_ = false;
    bool animate_;
    qint64 fadeStartMs_ = 0;
    std::unique_ptr<TimerHandle> minTimer_;
    std::unique_ptr<TimerHandle> finishTimer_;
    std::unique_ptr<TimerHandle> fadeFrame_;
    QWidget* home_ = nullptr;
    AppLaunchArtwork* artwork_ = nullptr;
};

// Wraps the gate; after the first frame it starts the diagnostics switch where the platform
// has one (never on desktop). Failures of that start are ignored.
class DiagnosticsStartup final : public QWidget {
    Q_OBJECT
public:
    DiagnosticsStartup(QWidget* child, std::function<QCoro::Task<>()> startDiagnostics,
                       QWidget* parent = nullptr);

    QWidget* child() const { return child_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* child_;
    std::function<QCoro::Task<>()> start_;
    bool started_ = false;
};
