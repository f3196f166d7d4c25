// The short requests of the model client: the service's model list (a plain GET), a chat's
// title and the memory merge (both ordinary streamed replies with a fixed instruction and a
// bounded collection of the answer).
#include "api/ModelApiClient.h"

#include "api/ModelApiSession.h"
#include "api/ReplyStream.h"
#include "chat/MemoryProfile.h"
#include "core/ChatTopic.h"
#include "core/ServicePolicy.h"
#include "core/Text.h"
#include "i18n/I18n.h"

#include <algorithm>

// Runs the model list, chat title and memory merge on the client's session. The list is a direct
// GET whose JSON is checked, filtered, sorted and freed of duplicates, with its failures mapped
// separately. Title and merge instead go through streamReply and gather text in an onChunk
// callback, then normalize what was gathered. They differ in how they bound it: the title cancels
// the session once it has enough, while the merge drops the surplus and reads on to the end.
const QString ModelApiClient::topicTitleInstruction = QStringLiteral(
    "根据这段对话拟一个简短标题，使用对话的语言。只输出标题，不加引号、序号或解释。");

namespace {

// The key is looked up when the error is created, so the exception already carries displayable
// text.
ApiException modelListFailure(const char* key) {
    return ApiException(T(QString::fromLatin1(key)), ApiErrorKind::other);
}

ApiMessage userMessage(QString content) {
    ApiMessage message;
    message.role = QStringLiteral("user");
    message.content = std::move(content);
    return message;
}

} // namespace

std::exception_ptr ModelApiClient::mapModelListFailure(std::exception_ptr failure, bool stopped) {
    // Rethrowing is the way to learn the type behind an exception_ptr. The original pointer stays
    // intact and is passed on when no case here applies, including a silent gap within the body.
    try {
        std::rethrow_exception(failure);
    } catch (const http::HttpException& e) {
        // Opening (connection included) and the response head each have their limit.
        if (e.isTimeout() && e.phase() != http::TimeoutPhase::BodyGap) {
            return std::make_exception_ptr(modelListFailure("i18n.fetching_models_timed_out"));
        }
    } catch (...) {
    }
    // Not a streamed chat request: never sent again on its own.
    return modelApi::mapFailure(failure, stopped, false);
}

QCoro::Task<QStringList> ModelApiClient::Session::fetchModels() {
    std::exception_ptr failure;
    QStringList ids;
    try {
        ids = co_await readModelList();
    } catch (...) {
        // The failure is kept rather than handled here so that endReply runs on success and on
        // failure alike.
        failure = std::current_exception();
    }
    endReply();
    if (failure) {
        std::rethrow_exception(mapModelListFailure(failure, stopped_));
    }
    co_return ids;
}

QCoro::Task<QStringList> ModelApiClient::Session::readModelList() {
    // No model is chosen yet, so the check gets an empty name; single models are filtered below
    // once their ids are known.
    co_await requireService(QString());

    http::HttpRequest request;
    request.method = "GET";
    request.url = config_.baseUrl.toUtf8() + "/models";
    request.headers = headers("application/json");
    request.timeouts.openMs = modelListOpenTimeoutMs;
    request.timeouts.headMs = modelListHeadTimeoutMs;
    request.timeouts.bodyGapMs = idleTimeoutMs_;
    // The limit is 16 << 20 = 16,777,216 bytes. Beyond it capExceeded() is true, the parse is
    // skipped, and the user gets the same error as for malformed JSON.
    request.maxBodyBytes = modelListBodyLimit;
    http::HttpStream stream = httpClient_->send(std::move(request));
    const http::HttpResponseHead head = co_await stream.head();
    if (head.status < 200 || head.status > 299) {
        const QString errorBody = co_await readErrorBody(stream);
        throw ApiException(
            F(QStringLiteral("i18n.model_fetch_failed"),
              {QString::number(head.status), apiErrors::errorMessage(errorBody, apiKey_)}),
            ApiErrorKind::other);
    }

    const QByteArray body = co_await stream.readAll();
    // The parse also refuses bytes that are not UTF-8.
    const std::optional<Json> root = stream.capExceeded() ? std::nullopt : json::parse(body);
    if (!root) {
        throw modelListFailure("i18n.invalid_model_list_enter");
    }
    // Valid JSON of another shape gets its own message. The is_object test must come first, since
    // the lookup of "data" needs an object.
    if (!root->is_object() || !root->contains("data") || !(*root)["data"].is_array()) {
        throw modelListFailure("i18n.this_service_does_not_provide");
    }

    const QString presetId = config_.presetId.value_or(QString());
    QStringList ids;
    // One odd entry does not spoil the list: items that are not objects, or lack a string id, are
    // skipped. If nothing is left, the result is an empty list and not an error.
    for (const Json& item : (*root)["data"]) {
        if (!item.is_object()) {
            continue;
        }
        const auto id = item.find("id");
        if (id == item.end() || !id->is_string()) {
            continue;
        }
        QString value = json::toQString(id->get<std::string>());
        // Applies the service policy to each id, so a blocked model is left out although the
        // service offers it.
        if (value.isEmpty() || servicePolicy::current().blocks(config_.baseUrl, value, presetId)) {
            continue;
        }
        ids.append(std::move(value));
    }
    // QString orders by UTF-16 code units.
    std::sort(ids.begin(), ids.end());
    // std::unique only drops equal neighbours, so this depends on the sort before it: b, a, b
    // becomes a, b, b and then a, b.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    co_return ids;
}

QCoro::Task<std::optional<QString>>
ModelApiClient::Session::generateTopicTitle(QString model, QString userText,
                                            QString assistantText) {
    // Each side is cut separately to 700 units, so a long question cannot crowd out the answer.
    QList<ApiMessage> history{
        userMessage(QStringLiteral("用户：") + text::cutUnits(userText, titleSourceUnits) +
                    QStringLiteral("\n助手：") + text::cutUnits(assistantText, titleSourceUnits))};
    QString collected;
    bool enough = false;
    StreamReplyOptions options;
    options.maxTokens = titleMaxTokens;
    // The callback refers to locals of this coroutine, which stay valid because the reply is
    // awaited before they go out of scope.
    options.onChunk = [this, &collected, &enough](const QString& chunk) {
        if (enough) {
            return;
        }
        // Chunks are added whole, so the text may pass the threshold: 115 units plus a chunk of 10
        // gives 125, and then the stop follows.
        collected += chunk;
        if (collected.size() >= titleCollectUnits) {
            // Enough for a title: stop listening, which ends the request and its connection.
            enough = true;
            // Sets off the stop error caught below. enough must already be true by then, or that
            // error would be rethrown as a real failure. The session is stopped afterwards and
            // cannot send again.
            cancel();
        }
    };
    try {
        auto reply = streamReply(std::move(history), std::move(model), topicTitleInstruction,
                                 std::move(options));
        co_await std::move(reply);
    } catch (const ApiException&) {
        // The failure that our own stop causes ends nothing that matters.
        if (!enough) {
            throw;
        }
    }
    // Reached after a full answer and after the early stop alike; normalizing may still yield no
    // title.
    co_return normalizeGeneratedTopicTitle(collected);
}

QCoro::Task<std::optional<QString>>
ModelApiClient::Session::mergeMemoryProfile(QString model, QString profile, QString dialogue,
                                            int contextWindowTokens) {
    QList<ApiMessage> history{userMessage(memoryMergeUserContent(profile, dialogue))};
    QString collected;
    qsizetype collectedCodePoints = 0;
    StreamReplyOptions options;
    options.maxTokens = mergeMaxTokens;
    options.contextWindowTokens = contextWindowTokens;
    // A merge cut off midway would lose parts of the profile, so an answer without its end marker
    // fails instead of being returned.
    options.requireComplete = true;
    // An empty answer is not an error here; it reaches the normalizing step, and the caller gets
    // no profile.
    options.allowEmpty = true;
    // The rest of the answer is still read, so that its end marker is checked.
    options.onChunk = [&collected, &collectedCodePoints](const QString& chunk) {
        // Room left in code points. With a limit of 1,000 and 990 kept, a chunk of 25 is clipped
        // to 10; later chunks find no room and are dropped.
        const qsizetype room = memoryLimits::answerCodePoints - collectedCodePoints;
        if (room <= 0) {
            return;
        }
        const QString kept = text::clipCodePoints(chunk, room);
        collected += kept;
        // Counted in code points because QString::size() counts UTF-16 units, where a character
        // outside the basic plane takes two.
        collectedCodePoints += text::codePointLength(kept);
    };
    auto reply = streamReply(std::move(history), std::move(model), memoryMergeInstruction,
                             std::move(options));
    co_await std::move(reply);
    co_return normalizeMemoryProfile(collected);
}
