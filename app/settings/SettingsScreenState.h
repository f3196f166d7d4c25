// The settings hub's controller: which pages it lists on this platform, opening each, and the
// two answers it hands back to the chat (a stored file to locate, an agent request). It keeps no
// fields of its own.
#pragma once

#include "core/Generation.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <vector>

class PageHost;

enum class SettingsHubEntry {
    library,
    modelSettings,
    agent,
    voice,
    webSearch,
    watch,
    messageSettings,
    general,
};

namespace settingsHub {
// The first section holds the library alone; the second the rest, in this order. The watch
// entry is there only where a watch companion exists.
std::vector<SettingsHubEntry> secondSection();
} // namespace settingsHub

class SettingsScreenState final : public QObject {
    Q_OBJECT
public:
    // host must outlive the controller; canClearData is the chat's idle check.
    SettingsScreenState(PageHost& host, std::function<bool()> canClearData,
                        QObject* parent = nullptr);

    // Opens the entry's page and waits for it. A stored file from the library, or an agent
    // request from the agent or message settings, closes the hub with it while it is shown.
    QCoro::Task<> open(SettingsHubEntry entry);
    // The back button: closes with nothing.
    void back();

private:
    // Closes the hub with result when the page opened answered one and the hub is still shown.
    template <typename Request> QCoro::Task<> openAndPassBack(Request request);

    PageHost& host_;
    std::function<bool()> canClearData_;
    Generation generation_;
};
