// The controller of the tool-calling check's row on the agent's settings page: which service
// and model the check would probe (the chat's last choice), and one check at a time with its
// outcome. Leaving the page cancels a check in progress; a check stores nothing.
#pragma once

#include "agent/AgentCapabilityCheck.h"
#include "agent/AgentTurnClient.h"
#include "core/Generation.h"
#include "core/PageHost.h"
#include "core/ProviderConfig.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class ChatStore;
class StorefrontPolicy;
class TimerSource;

// The service and model a check probes.
struct AgentCapabilityTarget {
    ProviderConfig service;
    QString model;
};

// What the row works with; all of it outlives the controller.
struct AgentCapabilityParts {
    using TurnClientFactory = std::function<std::unique_ptr<AgentTurnClient>(
        const ProviderConfig& service, const QString& apiKey)>;

    ChatStore& store;
    StorefrontPolicy& storefront;
    TurnClientFactory turnClients;
    TimerSource& timers;
};

class AgentCapabilityRowState final : public QObject {
    Q_OBJECT
public:
    // Reads the target at once.
    explicit AgentCapabilityRowState(AgentCapabilityParts parts, QObject* parent = nullptr);
    ~AgentCapabilityRowState() override;

    bool testing() const { return testing_; }
    // The target is still being read; the row takes no tap until it is.
    bool loading() const { return loading_; }
    const std::optional<HostText>& result() const { return result_; }
    // The service's name (a text key or the user's own name) and the model.
    const std::optional<AgentCapabilityTarget>& target() const { return target_; }

    // The chat's last service and model, else the newest service with its default model; none
    // without services.
    QCoro::Task<std::optional<AgentCapabilityTarget>> selection();
    // Runs a check, unless one is running here or an agent run is in progress anywhere.
    void test();

signals:
    void changed();

private:
    QCoro::Task<> loadTarget();
    QCoro::Task<> runTest();
    QCoro::Task<AgentCapabilityResult> probe(const Guard& shown);

    AgentCapabilityParts parts_;
    std::shared_ptr<AgentCapabilityCheck> check_;
    bool testing_ = false;
    bool loading_ = true;
    std::optional<HostText> result_;
    std::optional<AgentCapabilityTarget> target_;
    Generation generation_;
};
