/*
 * Builds a page of tappable rows that are created afresh on each change instead of being updated
 * in place. The constructor sets up the host, the controller that uses it, and a frame with one
 * empty slot; rebuild then fills that slot from the controller's current values. A tap runs the
 * other way: the row's callback launches a coroutine of the controller. Changes in the controller,
 * the preferences or the interface language all end in the same rebuild.
 */
#include "settings/widgets/GeneralSettingsScreen.h"

#include "core/AppPreferences.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "settings/GeneralSettingsScreenState.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/IosKit.h"
#include "ui/KitIcons.h"

#include <QEvent>
#include <QVBoxLayout>

// The host is made from this widget and has to exist before the controller, which takes a
// reference to it; the member order in the header ensures that.
GeneralSettingsScreen::GeneralSettingsScreen(HubPageParts parts, std::function<bool()> canClearData,
                                             QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<GeneralSettingsScreenState>(parts.preferences, *host_,
                                                          std::move(canClearData))) {
    setObjectName(QStringLiteral("general-settings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    frame_ = new SettingsPageFrame(
        QStringLiteral("i18n.general"), [this] { state_->back(); }, {}, this);
    outer->addWidget(frame_);
    slot_ = frame_->addSlot();
    // The signals connected below only bring later changes, so the first content is built by hand.
    rebuild();
    connect(state_.get(), &GeneralSettingsScreenState::changed, this,
            &GeneralSettingsScreen::rebuild);
    connect(&parts.preferences, &AppPreferences::changed, this, &GeneralSettingsScreen::rebuild);
}

// The controller goes before the host it uses.
GeneralSettingsScreen::~GeneralSettingsScreen() {
    state_.reset();
}

void GeneralSettingsScreen::changeEvent(QEvent* event) {
    // The language row's detail for "follow system" is a looked-up text.
    if (event->type() == QEvent::LanguageChange) {
        rebuild();
    }
    QWidget::changeEvent(event);
}

// Creates new rows and overwrites the row pointers, so a pointer taken from an accessor before a
// rebuild no longer names the row on show.
void GeneralSettingsScreen::rebuild() {
    GeneralSettingsScreenState* state = state_.get();
    // Turns a controller method into a tap callback. The inner lambda copies the state pointer,
    // the name and the method pointer, because run is gone by the time a tap arrives. For the
    // language row, a tap calls state->chooseLanguage() inside launch, under the name "choosing
    // the language".
    const auto run = [state](const char* operation,
                             QCoro::Task<> (GeneralSettingsScreenState::*action)()) {
        return [state, operation, action] {
            launch(logSettings, operation, [state, action] { return (state->*action)(); });
        };
    };
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* privacy = new IosSection;
    privacyRow_ = new IosRow(
        {.title = QStringLiteral("i18n.data_privacy"),
         .leading = settingsRowIcon(KitIcons::Glyph::lockShield),
         .onTap = run("opening the privacy page", &GeneralSettingsScreenState::openPrivacy),
         .chevron = true});
    privacy->addChild(privacyRow_);
    column->addWidget(privacy);

    auto* choices = new IosSection;
    // The trailing value is read once, here; a new language detail appears only through another
    // rebuild.
    languageRow_ = new IosRow(
        {.title = QStringLiteral("i18n.language"),
         .leading = settingsRowIcon(KitIcons::Glyph::globe),
         .trailing = rowValue(state->languageDetail()),
         .onTap = run("choosing the language", &GeneralSettingsScreenState::chooseLanguage),
         .chevron = true});
    appearanceRow_ = new IosRow(
        {.title = QStringLiteral("i18n.appearance_skin"),
         .leading = settingsRowIcon(KitIcons::Glyph::paintbrush),
         .trailing = rowValue(state->appearanceLabel()),
         .onTap = run("opening the appearance page", &GeneralSettingsScreenState::openAppearance),
         .chevron = true});
    aboutRow_ =
        new IosRow({.title = QStringLiteral("i18n.about"),
                    .leading = settingsRowIcon(KitIcons::Glyph::info),
                    .onTap = run("opening the about page", &GeneralSettingsScreenState::openAbout),
                    .chevron = true});
    choices->addChild(languageRow_);
    choices->addChild(appearanceRow_);
    choices->addChild(aboutRow_);
    column->addWidget(choices);
    // The swap comes last, so the slot receives a finished column.
    replaceContent(slot_, content);
}

// The copied parts still hold references, so the preferences and the other services must outlive
// the route and its page.
AppPageRoute<std::monostate> generalSettingsRoute(HubPageParts parts,
                                                  std::function<bool()> canClearData) {
    return appPageRoute<std::monostate>(
        [parts, canClearData] { return new GeneralSettingsScreen(parts, canClearData); });
}
