// A page in place of the agent's settings for tests of the pages that open them: a titled page
// with a back button that closes with nothing, and a way to close it with a request.
#pragma once

#include "agent/AgentChatRequest.h"
#include "ui/AppRoutes.h"

#include <QWidget>

class AgentSettingsStandIn final : public QWidget {
    Q_OBJECT
public:
    explicit AgentSettingsStandIn(QWidget* parent = nullptr);

    // Closes the page with a request for the chat, as the agent's page does.
    void finish(AgentChatRequest request);
};

AppPageRoute<AgentChatRequest> agentSettingsStandInRoute();
