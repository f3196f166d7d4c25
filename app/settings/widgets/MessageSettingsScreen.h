// The message settings page: this chat's memory and the memory settings, the chat features
// (agent, web search, reading replies aloud) and which items a message's info row shows. It
// rebuilds on every preference change; its controller does the rest.
#pragma once

#include "agent/AgentChatRequest.h"
#include "core/ChatInfoField.h"
#include "core/PageRequests.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/AppRoutes.h"

#include <QWidget>

#include <map>
#include <memory>

class AppPreferences;
class IosRow;
class IosSection;
class IosSwitch;
class MessageSettingsScreenState;

class MessageSettingsScreen final : public QWidget {
    Q_OBJECT
public:
    // preferences must outlive the page.
    MessageSettingsScreen(SettingsPageParts parts, AppPreferences& preferences,
                          MessageSettingsRequest request, QWidget* parent = nullptr);
    ~MessageSettingsScreen() override;

    MessageSettingsScreenState& state() const { return *state_; }
    // The parts as last built; the memory switch is null when the page has none.
    IosSwitch* memorySwitch() const { return shown_.memory; }
    IosRow* memoryRow() const { return shown_.memoryRow; }
    IosRow* agentRow() const { return shown_.agentRow; }
    IosSwitch* searchSwitch() const { return shown_.search; }
    IosSwitch* readAloudSwitch() const { return shown_.readAloud; }
    IosSwitch* simpleSwitch() const { return shown_.simple; }
    IosSwitch* infoSwitch(ChatInfoField item) const { return shown_.info.at(item); }

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Shown {
        IosSwitch* memory = nullptr;
        IosRow* memoryRow = nullptr;
        IosRow* agentRow = nullptr;
        IosSwitch* search = nullptr;
        IosSwitch* readAloud = nullptr;
        IosSwitch* simple = nullptr;
        std::map<ChatInfoField, IosSwitch*> info;
    };

    void rebuild();
    IosSection* buildMemorySection();
    IosSection* buildFeatureSection();
    IosSection* buildInfoSection();

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<MessageSettingsScreenState> state_;
    AppPreferences& preferences_;
    QWidget* slot_;
    Shown shown_;
};

AppPageRoute<AgentChatRequest> messageSettingsRoute(SettingsPageParts parts,
                                                    AppPreferences& preferences,
                                                    MessageSettingsRequest request);
