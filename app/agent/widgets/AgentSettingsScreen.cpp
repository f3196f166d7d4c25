#include "agent/widgets/AgentSettingsScreen.h"

#include "settings/widgets/SettingsPageFrame.h"

#include <QVBoxLayout>

AgentSettingsScreen::AgentSettingsScreen(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("agent-settings-screen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPageFrame(
        QStringLiteral("i18n.agent_title"), [this] { appRoutes::dismiss(this); }, {}, this));
}

void AgentSettingsScreen::finish(AgentChatRequest request) {
    appRoutes::closeWith(this, std::any(std::move(request)));
}

AppPageRoute<AgentChatRequest> agentSettingsRoute() {
    return appPageRoute<AgentChatRequest>([] { return new AgentSettingsScreen; });
}
