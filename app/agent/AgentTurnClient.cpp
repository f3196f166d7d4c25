/*
 * Adapts ModelApiClient to the interface an agent run works with. The factory at the end returns
 * the adapter as an AgentTurnClient, so callers never see the concrete class. Each call is handed
 * straight to the one client the adapter owns, which makes cancel act on the same client that runs
 * the turns.
 */
#include "agent/AgentTurnClient.h"

#include "api/ModelApiClient.h"

namespace {

class ServiceTurnClient final : public AgentTurnClient {
public:
    // The store is passed on by address and not owned here, while the service, key and HTTP
    // options are moved into the client.
    ServiceTurnClient(ProviderConfig service, QString apiKey, AttachmentStore& attachments,
                      http::HttpClientOptions httpOptions)
        : client_(std::move(service), std::move(apiKey), &attachments, std::move(httpOptions)) {}

    QCoro::Task<ModelToolTurn> toolTurn(Json messages, QString model, int outputLimit,
                                        QString systemPrompt, Json tools, bool allowTools,
                                        qint64 window) override {
        // The interface's separate allowTools and window arguments travel as one options value, in
        // that order.
        return client_.toolTurn(std::move(messages), std::move(model), outputLimit,
                                std::move(systemPrompt), std::move(tools),
                                ModelApiClient::ToolTurnOptions{allowTools, window});
    }

    QCoro::Task<Json> toolHistory(QList<ChatMessage> history, QString model, QString systemPrompt,
                                  qint64 window, QHash<qint64, Json> storedAssistantMessages,
                                  std::function<void(int)> onTrimmed, int outputLimit) override {
        return client_.toolHistory(std::move(history), std::move(model), std::move(systemPrompt),
                                   window, std::move(storedAssistantMessages), std::move(onTrimmed),
                                   outputLimit);
    }

    void cancel() override { client_.cancel(); }

private:
    ModelApiClient client_;
};

} // namespace

std::unique_ptr<AgentTurnClient> AgentTurnClient::forService(ProviderConfig service, QString apiKey,
                                                             AttachmentStore& attachments,
                                                             http::HttpClientOptions httpOptions) {
    return std::make_unique<ServiceTurnClient>(std::move(service), std::move(apiKey), attachments,
                                               std::move(httpOptions));
}
