// The model client as an agent run needs it: non-streamed tool turns, the chat made into the
// first turn history, and a stop. A run makes one for its service and key and drops it at its
// end; tests script the turns instead.
#pragma once

#include "api/ModelToolTurn.h"
#include "core/ChatMessage.h"
#include "core/Json.h"
#include "core/ProviderConfig.h"
#include "platform/http/HttpClient.h"

#include <QHash>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

class AttachmentStore;

class AgentTurnClient {
public:
    virtual ~AgentTurnClient() = default;

    // One turn; fails with ApiException (with the HTTP status of an error answer) or
    // ModelTurnException. allowTools false tells the model not to call any tool.
    virtual QCoro::Task<ModelToolTurn> toolTurn(Json messages, QString model, int outputLimit,
                                                QString systemPrompt, Json tools, bool allowTools,
                                                qint64 window) = 0;
    // The chat's messages as the first turn history, trimmed to the window (onTrimmed then
    // runs), with the reasoning of earlier agent answers restored by chat message id.
    virtual QCoro::Task<Json> toolHistory(QList<ChatMessage> history, QString model,
                                          QString systemPrompt, qint64 window,
                                          QHash<qint64, Json> storedAssistantMessages,
                                          std::function<void(int)> onTrimmed, int outputLimit) = 0;
    // Ends a running turn with the stop error ("i18n.reply_stopped"); later turns fail too.
    virtual void cancel() = 0;

    // The service's own client over ModelApiClient; the attachment store must outlive it.
    // httpOptions lets tests trust their loopback server.
    static std::unique_ptr<AgentTurnClient> forService(ProviderConfig service, QString apiKey,
                                                       AttachmentStore& attachments,
                                                       http::HttpClientOptions httpOptions = {});
};
