// Tool-calling turns of ModelApiClient: one non-streamed request per turn over the client's kept
// connection, and the turn history built from a stored chat.
#include "api/ModelApiClient.h"

#include "api/ModelApiSession.h"
#include "core/AttachmentStore.h"
#include "core/ChatMessage.h"
#include "i18n/I18n.h"

#include <stdexcept>

namespace {

// Carries out tool turns and prepares the message history they start from. A turn goes from
// toolTurn to runToolTurn, which checks the service and the context size, sends the body, possibly
// sends it again with the renamed limit, and then parses the answer or throws a classified error.
// Failures pass through mapToolFailure on the way out, which turns transport and parsing errors
// into those the agent knows. toolHistory sends nothing: it uses body() for trimming and
// attachments, then restores stored assistant messages. It also leaves hasAttachments_ set for the
// error classification of later turns.
ApiException networkError() {
    return ApiException(T(QStringLiteral("i18n.agent_network_error")), ApiErrorKind::network);
}

// The comparison is case-sensitive, so callers pass lower-cased text with lower-case needles.
bool containsAny(const QString& text, std::initializer_list<QLatin1String> needles) {
    for (const QLatin1String& needle : needles) {
        if (text.contains(needle)) {
            return true;
        }
    }
    return false;
}

// The service refuses the tool definitions themselves.
bool rejectsTools(const QString& body) {
    // Two groups must both match: "Tools are not supported" contains "tool" and "not support". A
    // message that merely mentions a tool, such as one about a bad argument, does not count.
    const QString lower = body.toLower();
    return containsAny(lower, {QLatin1String("tool"), QLatin1String("function")}) &&
           containsAny(lower, {QLatin1String("not support"), QLatin1String("unsupported"),
                               QLatin1String("does not support"), QLatin1String("not allowed"),
                               QLatin1String("not permitted")});
}

// What the agent sees of a failed turn: ApiException or ModelTurnException, nothing else of the
// transport or the answer.
std::exception_ptr mapToolFailure(std::exception_ptr failure, bool stopped) {
    try {
        std::rethrow_exception(failure);
    } catch (const ModelTurnException&) {
        return failure;
    } catch (const ApiException&) {
        return failure;
    } catch (const http::HttpException& e) {
        // Tested before the other transport cases, because cancel() force-closes the connection
        // and would otherwise look like a network error. A failure of another kind keeps its own
        // meaning even after a stop.
        if (stopped && e.kind() == http::HttpFailureKind::Closed) {
            return std::make_exception_ptr(
                ApiException(T(QStringLiteral("i18n.reply_stopped")), ApiErrorKind::other));
        }
        // The body is read through the reply's idle limit, whose failure has its own text.
        if (e.isTimeout() && e.phase() == http::TimeoutPhase::BodyGap) {
            return std::make_exception_ptr(ApiException(
                T(QStringLiteral("i18n.the_service_stopped_sending_data")), ApiErrorKind::network));
        }
        // A certificate failure does not go away by retrying.
        if (e.kind() == http::HttpFailureKind::Tls) {
            return std::make_exception_ptr(
                ApiException(T(QStringLiteral("i18n.https_certificate_verification_failed")),
                             ApiErrorKind::other));
        }
        // The remaining transport failures, among them time-outs while opening or waiting for the
        // head, share one network text.
        return std::make_exception_ptr(networkError());
    } catch (const FormatException&) {
    } catch (const TypeError&) {
    } catch (const Json::exception&) {
    } catch (const std::out_of_range&) {
    } catch (...) {
        // Unknown exceptions pass through unchanged. The four parsing types above have empty
        // handlers and fall to the return below, which reports an invalid response.
        return failure;
    }
    return std::make_exception_ptr(
        ModelTurnException(QString::fromLatin1(modelTurnCode::invalidResponse)));
}

} // namespace

// Wraps runToolTurn so that its failures leave in mapped form. Unlike fetchModels it does not call
// endReply, which keeps the connection usable for the run's next turn.
QCoro::Task<ModelToolTurn> ModelApiClient::Session::toolTurn(Json messages, QString model,
                                                             int outputLimit, QString systemPrompt,
                                                             Json tools, ToolTurnOptions options) {
    std::optional<ModelToolTurn> turn;
    std::exception_ptr failure;
    try {
        auto task = runToolTurn(std::move(messages), std::move(model), outputLimit,
                                std::move(systemPrompt), std::move(tools), options);
        turn = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::rethrow_exception(mapToolFailure(failure, stopped_));
    }
    co_return std::move(*turn);
}

QCoro::Task<ModelToolTurn> ModelApiClient::Session::runToolTurn(Json messages, QString model,
                                                                int outputLimit,
                                                                QString systemPrompt, Json tools,
                                                                ToolTurnOptions options) {
    model_ = model;
    co_await requireService(model);
    // The owner may have cancelled while the check was suspended, so the flag is read again before
    // the body is built.
    if (stopped_) {
        throwStopped();
    }
    Json body = modelToolBody(config_.protocol, model, systemPrompt, std::move(messages),
                              std::move(tools), options.allowTools, outputLimit);
    // Measured on the finished body, so system prompt, tools and history all count. An estimate
    // equal to the window passes: 32,768 of 32,768 is sent, 32,769 is refused without any request.
    // Nothing is trimmed here.
    if (estimateToolTokens(body) > options.contextWindowTokens) {
        throw ApiException(T(QStringLiteral("i18n.context_limit_local")), ApiErrorKind::context);
    }

    Response response = co_await sendToolRequest(body);
    // Empty means that the current response's error body has not been read yet; the stream is read
    // at most once per response.
    std::optional<QString> errorBody;
    if (config_.protocol == ApiProtocol::openAi &&
        (response.status == 400 || response.status == 422)) {
        errorBody = co_await readErrorBody(response.stream);
        if (modelApi::wantsCompletionTokenLimit(*errorBody)) {
            // Changes the body in place, so the second request differs from the first only in the
            // limit's name and position.
            modelApi::useCompletionTokenLimit(body);
            // The text belonged to the first response. Clearing it makes the code below read the
            // second response's own error if that fails too.
            errorBody.reset();
            // Happens at most once per turn, as there is no loop: a second refusal goes to
            // throwToolError.
            response = co_await sendToolRequest(body);
        }
    }
    if (response.status >= 200 && response.status <= 299) {
        co_return co_await readToolAnswer(response.stream);
    }
    if (!errorBody) {
        errorBody = co_await readErrorBody(response.stream);
    }
    throwToolError(response.status, *errorBody);
}

QCoro::Task<ModelApiClient::Response> ModelApiClient::Session::sendToolRequest(const Json& body) {
    // Also covers the second send, since the client may have been stopped while the first error
    // body was being read.
    if (stopped_) {
        throwStopped();
    }
    http::HttpRequest request;
    request.method = "POST";
    request.url = chatUri();
    request.headers = headers("application/json");
    request.body = json::dump(body);
    request.timeouts.openMs = openTimeoutMs;
    // A tool turn may wait 90 s for the response head, longer than the 40 s reply constant; the
    // gap limit takes over once the body is being read.
    request.timeouts.headMs = toolHeadTimeoutMs;
    request.timeouts.bodyGapMs = idleTimeoutMs_;
    request.maxBodyBytes = ModelToolTurn::maxAnswerBytes;
    http::HttpStream stream = httpClient_->send(std::move(request));
    const http::HttpResponseHead head = co_await stream.head();
    // Returned for every status, errors included, with the body still unread; the caller decides
    // how to read it.
    co_return Response{std::move(stream), head.status};
}

QCoro::Task<ModelToolTurn> ModelApiClient::Session::readToolAnswer(http::HttpStream& stream) {
    // The transport stops at the answer cap; the stream then ends early.
    const QByteArray bytes = co_await stream.readAll();
    // Must come before parsing, because an answer cut at the cap would otherwise be reported as
    // invalid instead of too large.
    if (stream.capExceeded()) {
        throw ModelTurnException(QString::fromLatin1(modelTurnCode::responseTooLarge));
    }
    // A stop during the read wins over an answer that did arrive, so a cancelled run gets no
    // further tool calls.
    if (stopped_) {
        throwStopped();
    }
    co_return ModelToolTurn::parseBody(bytes, config_.protocol);
}

void ModelApiClient::Session::throwToolError(int status, const QString& errorBody) const {
    // The general classification comes first; the tool-specific cases below only refine its
    // result.
    const ApiException classified = apiErrors::responseError(status, errorBody, hasAttachments_,
                                                             apiKey_, QString::fromUtf8(chatUri()));
    // Only errors left as other are searched for tool wording, so a context or authentication
    // error that happens to mention a tool keeps its kind. A 400 with "function calling is
    // unsupported" becomes a model error.
    if ((status == 400 || status == 422) && classified.kind() == ApiErrorKind::other &&
        rejectsTools(errorBody)) {
        throw ApiException(T(QStringLiteral("i18n.agent_tools_not_supported")), ApiErrorKind::model,
                           status);
    }
    // Context and authentication errors keep their specific text. Others get a general rejection
    // text with the status number, while kind and status are passed on in both cases.
    const bool ownText =
        classified.kind() == ApiErrorKind::context || classified.kind() == ApiErrorKind::auth;
    throw ApiException(
        ownText ? classified.message()
                : F(QStringLiteral("i18n.agent_request_rejected"), {QString::number(status)}),
        classified.kind(), status);
}

QCoro::Task<Json> ModelApiClient::Session::toolHistory(QList<ChatMessage> history, QString model,
                                                       QString systemPrompt,
                                                       qint64 contextWindowTokens,
                                                       QHash<qint64, Json> storedAssistantMessages,
                                                       std::function<void(int)> onContextTrimmed,
                                                       int outputLimit) {
    ReplyBodyInput input;
    // Runs parallel to input.history: entry i is the id of message i. It must be filled in the
    // same order and without gaps, as the request messages carry no ids.
    QList<QString> ids;
    input.history.reserve(history.size());
    ids.reserve(history.size());
    for (const ChatMessage& message : history) {
        input.history.append(ApiMessage::fromChatMessage(message));
        ids.append(QString::number(message.id));
    }
    // Gives up this copy before the body is built, so the messages are not held longer than
    // needed.
    history.clear();
    input.model = std::move(model);
    input.systemPrompt = std::move(systemPrompt);
    // Passed so that body() knows the output limit; only the messages of the result are used
    // further down.
    input.maxTokens = outputLimit;
    input.usageRequested = false;
    input.contextWindowTokens = contextWindowTokens;
    input.onContextTrimmed = std::move(onContextTrimmed);
    Json built = co_await body(std::move(input));

    // The stored messages are keyed by number, while ids holds strings, so the keys are converted
    // the same way: 42 becomes "42" on both sides. The JSON values are moved, not copied.
    QHash<QString, Json> stored;
    stored.reserve(storedAssistantMessages.size());
    for (auto it = storedAssistantMessages.begin(); it != storedAssistantMessages.end(); ++it) {
        stored.insert(QString::number(it.key()), std::move(it.value()));
    }
    // ids still lists the full history, including messages that trimming dropped from built, so
    // the two lengths can differ.
    co_return modelApi::restoreToolHistory(config_.protocol, isDeepSeekHost(),
                                           std::move(built["messages"]), ids, stored);
}
