#include "settings/widgets/StartupScreen.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "settings/widgets/AppLaunchArtwork.h"
#include "ui/IosStyle.h"
#include "ui/Motion.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>

namespace {

// The gate as assistive technology sees it: while the home is inert it is left out of the
// gate's children, so a screen reader cannot reach controls that take no input yet; the
// artwork stays listed.
class StartupScreenAccessible final : public QAccessibleWidget {
public:
    explicit StartupScreenAccessible(StartupScreen* gate)
        : QAccessibleWidget(gate) {}

    // Answers only for the gate, so Qt's own factories serve every other object. Qt's
    // accessibility cache owns the interface.
    static QAccessibleInterface* create(const QString&, QObject* object) {
        auto* gate = qobject_cast<StartupScreen*>(object);
        return gate != nullptr ? new StartupScreenAccessible(gate) : nullptr;
    }

    int childCount() const override {
        return QAccessibleWidget::childCount() - (inertHomeIndex() >= 0 ? 1 : 0);
    }

    QAccessibleInterface* child(int index) const override {
        const int skipped = inertHomeIndex();
        return QAccessibleWidget::child(skipped >= 0 && index >= skipped ? index + 1 : index);
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const int index = QAccessibleWidget::indexOfChild(child);
        const int skipped = inertHomeIndex();
        if (skipped < 0 || index < skipped) {
            return index;
        }
        return index == skipped ? -1 : index - 1;
    }

private:
    // Where Qt lists the home among the gate's children while it is inert; -1 otherwise.
    int inertHomeIndex() const {
        const auto* gate = qobject_cast<const StartupScreen*>(object());
        if (gate == nullptr || gate->home() == nullptr || gate->revealed()) {
            return -1;
        }
        return QAccessibleWidget::indexOfChild(QAccessible::queryAccessibleInterface(gate->home()));
    }
};

} // namespace

StartupScreen::StartupScreen(Initialize initialize, HomeFactory builder, Clock& clock,
                             TimerSource& timers, QWidget* parent)
    : QWidget(parent)
    , builder_(std::move(builder))
    , clock_(clock)
    , timers_(timers)
    , animate_(motion::animationsEnabled()) {
    // Before the first child, so nothing asks for the gate's interface ahead of the factory.
    // Qt ignores a repeat, and a later application object gets the factory back.
    QAccessible::installFactory(&StartupScreenAccessible::create);
    artwork_ = new AppLaunchArtwork(clock, timers, this);
    setObjectName(QStringLiteral("startup-screen"));
    layoutChildren();
    minTimer_ = timers_.start(IosStyle::gate::minimumMs, [this] {
        minTimer_.reset();
        minTimeElapsed_ = true;
        finish();
    });
    auto run = [this, guard = Guard(this), initialize = std::move(initialize)] {
        return runInitialize(this, guard, initialize);
    };
    launch(logSettings, "preferences load", std::move(run));
}

StartupScreen::~StartupScreen() {
    // Timers fire only while the gate exists.
    minTimer_.reset();
    finishTimer_.reset();
    fadeFrame_.reset();
}

QCoro::Task<> StartupScreen::runInitialize(StartupScreen* gate, Guard guard,
                                           Initialize initialize) {
    // A failed initialisation still builds the home, on default preferences.
    std::exception_ptr failure;
    try {
        if (initialize) {
            co_await initialize();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard) {
        gate->onInitialized();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void StartupScreen::onInitialized() {
    if (initialized_) {
        return;
    }
    initialized_ = true;
    home_ = builder_ ? builder_([this, guard = Guard(this)] {
        if (guard) {
            onReady();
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
    if (!revealed() || finishTimer_ || artworkGone()) {
        return;
    }
    fadeStartMs_ = clock_.nowMs();
    finishTimer_ = timers_.start(IosStyle::gate::fadeMs, [this] {
        finishTimer_.reset();
        removeArtwork();
    });
    if (home_ != nullptr) {
        home_->setEnabled(true);
        // The home joins the gate's accessible children: assistive technology reads them again.
        QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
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
    const double t = double(clock_.nowMs() - fadeStartMs_) / IosStyle::gate::fadeMs;
    artwork_->setOpacity(1.0 - std::clamp(t, 0.0, 1.0));
    if (t < 1.0) {
        fadeFrame_ = timers_.start(IosStyle::gate::frameMs, [this] { fadeTick(); });
    }
}

void StartupScreen::removeArtwork() {
    fadeFrame_.reset();
    artwork_->hide();
    artwork_->deleteLater();
    artwork_ = nullptr;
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
    if (started_ || !start_) {
        return;
    }
    started_ = true;
    // After the first frame: the posted call runs once the pending paint has been handled.
    QTimer::singleShot(0, this, [this] { launch(logSettings, "diagnostics start", start_); });
}
