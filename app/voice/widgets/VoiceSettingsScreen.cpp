/*
 * Builds the speech services page from its controller's current values and replaces the whole
 * content on a change. Row taps and the switch alter no widget themselves: they launch a task on
 * the controller, and its changed signal, like that of the preferences, leads to rebuild(). The
 * frame and its slot stay for the life of the page, while the widgets recorded in shown_ last only
 * until the next rebuild. Whoever holds one of them has to fetch it again after a change.
 */
#include "voice/widgets/VoiceSettingsScreen.h"

#include "core/AppPreferences.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/Platform.h"
#include "i18n/I18n.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"
#include "voice/VoiceSettingsScreenState.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {

// Makes the text at the end of a service's row: the protocol name, a dot, then where the key comes
// from. Only textProviderId decides the second half, so a service without one reads as having a
// separate key even if none has been entered.
QString voiceServiceValue(const VoiceProviderConfig& service) {
    return voiceProtocol::name(service.protocol) + QStringLiteral(" · ") +
           T(service.textProviderId ? QStringLiteral("i18n.reuse_text_provider")
                                    : QStringLiteral("i18n.separate_key"));
}

} // namespace

// The controller is built from *host_, so host_ has to exist first. Members are initialised in the
// order the header declares them, so host_ must stay declared above state_.
VoiceSettingsScreen::VoiceSettingsScreen(VoicePageParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<VoiceSettingsScreenState>(
          VoiceSettingsPorts{parts.store, *host_, parts.preferences})) {
    setObjectName(QStringLiteral("voice-settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The callback holds the bare controller pointer and is valid only while state_ lives.
    frame_ = new SettingsPageFrame(QStringLiteral("i18n.voice_services"),
                                   [state = state_.get()] { state->back(); });
    layout->addWidget(frame_);
    content_ = frame_->addSlot();
    connect(state_.get(), &VoiceSettingsScreenState::changed, this, &VoiceSettingsScreen::rebuild);
    connect(&parts.preferences, &AppPreferences::changed, this, &VoiceSettingsScreen::rebuild);
    // The first build comes before the load is launched, so the row accessors are not null once
    // the constructor returns.
    rebuild();
    VoiceSettingsScreenState* state = state_.get();
    launch(logSettings, "reading the speech services", [state] { return state->load(); });
}

// The controller goes before the host it uses.
VoiceSettingsScreen::~VoiceSettingsScreen() {
    state_.reset();
}

// Values such as the key source are looked up with T() while a row is built and stay finished
// text, so a new language needs new rows.
void VoiceSettingsScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        rebuild();
    }
    QWidget::changeEvent(event);
}

void VoiceSettingsScreen::rebuild() {
    // Cleared first because buildServices() appends to the list. With two services, a second build
    // would otherwise leave four entries, two of them for replaced rows.
    shown_ = {};
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildChoices());
    layout->addWidget(buildServices());
    // The new column is complete before it takes the slot, so the page is not shown half built.
    replaceContent(content_, column);
}

IosSection* VoiceSettingsScreen::buildChoices() {
    VoiceSettingsScreenState* state = state_.get();
    const QString footer = platform::isDesktopApp()
                               ? QStringLiteral("i18n.hold_to_record_slide_left")
                               : QStringLiteral("i18n.hold_to_record_on_phone");
    shown_.choices = new IosSection({}, footer);
    // One maker serves both rows: true chooses the transcription service, false the speaking one.
    // The inner function copies the flag and the pointer, because it is called long after this
    // method has returned.
    const auto chooser = [state](bool transcription) {
        return [state, transcription] {
            launch(logSettings, "choosing a speech service",
                   [state, transcription] { return state->choose(transcription); });
        };
    };
    shown_.asr = new IosRow({.title = QStringLiteral("i18n.transcription_service"),
                             .leading = settingsRowIcon(KitIcons::Glyph::microphone),
                             .trailing = rowValue(state_->name(state_->asrId())),
                             .onTap = chooser(true),
                             .chevron = true});
    shown_.tts = new IosRow({.title = QStringLiteral("i18n.speech_service"),
                             .leading = settingsRowIcon(KitIcons::Glyph::speaker),
                             .trailing = rowValue(state_->name(state_->ttsId())),
                             .onTap = chooser(false),
                             .chevron = true});
    // The switch gets its value in the constructor, before toggled is connected, so building the
    // page cannot write the setting back. In the other order a rebuild could save and so cause the
    // next rebuild.
    shown_.readAloud = new IosSwitch(state_->autoReadReplies());
    connect(shown_.readAloud, &IosSwitch::toggled, this, [state](bool on) {
        launch(logSettings, "switching automatic read-aloud",
               [state, on] { return state->setAutoReadReplies(on); });
    });
    shown_.choices->addChild(shown_.asr);
    shown_.choices->addChild(shown_.tts);
    shown_.choices->addChild(
        new IosRow({.title = QStringLiteral("i18n.read_replies_aloud_automatically"),
                    .trailing = shown_.readAloud}));
    return shown_.choices;
}

// Lists the services in the controller's order with the add row last; with no services the add row
// stands alone.
IosSection* VoiceSettingsScreen::buildServices() {
    VoiceSettingsScreenState* state = state_.get();
    auto* section = new IosSection(QStringLiteral("i18n.voice_providers"),
                                   QStringLiteral("i18n.reuse_a_text_key_only"));
    for (const VoiceProviderConfig& service : state_->providers()) {
        // The tap handler keeps its own copy of the service, since the loop variable is gone by
        // the time of a tap. The editor therefore opens with the configuration this row shows.
        auto* row = new IosRow({.title = service.name,
                                .leading = settingsRowIcon(KitIcons::Glyph::waveform),
                                .trailing = rowValue(voiceServiceValue(service)),
                                .onTap =
                                    [state, service] {
                                        launch(logSettings, "opening a speech service",
                                               [state, service] { return state->edit(service); });
                                    },
                                .chevron = true});
        shown_.services.append(row);
        section->addChild(row);
    }
    // Adding takes the same edit() path as a tap on a service; the missing configuration is what
    // marks it as new.
    shown_.add = new IosRow({.title = QStringLiteral("i18n.add_voice_provider"),
                             .leading = settingsRowIcon(KitIcons::Glyph::plus),
                             .onTap =
                                 [state] {
                                     launch(logSettings, "adding a speech service",
                                            [state] { return state->edit(std::nullopt); });
                                 },
                             .chevron = true});
    section->addChild(shown_.add);
    return section;
}

// The builder keeps a copy of the parts and makes a new page, with its own host and controller,
// when it is called.
AppPageRoute<std::monostate> voiceSettingsRoute(VoicePageParts parts) {
    return appPageRoute<std::monostate>([parts] { return new VoiceSettingsScreen(parts); });
}
