// A stand-in for the agent's settings until the agent is built: a titled page with a back
// button that closes with nothing.
#pragma once

#include "agent/AgentChatRequest.h"
#include "ui/AppRoutes.h"

#include <QWidget>

class AgentSettingsScreen final : public QWidget {
    Q_OBJECT
public:
    explicit AgentSettingsScreen(QWidget* parent = nullptr);

    // Closes the page with a request for the chat, as the agent's own page will.
    void finish(AgentChatRequest request);
};

AppPageRoute<AgentChatRequest> agentSettingsRoute();
