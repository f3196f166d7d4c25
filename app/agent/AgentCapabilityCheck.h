// Whether a model calls tools the way the agent needs: a two-turn exchange that offers one
// harmless tool, feeds its result back and expects a plain text answer. Nothing is stored.
//
//   AgentCapabilityCheck check(std::move(client), model, service.protocol, timers);
//   AgentCapabilityResult result = co_await check.run(); // or ApiException
#pragma once

#include "agent/AgentTurnClient.h"
#include "core/ApiProtocol.h"
#include "core/Json.h"

#include <QString>

#include <QCoroTask>

#include <memory>

class TimerSource;

enum class AgentCapabilityResult { passed, inconclusive };

class AgentCapabilityCheck final {
public:
    // Both turns together; a slower model counts as a network failure.
    static constexpr int limitMs = 35'000;
    static constexpr int outputLimit = 512;

    AgentCapabilityCheck(std::unique_ptr<AgentTurnClient> client, QString model,
                         ApiProtocol protocol, TimerSource& timers);

    // Throws ApiException for the service's failures and at the time limit. The client is
    // cancelled whenever the exchange ends.
    QCoro::Task<AgentCapabilityResult> run();
    // Closes the client's connection at once; a running check then fails.
    void cancel();

    static Json probeTool();
    static const QString& systemPrompt();

private:
    QCoro::Task<AgentCapabilityResult> exchange();

    std::unique_ptr<AgentTurnClient> client_;
    QString model_;
    ApiProtocol protocol_;
    TimerSource& timers_;
};
