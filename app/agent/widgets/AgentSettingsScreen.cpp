/*
 * Splits the page into two slots whose content is replaced and one fixed row between them.
 * showState() runs at construction and on each changed signal, builds the switch and limits
 * sections afresh from the current preferences, and puts them in the first slot and the error line
 * in the last. Input goes straight to the state through lambdas that hold its pointer. The
 * pointers to the switch, the two rows and the error line are reassigned on each rebuild, so they
 * should be read anew after a change instead of being held.
 */
#include "agent/widgets/AgentSettingsScreen.h"

#include "agent/AgentSettingsScreenState.h"
#include "agent/widgets/AgentCapabilityRow.h"
#include "chat/ChatContext.h"
#include "core/AppPreferences.h"
#include "core/PageHost.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/HostTextShown.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"
#include "ui/KitText.h"

#include <QVBoxLayout>

namespace {

constexpr IosStyle::TextStyle agentSettingsErrorStyle{13};

} // namespace

// The host comes before the state, which keeps a reference to it for as long as it lives. The
// preferences are passed on by reference and must outlive the page.
AgentSettingsScreen::AgentSettingsScreen(AgentSettingsPageParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<AgentSettingsScreenState>(*host_, parts.preferences)) {
    setObjectName(QStringLiteral("agent-settings-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new SettingsPageFrame(
        QStringLiteral("i18n.agent_title"), [this] { host_->closePage({}); }, {}, this);
    outer->addWidget(frame);
    // The order of these calls is the order on the page: sections, capability row, error. Only the
    // slots are refilled later, so the row between them keeps its widget and its progress.
    sections_ = frame->addSlot();
    capability_ = new AgentCapabilityRow(std::move(parts.capability));
    frame->add(capability_);
    errorSlot_ = frame->addSlot();
    showState();
    connect(state_.get(), &AgentSettingsScreenState::changed, this,
            &AgentSettingsScreen::showState);
}

// The controller goes before the host it uses.
AgentSettingsScreen::~AgentSettingsScreen() {
    state_.reset();
}

void AgentSettingsScreen::showState() {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(switchSection());
    layout->addWidget(limitsSection());
    replaceContent(sections_, column);

    // The old error widget belongs to the content about to be replaced, so the pointer is cleared
    // first and set again only if there is an error now. The slot gets a new holder either way,
    // which is how an earlier message disappears.
    error_ = nullptr;
    auto* errorLine = new QWidget;
    auto* errorLayout = new QVBoxLayout(errorLine);
    errorLayout->setContentsMargins(IosStyle::settingsPage::margin, IosStyle::settingsPage::hintGap,
                                    IosStyle::settingsPage::margin, 0);
    if (const auto& error = state_->error()) {
        error_ =
            new WrappedText(keyOrText(*error), agentSettingsErrorStyle, &IosPalette::destructive);
        error_->setObjectName(QStringLiteral("agent-settings-error"));
        errorLayout->addWidget(error_);
    }
    replaceContent(errorSlot_, errorLine);
}

QWidget* AgentSettingsScreen::switchSection() {
    AgentSettingsScreenState* state = state_.get();
    auto* section = new IosSection({}, QStringLiteral("i18n.agent_settings_detail"));
    // The stored value goes in through the constructor, before toggled is connected, so building
    // the switch cannot call toggle() by itself.
    enable_ = new IosSwitch(state->preferences().agentEnabled());
    enable_->setObjectName(QStringLiteral("agent-enable"));
    enable_->setEnabled(!state->busy());
    connect(enable_, &IosSwitch::toggled, this, [state](bool on) { state->toggle(on); });
    section->addChild(
        new IosRow({.title = QStringLiteral("i18n.agent_enable"), .trailing = enable_}));
    return section;
}

QWidget* AgentSettingsScreen::limitsSection() {
    AgentSettingsScreenState* state = state_.get();
    auto* section = new IosSection({}, QStringLiteral("i18n.agent_limits"));
    context_ = new IosRow({
        .title = QStringLiteral("i18n.agent_context"),
        .trailing =
            rowValue(ChatContext::windowLabel(state->preferences().agentContextWindowTokens())),
        .onTap = [state] { state->openContext(); },
        .chevron = true,
    });
    context_->setObjectName(QStringLiteral("agent-context-settings"));
    section->addChild(context_);
    history_ = new IosRow({
        .title = QStringLiteral("i18n.agent_history"),
        .leading = settingsRowIcon(KitIcons::Glyph::checkCircleFilled),
        .onTap = [state] { state->openHistory(); },
        .chevron = true,
    });
    history_->setObjectName(QStringLiteral("agent-history"));
    section->addChild(history_);
    return section;
}

AppPageRoute<AgentChatRequest> agentSettingsRoute(AgentSettingsPageParts parts) {
    // Each page gets a copy of the parts, but the copies share one AppPreferences through the
    // reference member, so it must outlive the route.
    return appPageRoute<AgentChatRequest>(
        [parts = std::move(parts)]() -> QWidget* { return new AgentSettingsScreen(parts); });
}
