// The state of one model client and the work of its calls. The client and every running call
// share it: a call keeps it alive until it ends, so destroying the client only cancels it.
#pragma once

#include "api/ModelApiClient.h"

#include <QMetaObject>

// Holds the settings, connection and stop flag of one model client and declares the coroutines
// that work on them. Model lists and tool turns first pass requireService, then send through the
// shared httpClient_ with the same header builder and idle limit. stopped_ is checked before a
// tool request goes out and is also handed to the failure mapping, so a connection closed by
// cancel() is reported as a stop. Fetching models finishes with endReply, while a tool turn leaves
// the connection for the next one.
class ModelApiClient::Session final {
public:
    Session(ProviderConfig config, QString apiKey, AttachmentStore* attachmentStore,
            http::HttpClientOptions httpOptions);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const ProviderConfig& config() const { return config_; }
    void cancel();
    bool stopped() const { return stopped_; }
    QCoro::Task<> streamReply(QList<ApiMessage> history, QString model, QString systemPrompt,
                              StreamReplyOptions options);
    QCoro::Task<Json> body(ReplyBodyInput input);
    QList<http::HttpHeader> headers(const QByteArray& accept = "text/event-stream") const;
    QByteArray chatUri() const;
    bool hasAttachments() const { return hasAttachments_; }
    void setIdleTimeoutMs(int ms) { idleTimeoutMs_ = ms; }
    void setSearchFactory(SearchFactory factory) { searchFactory_ = std::move(factory); }

    QCoro::Task<QStringList> fetchModels();
    QCoro::Task<std::optional<QString>> generateTopicTitle(QString model, QString userText,
                                                           QString assistantText);
    QCoro::Task<std::optional<QString>>
    mergeMemoryProfile(QString model, QString profile, QString dialogue, int contextWindowTokens);

    QCoro::Task<ModelToolTurn> toolTurn(Json messages, QString model, int outputLimit,
                                        QString systemPrompt, Json tools, ToolTurnOptions options);
    QCoro::Task<Json> toolHistory(QList<ChatMessage> history, QString model, QString systemPrompt,
                                  qint64 contextWindowTokens,
                                  QHash<qint64, Json> storedAssistantMessages,
                                  std::function<void(int)> onContextTrimmed, int outputLimit);

private:
    QCoro::Task<> requireService(QString model);
    // completionTokenLimit: the limit goes under the newer name
    // (modelApi::useCompletionTokenLimit).
    QCoro::Task<Response> sendReplyRequest(ReplyBodyInput input, bool completionTokenLimit = false);
    // Takes the stream by reference, so the caller must keep it alive until the returned task has
    // finished.
    QCoro::Task<QString> readErrorBody(http::HttpStream& stream);
    QCoro::Task<> runReply(QList<ApiMessage> history, QString model, QString systemPrompt,
                           StreamReplyOptions options);
    QCoro::Task<Json> attachmentPart(const ChatAttachment& attachment);
    // The regional rule changed: a service now blocked is cancelled.
    void storefrontChanged();
    void detachStorefront();
    void endReply();
    bool isDeepSeekHost() const;
    [[noreturn]] void throwStopped() const;

    QCoro::Task<QStringList> readModelList();

    QCoro::Task<ModelToolTurn> runToolTurn(Json messages, QString model, int outputLimit,
                                           QString systemPrompt, Json tools,
                                           ToolTurnOptions options);
    // The body is borrowed, not copied: runToolTurn keeps it in its own frame because it may
    // rename the limit and send the same object again.
    QCoro::Task<Response> sendToolRequest(const Json& body);
    QCoro::Task<ModelToolTurn> readToolAnswer(http::HttpStream& stream);
    // Being noreturn, it can stand as the last statement of runToolTurn without a co_return after
    // it.
    [[noreturn]] void throwToolError(int status, const QString& errorBody) const;

    ProviderConfig config_;
    QString apiKey_;
    AttachmentStore* attachmentStore_;
    std::unique_ptr<http::HttpClient> httpClient_;
    std::unique_ptr<ReplySearch> searchClient_;
    SearchFactory searchFactory_;
    std::optional<QString> model_;
    // Copied into each model list and tool request as it is built, so a changed value reaches
    // later requests only.
    int idleTimeoutMs_ = defaultIdleTimeoutMs;
    QMetaObject::Connection storefrontListener_;
    bool stopped_ = false;
    bool replyAnswered_ = false;
    // Describes the last body built by body(). Tool turns do not build theirs that way, so their
    // error classification relies on the value left by toolHistory.
    bool hasAttachments_ = false;
};
