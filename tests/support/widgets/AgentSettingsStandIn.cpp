/*
 * Builds a bare titled page with two ways out: the back button dismisses it without a result,
 * while finish closes it with the given request, wrapped in std::any as the route's result.
 */
#include "support/widgets/AgentSettingsStandIn.h"

#include "settings/widgets/SettingsPageFrame.h"

#include <QVBoxLayout>

AgentSettingsStandIn::AgentSettingsStandIn(QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPageFrame(
        QStringLiteral("i18n.agent_title"), [this] { appRoutes::dismiss(this); }, {}, this));
}

void AgentSettingsStandIn::finish(AgentChatRequest request) {
    appRoutes::closeWith(this, std::any(std::move(request)));
}

AppPageRoute<AgentChatRequest> agentSettingsStandInRoute() {
    return appPageRoute<AgentChatRequest>([] { return new AgentSettingsStandIn; });
}
