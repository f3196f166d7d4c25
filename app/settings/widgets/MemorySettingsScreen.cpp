/*
 * Shows the memory settings in a frame's slot, with a spinner until the stored values are loaded.
 * The first show event launches the load; whenever the controller reports a change, showState
 * builds new content from its fields and swaps it in. Switches and rows never alter the fields
 * themselves: they launch controller coroutines, and the result returns through the changed
 * signal.
 */
#include "settings/widgets/MemorySettingsScreen.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "settings/MemorySettingsScreenState.h"
#include "settings/SettingsPreview.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"
#include "ui/KitGlyph.h"

#include <QVBoxLayout>

namespace {

constexpr int indicatorSize = 24;
constexpr int indicatorTop = 48;

} // namespace

MemorySettingsScreen::MemorySettingsScreen(SettingsPageParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<MemorySettingsScreenState>(parts.store, *host_)) {
    setObjectName(QStringLiteral("memory-settings-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new SettingsPageFrame(
        QStringLiteral("i18n.memory"), [this] { state_->back(); }, {}, this);
    outer->addWidget(frame);
    contentSlot_ = frame->addSlot();
    // Fills the slot from the fields as they are now; loading waits for the first show event.
    showState();
    connect(state_.get(), &MemorySettingsScreenState::changed, this,
            &MemorySettingsScreen::showState);
}

// The controller goes before the host it uses.
MemorySettingsScreen::~MemorySettingsScreen() {
    state_.reset();
}

// Clears the pointers first because buildContent sets only those for widgets it creates. Without
// this, clearRow_ would still point into the old content after the profile was cleared.
void MemorySettingsScreen::showState() {
    indicator_ = nullptr;
    memorySwitch_ = nullptr;
    editRow_ = nullptr;
    clearRow_ = nullptr;
    defaultSwitch_ = nullptr;
    replaceContent(contentSlot_, buildContent());
}

QWidget* MemorySettingsScreen::buildContent() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Until the values are loaded there are no switches at all, so no default can be mistaken for
    // a stored setting or be toggled.
    if (!state_->fields().loaded) {
        indicator_ = new IosActivityIndicator(indicatorSize);
        column->addSpacing(indicatorTop);
        column->addWidget(indicator_, 0, Qt::AlignHCenter);
        return content;
    }
    column->addWidget(memorySection());
    column->addWidget(defaultSection());
    return content;
}

// Builds the on/off switch, the row that opens the editor and, if there is a profile, the row that
// clears it.
QWidget* MemorySettingsScreen::memorySection() {
    const MemorySettingsFields& fields = state_->fields();
    MemorySettingsScreenState* state = state_.get();
    auto* section =
        new IosSection(QStringLiteral("i18n.memory"), QStringLiteral("i18n.memory_detail"));
    // The stored value goes in through the constructor, before the connection, so a rebuild does
    // not launch a write of its own.
    memorySwitch_ = new IosSwitch(fields.memoryEnabled);
    // The callbacks capture the controller's raw pointer, which the page owns; this as the context
    // object ends the connection with the page.
    connect(memorySwitch_, &IosSwitch::toggled, this, [state](bool on) {
        launch(logSettings, "memory switch", [state, on] { return state->setMemoryEnabled(on); });
    });
    section->addChild(new IosRow({.title = QStringLiteral("i18n.memory"),
                                  .leading = settingsRowIcon(KitIcons::Glyph::person),
                                  .trailing = memorySwitch_}));
    // The subtitle is a preview of the profile, or the "not set" text when the profile is empty.
    editRow_ = new IosRow({
        .title = QStringLiteral("i18n.memory_edit"),
        .subtitle = fields.profile.isEmpty() ? QStringLiteral("i18n.not_set_short")
                                             : settingsPreview(fields.profile),
        .leading = settingsRowIcon(KitIcons::Glyph::edit),
        .onTap =
            [state] {
                launch(logSettings, "memory editor", [state] { return state->editMemory(); });
            },
        .chevron = true,
    });
    section->addChild(editRow_);
    // With an empty profile there is nothing to clear, so the row is left out and clearRow_ stays
    // null.
    if (!fields.profile.isEmpty()) {
        clearRow_ = new IosRow({
            .title = QStringLiteral("i18n.memory_clear"),
            .leading = new KitGlyph(KitIcons::Glyph::trash, IosStyle::settingsPage::rowIconSize,
                                    &IosPalette::destructive),
            .onTap =
                [state] {
                    launch(logSettings, "memory clearing",
                           [state] { return state->clearMemory(); });
                },
        });
        section->addChild(clearRow_);
    }
    return section;
}

// Holds the default for chats, whose switch can be used only while memory is on. The setting is
// kept apart from memoryEnabled, so turning memory off here still shows the default's own value.
QWidget* MemorySettingsScreen::defaultSection() {
    const MemorySettingsFields& fields = state_->fields();
    MemorySettingsScreenState* state = state_.get();
    auto* section = new IosSection({}, QStringLiteral("i18n.memory_default_for_chats_footer"));
    defaultSwitch_ = new IosSwitch(fields.defaultForChats);
    // While memory is off the switch only shows the stored default.
    defaultSwitch_->setEnabled(fields.memoryEnabled);
    connect(defaultSwitch_, &IosSwitch::toggled, this, [state](bool on) {
        launch(logSettings, "memory default switch",
               [state, on] { return state->setDefaultForChats(on); });
    });
    section->addChild(new IosRow(
        {.title = QStringLiteral("i18n.memory_default_for_chats"), .trailing = defaultSwitch_}));
    return section;
}

// Qt sends a show event each time the page becomes visible again; opened_ limits the load to the
// first one.
void MemorySettingsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!opened_) {
        // Set before the launch, so a show event arriving while the load runs does not start a
        // second.
        opened_ = true;
        launch(logSettings, "memory settings", [state = state_.get()] { return state->load(); });
    }
}

// The parts are copied into the builder, which creates the page only when the route asks for it.
AppPageRoute<std::monostate> memorySettingsRoute(SettingsPageParts parts) {
    return appPageRoute<std::monostate>([parts] { return new MemorySettingsScreen(parts); });
}
