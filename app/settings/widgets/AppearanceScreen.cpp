/*
 * Shows the current mode and accent skin as two rows and lets a tap choose another. A tap launches
 * the matching action of the state; the rows are not changed there. They are built anew by
 * rebuild() when the state or the preferences emit changed(), so the labels are read from the
 * state again each time.
 */
#include "settings/widgets/AppearanceScreen.h"

#include "core/AppPreferences.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "settings/AppearanceScreenState.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/IosKit.h"
#include "ui/KitIcons.h"

#include <QVBoxLayout>

AppearanceScreen::AppearanceScreen(HubPageParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<AppearanceScreenState>(parts.preferences, *host_)) {
    setObjectName(QStringLiteral("appearance-settings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    frame_ = new SettingsPageFrame(
        QStringLiteral("i18n.appearance_skin"), [this] { state_->back(); }, {}, this);
    outer->addWidget(frame_);
    slot_ = frame_->addSlot();
    // The first build is done by hand, since neither signal has to fire for the page to have rows.
    rebuild();
    connect(state_.get(), &AppearanceScreenState::changed, this, &AppearanceScreen::rebuild);
    // The preferences are watched as well as the state, so a change made elsewhere also reaches an
    // open page.
    connect(&parts.preferences, &AppPreferences::changed, this, &AppearanceScreen::rebuild);
}

// The controller goes before the host it uses.
AppearanceScreen::~AppearanceScreen() {
    state_.reset();
}

void AppearanceScreen::rebuild() {
    AppearanceScreenState* state = state_.get();
    // Turns an operation name and a member function into a tap handler. The handler holds copies
    // of the state pointer, the name and the member pointer, so it stays usable after rebuild()
    // has returned.
    const auto run = [state](const char* operation,
                             QCoro::Task<> (AppearanceScreenState::*action)()) {
        return [state, operation, action] {
            launch(logSettings, operation, [state, action] { return (state->*action)(); });
        };
    };
    auto* section = new IosSection;
    modeRow_ = new IosRow({.title = QStringLiteral("i18n.mode"),
                           .leading = settingsRowIcon(KitIcons::Glyph::moonStars),
                           .trailing = rowValue(state->modeLabel()),
                           .onTap = run("choosing the mode", &AppearanceScreenState::chooseMode),
                           .chevron = true});
    skinRow_ = new IosRow({.title = QStringLiteral("i18n.accent_color"),
                           .leading = settingsRowIcon(KitIcons::Glyph::paintbrush),
                           .trailing = rowValue(state->skinLabel()),
                           .onTap = run("choosing the skin", &AppearanceScreenState::chooseSkin),
                           .chevron = true});
    section->addChild(modeRow_);
    section->addChild(skinRow_);
    // The new section takes the old one's place in the slot, and modeRow_ and skinRow_ already
    // point into it.
    replaceContent(slot_, section);
}

AppPageRoute<std::monostate> appearanceRoute(HubPageParts parts) {
    return appPageRoute<std::monostate>([parts] { return new AppearanceScreen(parts); });
}
