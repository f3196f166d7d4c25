/*
 * Shows launch artwork over the home widget while the application initialises, then fades it out
 * and removes it. Two paths run side by side: the minimum display time, and initialisation
 * followed by building the home, which reports when it is ready. Both end in finish, which starts
 * the fade once revealed() holds. DiagnosticsStartup is a separate wrapper that starts its task
 * once, after its first show.
 */
#include "settings/StartupScreen.h"

#include "settings/AppLaunchArtwork.h"
#include "ui/IosStyle.h"
#include "ui/Motion.h"

#include <QTimer>

StartupScreen::StartupScreen(Initialize initialize, HomeFactory builder, Clock& clock,
                             TimerSource& timers, QWidget* parent)
    : QWidget(parent)
    , builder_(std::move(builder))
    , clock_(clock)
    , timers_(timers)
    , animate_(motion::animationsEnabled())
    , artwork_(new AppLaunchArtwork(clock, timers, this)) {
    setObjectName(QStringLiteral("startup-screen"));
    layoutChildren();
    minTimer_ = timers_.start(IosStyle::gate::minimumMs, [this] {
        minTimer_.reset();
        minTimeElapsed_ = true;
        finish();
    });
    // The coroutine gets a QPointer because the widget may be destroyed during the wait. It starts
    // at once, so an initialisation that never waits builds the home before this constructor
    // returns; the artwork and the minimum timer must already exist by then.
    runInitialize(QPointer<StartupScreen>(this), std::move(initialize));
}

StartupScreen::~StartupScreen() {
    // Timers fire only while the gate exists.
    minTimer_.reset();
    finishTimer_.reset();
    fadeFrame_.reset();
}

QCoro::Task<> StartupScreen::runInitialize(QPointer<StartupScreen> gate, Initialize initialize) {
    // A failed initialisation still builds the home, on default preferences.
    try {
        if (initialize) {
            co_await initialize();
        }
    } catch (...) {
    }
    if (!gate.isNull()) {
        gate->onInitialized();
    }
}

void StartupScreen::onInitialized() {
    if (initialized_) {
        return;
    }
    initialized_ = true;
    QPointer<StartupScreen> self(this);
    // The callback holds a QPointer too, so a home that reports late does nothing once the gate is
    // gone.
    home_ = builder_ ? builder_([self] {
        if (!self.isNull()) {
            self->onReady();
        }
    })
                     : nullptr;
    if (home_ == nullptr) {
        return;
    }
    home_->setParent(this);
    // Inert until the artwork starts to fade: no pointer or keyboard input reaches it.
    home_->setEnabled(revealed());
    layoutChildren();
    home_->show();
    // A newly added child lies above its older siblings, so the artwork has to be raised over the
    // home again.
    if (!artworkGone()) {
        artwork_->raise();
    }
}

void StartupScreen::onReady() {
    if (homeReady_) {
        return;
    }
    homeReady_ = true;
    finish();
}

void StartupScreen::finish() {
    // Both the timer and the home call this. The first call may come too early, and a later one
    // must not restart a fade that is running or over.
    if (!revealed() || finishTimer_ || artworkGone()) {
        return;
    }
    fadeStartMs_ = clock_.nowMs();
    // This timer, not the last fade frame, removes the artwork. With animations off the opacity
    // drops to 0 at once, but the removal still comes after fadeMs.
    finishTimer_ = timers_.start(IosStyle::gate::fadeMs, [this] {
        finishTimer_.reset();
        removeArtwork();
    });
    if (home_ != nullptr) {
        home_->setEnabled(true);
    }
    // From now on pointer input goes through the artwork to the home.
    artwork_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (animate_) {
        fadeTick();
    } else {
        artwork_->setOpacity(0);
    }
}

void StartupScreen::fadeTick() {
    // Opacity follows the clock, not the number of frames, so a late frame catches up. Halfway
    // through fadeMs t is 0.5 and so is the opacity; past the end it is clamped to 0 and no
    // further frame is started.
    const double t = double(clock_.nowMs() - fadeStartMs_) / IosStyle::gate::fadeMs;
    artwork_->setOpacity(1.0 - std::clamp(t, 0.0, 1.0));
    if (t < 1.0) {
        fadeFrame_ = timers_.start(IosStyle::gate::frameMs, [this] { fadeTick(); });
    }
}

void StartupScreen::removeArtwork() {
    // Stopped first, because another tick would use artwork_ after it is set to null.
    fadeFrame_.reset();
    artwork_->hide();
    artwork_->deleteLater();
    artwork_ = nullptr;
    // A child of the home that already took the focus keeps it.
    if (home_ != nullptr && home_->focusWidget() == nullptr) {
        home_->setFocus();
    }
}

double StartupScreen::artworkOpacity() const {
    return artwork_ != nullptr ? artwork_->opacity() : 0.0;
}

void StartupScreen::resizeEvent(QResizeEvent* event) {
    layoutChildren();
    QWidget::resizeEvent(event);
}

void StartupScreen::layoutChildren() {
    if (home_ != nullptr) {
        home_->setGeometry(rect());
    }
    if (artwork_ != nullptr) {
        artwork_->setGeometry(rect());
    }
}

DiagnosticsStartup::DiagnosticsStartup(QWidget* child,
                                       std::function<QCoro::Task<>()> startDiagnostics,
                                       QWidget* parent)
    : QWidget(parent)
    , child_(child)
    , start_(std::move(startDiagnostics)) {
    child_->setParent(this);
}

void DiagnosticsStartup::resizeEvent(QResizeEvent* event) {
    child_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void DiagnosticsStartup::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again after each hide, and started_ lets only the first one through.
    if (started_ || !start_) {
        return;
    }
    started_ = true;
    // After the first frame: the posted call runs once the pending paint has been handled.
    QTimer::singleShot(0, this, [this] { run(start_); });
}

// The function is taken by value, so the coroutine keeps it alive through the wait. A failure ends
// here and does not disturb the startup.
QCoro::Task<> DiagnosticsStartup::run(std::function<QCoro::Task<>()> start) {
    try {
        co_await start();
    } catch (...) {
    }
}
