// The agent's settings page: the agent switch, its context window and the way into the task
// history, the tool-calling check, and the line of a failed save. It rebuilds on every change
// of the preferences; the check's row stays, so a check survives the rebuilds.
#pragma once

#include "agent/AgentCapabilityRowState.h"
#include "agent/AgentChatRequest.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <functional>
#include <memory>

class AgentCapabilityRow;
class AgentSettingsScreenState;
class AppPreferences;
class IosRow;
class IosSwitch;
class PageHost;
class WrappedText;

// What the page is made from; host makes the page's host once the page exists.
struct AgentSettingsPageParts {
    std::function<std::unique_ptr<PageHost>(QWidget* view)> host;
    AppPreferences& preferences;
    AgentCapabilityParts capability;
};

class AgentSettingsScreen final : public QWidget {
    Q_OBJECT
public:
    explicit AgentSettingsScreen(AgentSettingsPageParts parts, QWidget* parent = nullptr);
    ~AgentSettingsScreen() override;

    AgentSettingsScreenState& state() const { return *state_; }
    IosSwitch* enableSwitch() const { return enable_; }
    IosRow* contextRow() const { return context_; }
    IosRow* historyRow() const { return history_; }
    AgentCapabilityRow* capabilityRow() const { return capability_; }
    // Only while there is an error.
    WrappedText* errorText() const { return error_; }

private:
    void showState();
    QWidget* switchSection();
    QWidget* limitsSection();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<AgentSettingsScreenState> state_;
    QWidget* sections_;
    QWidget* errorSlot_;
    AgentCapabilityRow* capability_;
    IosSwitch* enable_ = nullptr;
    IosRow* context_ = nullptr;
    IosRow* history_ = nullptr;
    WrappedText* error_ = nullptr;
};

AppPageRoute<AgentChatRequest> agentSettingsRoute(AgentSettingsPageParts parts);
