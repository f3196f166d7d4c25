/*
 * Builds the message settings page from two sources: the controller's fields for this chat's
 * memory and the web search, and the preferences for the agent, read-aloud and info row values.
 * rebuild() makes the sections anew when either source signals a change or the language changes,
 * so the widgets hold no settings of their own. A flip or a tap goes the other way: its handler
 * launches a call on the controller or the preferences, and the page shows the result at the next
 * rebuild. The two first reads start after those signals are connected.
 */
#include "settings/widgets/MessageSettingsScreen.h"

#include "core/AppPreferences.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "i18n/I18n.h"
#include "settings/MessageSettingsScreenState.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {

// A switch that shows on and reports a flip to flip. The switch moves back at once: it shows
// the value in force until the flip has been stored and the page rebuilt.
IosSwitch* settingSwitch(bool on, bool enabled, std::function<void(bool)> flip) {
    auto* control = new IosSwitch(on);
    control->setEnabled(enabled);
    // Flipping a switch that is off gives value = true: setOn(false) puts it back to off, then
    // flip(true) passes on what was asked for. The control is also the connection's context, so
    // the handler goes away with it when a rebuild replaces the switch.
    QObject::connect(control, &IosSwitch::toggled, control, [control, flip](bool value) {
        control->setOn(!value);
        flip(value);
    });
    return control;
}

} // namespace

// host_ is declared before state_ in the class, so it is already built when the controller takes
// *host_. Swapping the two declarations would hand the controller a null host.
MessageSettingsScreen::MessageSettingsScreen(SettingsPageParts parts, AppPreferences& preferences,
                                             MessageSettingsRequest request, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<MessageSettingsScreenState>(parts.store, *host_, std::move(request)))
    , preferences_(preferences) {
    setObjectName(QStringLiteral("message-settings-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new SettingsPageFrame(
        QStringLiteral("i18n.message_settings"), [this] { state_->back(); }, {}, this);
    outer->addWidget(frame);
    slot_ = frame->addSlot();
    // The first build runs before anything has been read, so the page has its rows at once and the
    // reads below fill in the values.
    rebuild();
    connect(state_.get(), &MessageSettingsScreenState::changed, this,
            &MessageSettingsScreen::rebuild);
    connect(&preferences_, &AppPreferences::changed, this, &MessageSettingsScreen::rebuild);
    // The reads are launched separately, so neither is chained to the other. They come after the
    // connections because a changed signal sent before those would leave the page with its first,
    // unread values.
    MessageSettingsScreenState* state = state_.get();
    launch(logSettings, "reading the web search switch", [state] { return state->loadSearch(); });
    launch(logSettings, "reading this chat's memory", [state] { return state->loadChatMemory(); });
}

// The controller goes before the host it uses.
MessageSettingsScreen::~MessageSettingsScreen() {
    state_.reset();
}

void MessageSettingsScreen::changeEvent(QEvent* event) {
    // The info footer joins two texts.
    if (event->type() == QEvent::LanguageChange) {
        rebuild();
    }
    QWidget::changeEvent(event);
}

// Clears shown_ first, so that no getter keeps a pointer into the old content: the memory switch,
// for one, is set again only if the page still has one. The new column is filled completely before
// replaceContent puts it in the slot. Code that holds a pointer from a getter must fetch it again
// after a rebuild.
void MessageSettingsScreen::rebuild() {
    shown_ = {};
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildMemorySection());
    column->addWidget(buildFeatureSection());
    column->addWidget(buildInfoSection());
    replaceContent(slot_, content);
}

IosSection* MessageSettingsScreen::buildMemorySection() {
    auto* section = new IosSection;
    MessageSettingsScreenState* state = state_.get();
    const MessageSettingsFields& fields = state->fields();
    if (state->hasMemorySwitch()) {
        // An empty chatUsesMemory means the value is not known yet: the switch then shows off and
        // is disabled. With true stored it shows on and can be flipped, and while togglingMemory
        // is set it still shows on but is disabled, so a second flip cannot start meanwhile.
        shown_.memory = settingSwitch(fields.chatUsesMemory.value_or(false),
                                      fields.chatUsesMemory.has_value() && !fields.togglingMemory,
                                      [state](bool) {
                                          // The flipped value is ignored, as the controller is
                                          // asked to toggle and not to set a value.
                                          launch(logSettings, "switching this chat's memory",
                                                 [state] { return state->toggleChatMemory(); });
                                      });
        section->addChild(new IosRow(
            {.title = QStringLiteral("i18n.memory_chat_toggle"), .trailing = shown_.memory}));
    }
    // This row is added whether or not the chat has a memory switch, so the section is never
    // empty.
    shown_.memoryRow = new IosRow({.title = QStringLiteral("i18n.memory"),
                                   .subtitle = QStringLiteral("i18n.memory_settings_summary"),
                                   .onTap =
                                       [state] {
                                           launch(logSettings, "opening the memory settings",
                                                  [state] { return state->openMemorySettings(); });
                                       },
                                   .chevron = true});
    shown_.memoryRow->setObjectName(QStringLiteral("message-memory-settings"));
    section->addChild(shown_.memoryRow);
    return section;
}

IosSection* MessageSettingsScreen::buildFeatureSection() {
    auto* section = new IosSection(QStringLiteral("i18n.chat_features"),
                                   QStringLiteral("i18n.chat_features_scope"));
    MessageSettingsScreenState* state = state_.get();
    const MessageSettingsFields& fields = state->fields();
    // The on or off text is chosen while building; a later change of the preference reaches it
    // through their changed signal and a new build.
    shown_.agentRow = new IosRow(
        {.title = QStringLiteral("i18n.agent_title"),
         .trailing = rowValue(preferences_.agentEnabled() ? QStringLiteral("i18n.agent_on")
                                                          : QStringLiteral("i18n.agent_off")),
         .onTap =
             [state] {
                 launch(logSettings, "opening the agent settings",
                        [state] { return state->openAgentSettings(); });
             },
         .chevron = true});
    shown_.agentRow->setObjectName(QStringLiteral("message-agent-settings"));
    section->addChild(shown_.agentRow);

    // Asked once per build: a reply that ends later does not enable it until the next one.
    const bool searchUsable =
        !fields.loadingSearch && !fields.savingSearch && state->canChangeSearch();
    // The switch shows fields.searchEnabled even while it is disabled, so during loading or saving
    // the reader sees the controller's current value greyed out and not the one just asked for.
    shown_.search = settingSwitch(fields.searchEnabled, searchUsable, [state](bool value) {
        launch(logSettings, "saving the web search switch",
               [state, value] { return state->setSearchEnabled(value); });
    });
    section->addChild(
        new IosRow({.title = QStringLiteral("i18n.web_search"), .trailing = shown_.search}));

    // Copying the address into a local lets the handlers below capture the preferences themselves
    // and not the page.
    AppPreferences* preferences = &preferences_;
    shown_.readAloud =
        settingSwitch(preferences_.autoReadReplies(), true, [preferences](bool value) {
            launch(logSettings, "saving the read-aloud switch",
                   [preferences, value] { return preferences->setAutoReadReplies(value); });
        });
    section->addChild(new IosRow({.title = QStringLiteral("i18n.read_replies_aloud_automatically"),
                                  .trailing = shown_.readAloud}));
    return section;
}

IosSection* MessageSettingsScreen::buildInfoSection() {
    // Both texts are looked up here and joined, so the section gets finished text that no longer
    // holds a key to look up again. That is why a language change has to rebuild the page.
    const QString footer = T(QStringLiteral("i18n.message_info_modes_detail")) + QLatin1Char('\n') +
                           T(QStringLiteral("i18n.your_messages_show_the_model"));
    auto* section = new IosSection(QStringLiteral("i18n.message_info"), footer);
    AppPreferences* preferences = &preferences_;
    shown_.simple =
        settingSwitch(preferences_.simpleMessageInfo(), true, [preferences](bool value) {
            launch(logSettings, "saving the simple info mode",
                   [preferences, value] { return preferences->setSimpleMessageInfo(value); });
        });
    section->addChild(
        new IosRow({.title = QStringLiteral("i18n.simple_mode"), .trailing = shown_.simple}));
    // Adds a switch for each item of chatInfoField::all and files it under that item. infoSwitch()
    // reads the map with at(), which throws for an item that has no entry, so a new item must be
    // in that list before it is asked for.
    for (const ChatInfoField item : chatInfoField::all) {
        IosSwitch* control =
            settingSwitch(preferences_.showChatInfo(item), true, [preferences, item](bool value) {
                launch(logSettings, "saving an info row item", [preferences, item, value] {
                    return preferences->setChatInfoVisible(item, value);
                });
            });
        shown_.info[item] = control;
        section->addChild(
            new IosRow({.title = chatInfoField::labelKey(item), .trailing = control}));
    }
    return section;
}

AppPageRoute<AgentChatRequest> messageSettingsRoute(SettingsPageParts parts,
                                                    AppPreferences& preferences,
                                                    MessageSettingsRequest request) {
    // The builder keeps copies of parts and request, and gives each page it makes its own, but
    // holds the preferences by reference: they must outlive the route as well as the page.
    return appPageRoute<AgentChatRequest>([parts, &preferences, request] {
        return new MessageSettingsScreen(parts, preferences, request);
    });
}
