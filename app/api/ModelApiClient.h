// The one client through which the application talks to a model service. One instance serves
// one streamed reply, one short request (model list, chat title, memory merge) or all tool turns
// of one agent run; it owns its HTTP connection and stores nothing.
//
//   ModelApiClient client(config, apiKey);
//   StreamReplyOptions options;
//   options.onChunk = [&](const QString& text) { reply += text; };
//   options.onUsage = [&](const ReplyUsage& usage) { total = total.merge(usage); };
//   co_await client.streamReply(history, model, systemPrompt, std::move(options));
//
// Every failure is an ApiException (or the search's own SearchException; a tool turn also
// ModelTurnException); text delivered before a failure stays delivered.
//
// The owner may destroy the client at any moment, also while a call runs and from inside one of
// the call's callbacks: destroying it cancels, so the running call ends with the stop error
// ("i18n.reply_stopped"; a web search still running, with its own) and calls no callback again.
#pragma once

#include "api/ApiException.h"
#include "api/ModelToolTurn.h"
#include "core/ChatAttachment.h"
#include "core/Json.h"
#include "core/ProviderConfig.h"
#include "core/SearchProviderConfig.h"
#include "platform/http/HttpClient.h"
#include "search/SearchSource.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AttachmentStore;

// One history message as the request needs it (the stored chat message converts to it).
struct ChatMessage;

struct ApiMessage {
    QString role; // "user" or "assistant"
    QString content;
    QList<SearchSource> searchSources = {};
    QList<ChatAttachment> attachments = {};

    // What a request needs of a stored message.
    static ApiMessage fromChatMessage(const ChatMessage& message);
};

// The web search run before a reply; the search client of the search layer implements it.
class ReplySearch {
public:
    virtual ~ReplySearch() = default;
    virtual QCoro::Task<SearchResult> search(QString query) = 0;
    // Ends a running search with the search's own failure.
    virtual void cancel() = 0;
};

struct WebSearchRequest {
    SearchProviderConfig config;
    QString apiKey;
};

struct StreamReplyOptions {
    bool allowEmpty = false;
    int contextWindowTokens = 32768;
    std::optional<int> maxTokens;
    std::function<void(int)> onContextTrimmed;
    std::function<void(const QList<SearchSource>&)> onSearchResults;
    std::function<void(const ReplyUsage&)> onUsage;
    // Each non-empty text chunk, in the order the service wrote them.
    std::function<void(const QString&)> onChunk;
    QString referenceContext;
    bool requireComplete = false;
    std::optional<WebSearchRequest> webSearch;
};

// What one request body is built from.
struct ReplyBodyInput {
    QList<ApiMessage> history; // oldest first
    QString model;
    QString systemPrompt;
    std::optional<int> maxTokens;
    bool usageRequested = false;
    std::optional<SearchResult> search;
    qint64 contextWindowTokens = 32768;
    std::function<void(int)> onContextTrimmed;
    QString referenceContext;
};

// Not final: tests put a scripted stream, title and stop in place of the service's
// (streamReply, generateTopicTitle and cancel are virtual for that alone).
class ModelApiClient {
public:
    using SearchFactory =
        std::function<std::unique_ptr<ReplySearch>(const SearchProviderConfig&, const QString&)>;

    static constexpr int connectTimeoutMs = 20'000;
    static constexpr int openTimeoutMs = 25'000;
    static constexpr int replyHeadTimeoutMs = 40'000;
    static constexpr int defaultIdleTimeoutMs = 120'000;
    static constexpr int defaultMaxTokens = 4096;
    static constexpr qint64 historyAttachmentLimit = 94371840; // 90 MiB

    static const QString knowledgeSentence;
    static const QString webSearchSentence;

    // Takes AttachmentStore::instance() unless a store is given (tests). httpOptions lets tests
    // trust their loopback server; the connection time-out is always 20 s.
    ModelApiClient(ProviderConfig config, QString apiKey,
                   AttachmentStore* attachmentStore = nullptr,
                   http::HttpClientOptions httpOptions = {});
    // Cancels (see cancel()); a running call keeps what it needs until it has ended.
    virtual ~ModelApiClient();
    ModelApiClient(const ModelApiClient&) = delete;
    ModelApiClient& operator=(const ModelApiClient&) = delete;

    const ProviderConfig& config() const;

    // Stop now: later requests fail, a running search is cancelled, the connection is
    // force-closed. Safe at any time and more than once.
    virtual void cancel();
    bool stopped() const;

    // One reply: the regional check, the web search when asked for, the request (sent once
    // more without the usage option, and once more with the limit's newer name, when the
    // service refuses either), then the stream. Closes the connection when it ends, so a client
    // serves one reply.
    virtual QCoro::Task<> streamReply(QList<ApiMessage> history, QString model,
                                      QString systemPrompt, StreamReplyOptions options);

    // The request body; reads the kept messages' attachments. Throws AttachmentException,
    // ChatContextException. Also the base of the tool-calling history.
    QCoro::Task<Json> body(ReplyBodyInput input);
    // The body's UTF-8 JSON bytes; releases the object while encoding.
    static QByteArray encodeBody(Json&& body);

    // The service's request headers; streamed replies accept server-sent events, the short
    // requests and tool turns plain JSON.
    QList<http::HttpHeader> headers(const QByteArray& accept = "text/event-stream") const;
    QByteArray chatUri() const;
    // Whether the last body built carried attachments after trimming.
    bool hasAttachments() const;

    // Tests shorten the time a body may stay silent.
    void setIdleTimeoutMs(int ms);
    // The web search implementation (the search layer installs its client).
    void setSearchFactory(SearchFactory factory);

    // The openAi file part: flat for the DeepSeek host, nested elsewhere.
    static Json chatFileContent(std::string base64DataUrl, const QString& displayName, bool flat);

private:
    // The client's state and the work of its calls; each running call holds it, so the client
    // may go while the call runs (ModelApiSession.h).
    class Session;
    struct Response {
        http::HttpStream stream;
        int status = 0;
    };
    std::shared_ptr<Session> session_;

    // Short requests: the model list, chat titles and memory merges (ModelApiShortRequests.cpp).
    // Each one ends the client's use: its connection is closed when the request ends.
public:
    static constexpr int modelListOpenTimeoutMs = 15'000;
    static constexpr int modelListHeadTimeoutMs = 20'000;
    // A model list is read up to this many bytes; a larger body is refused as invalid.
    static constexpr qint64 modelListBodyLimit = 16 << 20;
    static constexpr qsizetype titleSourceUnits = 700;
    static constexpr qsizetype titleCollectUnits = 120;
    static constexpr int titleMaxTokens = 64;
    static constexpr int mergeMaxTokens = 1024;
    static const QString topicTitleInstruction;

    // The ids the service offers, without duplicates, sorted by UTF-16 code units.
    QCoro::Task<QStringList> fetchModels();
    // What the model list's caller sees of a failure: its own texts for time-outs before the
    // body, otherwise as for a reply.
    static std::exception_ptr mapModelListFailure(std::exception_ptr failure, bool stopped);
    // A short title for a chat's first exchange, or none when the answer gives no usable one.
    // Reading stops (and the connection closes) once 120 units of answer have arrived.
    virtual QCoro::Task<std::optional<QString>> generateTopicTitle(QString model, QString userText,
                                                                   QString assistantText);
    // The profile merged with the new dialogue, or none when the model answered nothing. The
    // answer must end with its end marker; at most 1,000 code points of it are kept.
    QCoro::Task<std::optional<QString>>
    mergeMemoryProfile(QString model, QString profile, QString dialogue, int contextWindowTokens);

    // Tool-calling turns
public:
    struct ToolTurnOptions {
        // false: the request tells the model not to call any tool.
        bool allowTools = true;
        qint64 contextWindowTokens = 32768;
    };
    static constexpr int toolHeadTimeoutMs = 90'000;

    // One non-streamed turn in which the model may call tools. messages is the turn history in
    // the protocol's shape, tools the neutral definitions {"name", "description", "parameters"}.
    // The connection stays open for the next turn of the run; cancel() ends it. Fails with
    // ApiException (an HTTP error carries its status) or ModelTurnException.
    QCoro::Task<ModelToolTurn> toolTurn(Json messages, QString model, int outputLimit,
                                        QString systemPrompt, Json tools, ToolTurnOptions options);
    QCoro::Task<ModelToolTurn> toolTurn(Json messages, QString model, int outputLimit,
                                        QString systemPrompt, Json tools);

    // A stored chat as the first turn history: the streamed request body's messages (trimmed,
    // attachments embedded, hasAttachments set) without the system entry, with the reasoning of
    // earlier turns restored from storedAssistantMessages (by chat message id) and, at DeepSeek's
    // API, plain replies folded into the user message before them. Sends nothing. Throws
    // ChatContextException or AttachmentException unchanged.
    QCoro::Task<Json> toolHistory(QList<ChatMessage> history, QString model, QString systemPrompt,
                                  qint64 contextWindowTokens,
                                  QHash<qint64, Json> storedAssistantMessages,
                                  std::function<void(int)> onContextTrimmed, int outputLimit);
};

namespace modelApi {
// Maps a failure of a reply to the exception its caller sees (ApiException, or a search
// failure and anything unknown unchanged). stopped: the client was cancelled; mayRetry: a socket
// failure before the answer began may be retried (only a streamed chat request whose service
// has not answered yet).
std::exception_ptr mapFailure(std::exception_ptr failure, bool stopped, bool mayRetry);
// An openAi service refuses "max_tokens" and names "max_completion_tokens" instead (both as
// written, in a 400 or 422 answer): the request may be sent once more with the newer name.
bool wantsCompletionTokenLimit(const QString& errorBody);
// The body's "max_tokens" renamed to "max_completion_tokens", which then comes last.
void useCompletionTokenLimit(Json& body);
// Standard Base64 with padding appended to out.
void appendBase64(std::string& out, QByteArrayView bytes);
} // namespace modelApi
