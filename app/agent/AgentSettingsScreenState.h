// The controller of the agent's settings page: the agent switch, saved through the
// preferences, and the way into the task history, whose returned request closes the page.
#pragma once

#include "core/Generation.h"
#include "core/PageHost.h"

#include <QObject>

#include <QCoroTask>

#include <optional>

class AppPreferences;

class AgentSettingsScreenState final : public QObject {
    Q_OBJECT
public:
    // Both outlive the controller.
    AgentSettingsScreenState(PageHost& host, AppPreferences& preferences,
                             QObject* parent = nullptr);
    ~AgentSettingsScreenState() override;

    // The switch is being saved.
    bool busy() const { return busy_; }
    const std::optional<HostText>& error() const { return error_; }
    AppPreferences& preferences() const { return preferences_; }

    // Stores the agent switch; the preference keeps its value when the write fails.
    void toggle(bool enabled);
    // Opens the agent's context window choice.
    void openContext();
    // Opens the history; a request it returns closes this page with it.
    void openHistory();

signals:
    // Anything the page shows changed, the preferences included.
    void changed();

private:
    QCoro::Task<> save(bool enabled);
    QCoro::Task<> context();
    QCoro::Task<> history();

    PageHost& host_;
    AppPreferences& preferences_;
    bool busy_ = false;
    std::optional<HostText> error_;
    Generation generation_;
};
