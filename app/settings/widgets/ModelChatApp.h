// The root view: carries the palette and the texts, re-applies whichever of them changed
// whenever the preferences, the regional policy or the diagnostics switch notify, and shows the
// page stack whose first page is the start-up gate.
#pragma once

#include "core/Clock.h"
#include "i18n/AppLanguage.h"
#include "i18n/ToolkitTexts.h"
#include "settings/widgets/StartupScreen.h"
#include "ui/IosColors.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class PageStack;

struct RootViewSetup {
    // The palette for the current skin and appearance.
    std::function<IosPalette()> palette;
    // Loads the preferences before the home is built.
    StartupScreen::Initialize initialize;
    // Starts the diagnostics switch after the first frame; empty where there is none.
    std::function<QCoro::Task<>()> startDiagnostics;
    HomeFactory home;
    Clock* clock = nullptr;
    TimerSource* timers = nullptr;
};

class ModelChatApp final : public QWidget {
    Q_OBJECT
public:
    static constexpr int themeTransitionMs = 200;

    explicit ModelChatApp(RootViewSetup setup, QWidget* parent = nullptr);

    PageStack* pages() const { return pages_; }

    // Re-applies palette and texts whenever sender (the preferences) emits signal, each only
    // when it changed.
    template <typename Sender, typename Signal> void listenTo(Sender* sender, Signal signal) {
        connect(sender, signal, this, &ModelChatApp::reapply);
    }
    // Has every view look itself up again whenever sender (the regional policy, the diagnostics
    // switch) emits signal: what they decide can change what a view shows in the same language.
    template <typename Sender, typename Signal> void rebuildOn(Sender* sender, Signal signal) {
        connect(sender, signal, this, &ModelChatApp::rebuild);
    }
    StartupScreen* gate() const { return gate_; }

public slots:
    // The palette when the skin or the appearance resolves to another one, every visible text
    // when the language does; both at once, and nothing when neither changed.
    void reapply();
    // The palette when it changed, and every view's texts and state again.
    void rebuild();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // What the texts on screen were looked up in.
    struct ShownTexts {
        bool tablesLoaded;
        AppLanguage language;
        QLocale locale;
        bool operator==(const ShownTexts&) const = default;
    };

    void refresh(bool everyView);
    // Whether the palette changed (and is now in effect).
    bool reapplyPalette();
    // Whether the language or its locale changed (the window title, the toolkit's own texts
    // and the default locale follow it).
    bool reapplyLanguage();
    // Cross-fades from a picture of the old theme to the new one.
    void fadeFromCurrentLook();

    RootViewSetup setup_;
    std::optional<IosPalette> applied_;
    std::optional<ShownTexts> shownTexts_;
    ToolkitTexts toolkitTexts_;
    StartupScreen* gate_;
    PageStack* pages_;
};
