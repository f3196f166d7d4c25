/*
 * Builds a settings page with one tappable row per context window and a mark on the window in
 * force. A tap launches the controller's select call and leaves the marks alone; they move in
 * showState, which runs once at construction and again on each changed signal of the preferences.
 * Rows and marks are appended in the order of ChatContext::windows, and showState depends on that
 * shared index.
 */
#include "chat/widgets/ChatContextScreen.h"

#include "chat/ChatContext.h"
#include "chat/ChatContextScreenState.h"
#include "core/AppPreferences.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/IosCheckMark.h"
#include "ui/IosKit.h"
#include "ui/KitGlyph.h"

#include <QVBoxLayout>

// host_ is declared before state_ and so initialised first, which lets the controller take a
// reference to it. The host function receives the page while its constructor is still running.
ChatContextScreen::ChatContextScreen(bool forAgent, ChatContextPageParts parts, QWidget* parent)
    : QWidget(parent)
    , host_(parts.host(this))
    , state_(std::make_unique<ChatContextScreenState>(forAgent, parts.preferences, *host_)) {
    setObjectName(QStringLiteral("chat-context-screen"));
    ChatContextScreenState* state = state_.get();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new SettingsPageFrame(
        forAgent ? QStringLiteral("i18n.agent_context") : QStringLiteral("i18n.context_settings"),
        [state] { state->back(); }, {}, this);
    outer->addWidget(frame);

    auto* budget =
        new IosSection(QStringLiteral("i18n.context_budget"),
                       forAgent ? QStringLiteral("i18n.agent_context_detail")
                                : QStringLiteral("i18n.the_budget_includes_prompts_history"));
    for (const int window : ChatContext::windows) {
        KitGlyph* mark = iosCheckMark();
        auto* row = new IosRow({
            .title = ChatContext::windowLabel(window),
            .trailing = mark,
            .onTap =
                [state, window] {
                    launch(logSettings, "context window",
                           [state, window] { return state->select(window); });
                },
        });
        windowRows_.append(row);
        checkMarks_.append(mark);
        budget->addChild(row);
    }
    frame->add(budget);

    auto* strategy =
        new IosSection({}, forAgent ? QStringLiteral("i18n.agent_context_compaction")
                                    : QStringLiteral("i18n.when_over_budget_send_recent"));
    strategyRow_ =
        new IosRow({.title = forAgent ? QStringLiteral("i18n.agent_context_strategy")
                                      : QStringLiteral("i18n.keep_recent_complete_turns")});
    strategy->addChild(strategyRow_);
    frame->add(strategy);

    // Marks the current window before any change signal has come.
    showState();
    connect(&parts.preferences, &AppPreferences::changed, this, &ChatContextScreen::showState);
}

// The controller goes before the host it uses.
ChatContextScreen::~ChatContextScreen() {
    state_.reset();
}

// A current value that is not in ChatContext::windows leaves every mark hidden.
void ChatContextScreen::showState() {
    const int current = state_->currentWindow();
    for (qsizetype i = 0; i < windowRows_.size(); ++i) {
        checkMarks_[i]->setVisible(ChatContext::windows[std::size_t(i)] == current);
    }
}

// The route keeps a copy of parts, but preferences inside it is a reference, so the preferences
// must outlive the route and the pages it builds.
AppPageRoute<std::monostate> chatContextRoute(bool forAgent, ChatContextPageParts parts) {
    return appPageRoute<std::monostate>(
        [forAgent, parts] { return new ChatContextScreen(forAgent, parts); });
}
