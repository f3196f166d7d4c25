/*
 * Shows the watch settings as three sections and keeps them in step with a controller. Taps and
 * the switch call the controller, its changed signal leads to rebuild, and rebuild makes new
 * widgets from the controller's current values. Nothing is updated in place, so shown_ describes
 * the latest build alone and is cleared before each one. Handlers capture the controller's pointer
 * rather than a row, because the row that was tapped may be replaced while its work still runs.
 */
#include "watch/widgets/WatchSettingsScreen.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"
#include "watch/WatchSettingsScreenState.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

constexpr int watchSpinnerSize = 20;

} // namespace

// The host is made first because the controller takes a reference to it; this follows the order of
// the fields in the class, not of this list. The factory receives a page whose own constructor
// body has not run yet, so it can rely on the QWidget part only.
WatchSettingsScreen::WatchSettingsScreen(WatchPageParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<WatchSettingsScreenState>(WatchSettingsPorts{
          parts.store, *host_, parts.messenger, parts.lifecycle, parts.modelClients})) {
    setObjectName(QStringLiteral("watch-settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    frame_ = new SettingsPageFrame(QStringLiteral("i18n.watch"),
                                   [state = state_.get()] { state->back(); });
    layout->addWidget(frame_);
    content_ = frame_->addSlot();
    // Connected before start(), so that a change reported while starting already reaches rebuild.
    // The first rebuild also precedes start() and shows the controller's initial values.
    connect(state_.get(), &WatchSettingsScreenState::changed, this, &WatchSettingsScreen::rebuild);
    rebuild();
    state_->start();
}

// The controller goes before the host it uses.
WatchSettingsScreen::~WatchSettingsScreen() {
    // Reverse field order would give the same sequence for these two. The explicit reset also ends
    // the controller while the child widgets still exist, since QWidget's destructor deletes those
    // later.
    state_.reset();
}

void WatchSettingsScreen::changeEvent(QEvent* event) {
    // The status and the model summary are fetched from the controller as strings when a row is
    // built, so a new language needs new rows.
    if (event->type() == QEvent::LanguageChange) {
        rebuild();
    }
    QWidget::changeEvent(event);
}

void WatchSettingsScreen::rebuild() {
    // The builders fill this only in part: the spinner is set only during a check, and install
    // rows are appended. Without the reset, two missing watches would leave four entries after a
    // second build, two of them from the former column.
    shown_ = {};
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildCompanion());
    layout->addWidget(buildChat());
    layout->addWidget(buildVoice());
    replaceContent(content_, column);
}

IosSection* WatchSettingsScreen::buildCompanion() {
    WatchSettingsScreenState* state = state_.get();
    shown_.companion = new IosSection(
        {}, state->isApple() ? QStringLiteral("i18n.install_tavrine_for_apple")
                             : QStringLiteral("i18n.after_bluetooth_pairing_finish_connecting"));
    // Outside a check the pointer stays null from the reset in rebuild, and the row is built
    // without a trailing widget.
    if (state->checking()) {
        shown_.spinner = new IosActivityIndicator(watchSpinnerSize);
    }
    // The status is a sentence, so it stands below the title rather than cut beside it.
    shown_.status = new IosRow({.title = QStringLiteral("i18n.watch_companion_app"),
                                .subtitle = state->watchStatus(),
                                .leading = settingsRowIcon(KitIcons::Glyph::phone),
                                .trailing = shown_.spinner,
                                .onTap = [state] {
                                    launch(logWatch, "checking the watches",
                                           [state] { return state->checkWatches(); });
                                }});
    shown_.companion->addChild(shown_.status);
    if (!state->isApple()) {
        for (const MissingWatch& watch : state->missing()) {
            // The id is copied into the handler because watch refers to an element of the
            // controller's list, which may have changed by the time of the tap.
            auto* row = new IosRow({.title = QStringLiteral("i18n.install_on_watch"),
                                    .leading = settingsRowIcon(KitIcons::Glyph::download),
                                    .trailing = rowValue(watch.name),
                                    .onTap = [state, id = watch.id] {
                                        launch(logWatch, "opening the watch store",
                                               [state, id] { return state->openWatchStore(id); });
                                    }});
            // One running installation disables the rows of all missing watches; the next rebuild
            // reads the flag again.
            row->setEnabled(!state->installing());
            shown_.installs.append(row);
            shown_.companion->addChild(row);
        }
    }
    return shown_.companion;
}

IosSection* WatchSettingsScreen::buildChat() {
    WatchSettingsScreenState* state = state_.get();
    shown_.chat =
        new IosSection({}, state->isApple() ? QStringLiteral("i18n.apple_watch_requests_voice")
                                            : QStringLiteral("i18n.use_the_phone_network_first"));
    shown_.model = new IosRow({.title = QStringLiteral("i18n.watch_model"),
                               .trailing = rowValue(state->modelSummary()),
                               .onTap =
                                   [state] {
                                       launch(logWatch, "choosing the watch model",
                                              [state] { return state->chooseModel(); });
                                   },
                               .chevron = true});
    // The initial value goes in through the constructor, before the connection exists, so building
    // the page does not write the setting back.
    shown_.speak = new IosSwitch(state->speakReplies());
    connect(shown_.speak, &IosSwitch::toggled, this, [state](bool on) {
        launch(logWatch, "switching spoken watch replies",
               [state, on] { return state->setSpeakReplies(on); });
    });
    shown_.chat->addChild(shown_.model);
    shown_.chat->addChild(new IosRow(
        {.title = QStringLiteral("i18n.speak_replies_on_watch"), .trailing = shown_.speak}));
    return shown_.chat;
}

IosSection* WatchSettingsScreen::buildVoice() {
    WatchSettingsScreenState* state = state_.get();
    shown_.voice = new IosSection({}, state->isApple()
                                          ? QStringLiteral("i18n.apple_watch_system_voice_hint")
                                          : QStringLiteral("i18n.voice_transcription_setup_hint"));
    shown_.voiceServices =
        new IosRow({.title = QStringLiteral("i18n.voice_services"),
                    .leading = settingsRowIcon(KitIcons::Glyph::waveform),
                    .onTap =
                        [state] {
                            launch(logWatch, "opening the speech services",
                                   [state] { return state->openVoiceServices(); });
                        },
                    .chevron = true});
    shown_.voice->addChild(shown_.voiceServices);
    return shown_.voice;
}

AppPageRoute<std::monostate> watchSettingsRoute(WatchPageParts parts) {
    // Each call makes a new page from the captured copy of the parts. The copy still holds
    // references, so the store, messenger and lifecycle must outlive the route.
    return appPageRoute<std::monostate>([parts] { return new WatchSettingsScreen(parts); });
}
