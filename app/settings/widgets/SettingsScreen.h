// The settings hub: the library in its own section, then every settings page of the
// application. Its controller opens them and hands the chat what they answer.
#pragma once

#include "core/PageRequests.h"
#include "settings/SettingsScreenState.h"
#include "settings/widgets/HubPageParts.h"
#include "ui/AppRoutes.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class IosRow;
class SettingsPageFrame;

class SettingsScreen final : public QWidget {
    Q_OBJECT
public:
    SettingsScreen(HubPageParts parts, std::function<bool()> canClearData,
                   QWidget* parent = nullptr);
    ~SettingsScreen() override;

    SettingsScreenState& state() const { return *state_; }
    SettingsPageFrame* frame() const { return frame_; }
    // The rows top to bottom.
    QList<IosRow*> rows() const;

private:
    IosRow* addRow(SettingsHubEntry entry);

    std::unique_ptr<PageHost> host_;
    std::unique_ptr<SettingsScreenState> state_;
    SettingsPageFrame* frame_;
    QList<IosRow*> rows_;
};

AppPageRoute<SettingsHubResult> settingsHubRoute(HubPageParts parts,
                                                 std::function<bool()> canClearData);
