/*
 * Translates between one in-memory form of a tool turn and the two wire protocols, with most
 * functions branching on the protocol. An answer goes from parseBody, which checks size and
 * syntax, to parse, which runs a single-use TurnParser: usage first, then the finish reason, then
 * content and calls, so a failure at a later stage still carries what was read before it. The
 * turn's assistantMessage must enter the history before appendModelToolResult adds the answers to
 * its calls. modelToolBody and restoreToolHistory take their Json by value and move elements out
 * of it.
 */
#include "api/ModelToolTurn.h"

#include "chat/ChatContext.h"
#include "core/Text.h"

#include <QSet>

#include <string_view>
#include <utility>
#include <vector>

namespace {

// Accepts 1 to 128 ASCII letters, digits, underscores and hyphens. The ranges are compared by
// hand, so the result does not depend on the locale: "read_file-2" passes, "read.file" does not.
bool isToolName(const std::string& name) {
    if (name.empty() || name.size() > 128) {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Limits what may travel on as a finish reason to 1 to 64 lowercase letters and underscores. The
// reason ends up in the exception, so free text from the service is kept out of it.
bool isReasonText(const std::string& reason) {
    if (reason.empty() || reason.size() > 64) {
        return false;
    }
    for (const char c : reason) {
        if (!((c >= 'a' && c <= 'z') || c == '_')) {
            return false;
        }
    }
    return true;
}

// The "text" of the text blocks of a list, joined with line breaks; non-objects are skipped
// unless every element must be an object.
QString joinedText(const Json& blocks) {
    QStringList parts;
    for (const Json& block : blocks) {
        if (json::hasType(block, "text")) {
            parts.append(json::requireString(block, "text"));
        }
    }
    return parts.join(QLatin1Char('\n'));
}

// Parses one answer in a single run: calls_ and ids_ grow while it reads, and calls_ is moved out
// at the end. It holds the answer by reference, so the Json must outlive the parser.
class TurnParser {
public:
    TurnParser(const Json& answer, ApiProtocol protocol)
        : answer_(answer)
        , anthropic_(protocol == ApiProtocol::anthropic) {}

    ModelToolTurn run() {
        // Runs before any check of the answer, so that reject can attach the token counts even
        // when the content turns out to be unusable.
        readUsage();
        try {
            return parseTurn();
        } catch (const ModelTurnException&) {
            // Caught first so that a specific code such as output_limit passes unchanged instead
            // of being flattened to invalid_response by a wider handler below.
            throw;
        } catch (const AppException&) {
        } catch (const Json::exception&) {
        } catch (const std::out_of_range&) {
        }
        // Reached only after one of the empty handlers above: a member that is missing or has the
        // wrong type ends with the same code as a failed explicit check.
        reject(modelTurnCode::invalidResponse);
    }

private:
    void readUsage() {
        if (!answer_.is_object()) {
            return;
        }
        // Usage is optional. Without a usage object both counts stay empty, which means unknown
        // rather than zero, and parsing goes on.
        const auto found = answer_.find("usage");
        if (found == answer_.end() || !found->is_object()) {
            return;
        }
        const Json& usage = *found;
        input_ = json::countAt(usage, anthropic_ ? "input_tokens" : "prompt_tokens");
        // Anthropic reports cached prompt tokens beside input_tokens, so they are added to get the
        // whole prompt: 100 plus 20 created plus 5 read gives 125. Without input_tokens nothing is
        // summed, since the cache counts alone would pass for a total.
        if (input_ && anthropic_) {
            for (const char* key : {"cache_creation_input_tokens", "cache_read_input_tokens"}) {
                const qint64 extra = json::countAt(usage, key).value_or(0);
                qint64 sum = 0;
                if (__builtin_add_overflow(*input_, extra, &sum)) {
                    // A sum past 64 bits leaves the count unknown; the loop stops because input_
                    // no longer holds a value to add to.
                    input_.reset();
                    break;
                }
                input_ = sum;
            }
        }
        output_ = json::countAt(usage, anthropic_ ? "output_tokens" : "completion_tokens");
    }

    // The one way out for an unusable answer. It takes whatever has been read so far, so reason_
    // is still empty when the failure comes before readReason.
    [[noreturn]] void reject(const char* code) const {
        throw ModelTurnException(QString::fromLatin1(code), reason_, input_, output_);
    }

    ModelToolTurn parseTurn() {
        // The depth is checked before the rest of the answer is read, because later steps copy
        // parts of it and a very deep document could exhaust the stack.
        if (!answer_.is_object() || json::deeperThan(answer_, ModelToolTurn::maxDepth)) {
            reject(modelTurnCode::invalidResponse);
        }
        // For anthropic the answer itself holds the stop reason. For openAi it sits in the first
        // choice, and further choices are ignored.
        const Json* choice = &answer_;
        if (!anthropic_) {
            const Json& choices = json::requireArray(answer_, "choices");
            if (choices.empty()) {
                reject(modelTurnCode::invalidResponse);
            }
            choice = &choices.front();
            if (!choice->is_object()) {
                reject(modelTurnCode::invalidResponse);
            }
        }
        // The reason is stored and judged before any content is read. A reply cut off by the
        // output limit is thus reported as such, not as the broken arguments the cut may have left
        // behind.
        readReason(*choice);
        classifyReason();

        ModelToolTurn turn;
        if (anthropic_) {
            readAnthropic(turn);
        } else {
            readOpenAi(*choice, turn);
        }
        // A turn that announces tool calls must contain at least one. The reverse is tolerated:
        // calls that arrive with an ordinary stop reason are kept.
        const bool toolReason = reason_ == QLatin1String(anthropic_ ? "tool_use" : "tool_calls");
        if (calls_.isEmpty() && toolReason) {
            reject(modelTurnCode::invalidResponse);
        }
        // Blank text counts as empty only when there are no calls, since a turn made of calls
        // alone is complete.
        if (calls_.isEmpty() && text::isBlank(turn.content)) {
            reject(modelTurnCode::emptyResponse);
        }
        // Moved only after both checks above, which read calls_.
        turn.calls = std::move(calls_);
        turn.inputTokens = input_;
        turn.outputTokens = output_;
        return turn;
    }

    void readReason(const Json& choice) {
        const auto found = choice.find(anthropic_ ? "stop_reason" : "finish_reason");
        // Leaves reason_ empty for a missing or null reason, which classifyReason then refuses.
        if (found == choice.end() || found->is_null()) {
            return;
        }
        if (found->is_string() && isReasonText(found->get_ref<const std::string&>())) {
            reason_ = QString::fromStdString(found->get_ref<const std::string&>());
        } else {
            // Stands in for a value that is no string or fails isReasonText. It is on no accepted
            // list, so the turn is refused while the exception still shows that some reason was
            // sent.
            reason_ = QStringLiteral("unknown");
        }
    }

    // Returns only for a reason that marks a finished turn. The three failure groups are tested
    // for both protocols alike, while the accepted reasons differ: "end_turn" is good for
    // anthropic and invalid for openAi.
    void classifyReason() const {
        if (!reason_) {
            reject(modelTurnCode::invalidResponse);
        }
        const QString& r = *reason_;
        if (r == u"length" || r == u"max_tokens" || r == u"model_context_window_exceeded") {
            reject(modelTurnCode::outputLimit);
        }
        if (r == u"insufficient_system_resource" || r == u"aborted") {
            reject(modelTurnCode::providerInterrupted);
        }
        if (r == u"content_filter" || r == u"refusal") {
            reject(modelTurnCode::refused);
        }
        const bool accepted = anthropic_
                                  ? (r == u"end_turn" || r == u"stop_sequence" || r == u"tool_use")
                                  : (r == u"stop" || r == u"tool_calls");
        // A reason not listed here is refused, so a new one introduced by a service has to be
        // added before its turns are accepted.
        if (!accepted) {
            reject(modelTurnCode::invalidResponse);
        }
    }

    void readAnthropic(ModelToolTurn& turn) {
        const Json& content = json::requireArray(answer_, "content");
        // A separate pass comes first because joinedText skips elements that are not objects, and
        // they would otherwise go unnoticed.
        for (const Json& block : content) {
            if (!block.is_object()) {
                reject(modelTurnCode::invalidResponse);
            }
        }
        turn.content = joinedText(content);
        for (const Json& block : content) {
            if (json::hasType(block, "tool_use")) {
                // A tool_use block holds id, name and input together, so it serves as both
                // holders. A missing input becomes a null pointer, which addCall records as an
                // argument error.
                const auto input = block.find("input");
                addCall(block, "id", block, input == block.end() ? nullptr : &*input);
            }
        }
        // The whole content array is kept, including block types not read here, so the next
        // request can send the turn back as it came.
        turn.assistantMessage = Json{{"role", "assistant"}, {"content", content}};
    }

    void readOpenAi(const Json& choice, ModelToolTurn& turn) {
        const Json& message = json::requireObject(choice, "message");
        const auto content = message.find("content");
        // Stays JSON null when the content is missing or null, as is usual for a turn of calls
        // alone, so the assistant message still has a "content" key.
        Json contentAsReceived = nullptr;
        if (content != message.end() && !content->is_null()) {
            if (content->is_array()) {
                turn.content = joinedText(*content);
            } else if (content->is_string()) {
                turn.content = QString::fromStdString(content->get_ref<const std::string&>());
            } else {
                reject(modelTurnCode::invalidResponse);
            }
            // A copy of the received value, not of turn.content: an array of blocks goes back as
            // an array although its text was joined for display.
            contentAsReceived = *content;
        }
        // Several services send "tool_calls": null for a turn without calls.
        const auto toolCalls = message.find("tool_calls");
        const bool hasCalls = toolCalls != message.end() && !toolCalls->is_null();
        if (hasCalls && !toolCalls->is_array()) {
            reject(modelTurnCode::invalidResponse);
        }
        if (hasCalls) {
            for (const Json& element : *toolCalls) {
                const Json& function = json::requireObject(element, "function");
                const auto arguments = function.find("arguments");
                // Lives outside the checks below because addCall gets a pointer into it. It stays
                // empty for arguments that are not a string or do not parse.
                std::optional<Json> parsed;
                if (arguments != function.end() && arguments->is_string()) {
                    const std::string& text = arguments->get_ref<const std::string&>();
                    // OpenAi sends arguments as a string holding JSON, so they need a parse of
                    // their own. The depth check on the answer saw only a string and could not
                    // count the levels inside it.
                    parsed = json::parse(
                        QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
                    // Arguments nested past the limit count as unusable, never walked further.
                    if (parsed && json::deeperThan(*parsed, ModelToolTurn::maxDepth)) {
                        parsed.reset();
                    }
                }
                addCall(element, "id", function, parsed ? &*parsed : nullptr);
            }
        }
        Json assistant{{"role", "assistant"}, {"content", std::move(contentAsReceived)}};
        // An empty list counts as a turn without calls and is left out of the message. A filled
        // one is copied unchanged, with the argument strings exactly as the service wrote them.
        if (hasCalls && !toolCalls->empty()) {
            assistant["tool_calls"] = *toolCalls;
        }
        // Reasoning members are carried along only in their expected types, string and array;
        // anything else is dropped without failing the turn.
        const auto reasoning = message.find("reasoning_content");
        if (reasoning != message.end() && reasoning->is_string()) {
            assistant["reasoning_content"] = *reasoning;
        }
        const auto details = message.find("reasoning_details");
        if (details != message.end() && details->is_array()) {
            assistant["reasoning_details"] = *details;
        }
        turn.assistantMessage = std::move(assistant);
    }

    // idHolder holds "id", nameHolder holds "name"; input is the parsed arguments or none.
    void addCall(const Json& idHolder, const char* idKey, const Json& nameHolder,
                 const Json* input) {
        // A bad id or name refuses the whole turn, whereas bad arguments only mark the call:
        // without a usable id no result could be matched to it.
        const auto id = idHolder.find(idKey);
        const auto name = nameHolder.find("name");
        if (id == idHolder.end() || !id->is_string() || name == nameHolder.end() ||
            !name->is_string() || !isToolName(name->get_ref<const std::string&>())) {
            reject(modelTurnCode::invalidResponse);
        }
        ModelToolCall call;
        call.id = QString::fromStdString(id->get_ref<const std::string&>());
        // The length is counted in UTF-16 units of the QString, not in bytes.
        if (call.id.isEmpty() || call.id.size() > 200) {
            reject(modelTurnCode::invalidResponse);
        }
        // The 65th call is refused, and so is a repeated id, because results are tied to calls by
        // id alone.
        if (calls_.size() >= ModelToolTurn::maxCalls || ids_.contains(call.id)) {
            reject(modelTurnCode::invalidResponse);
        }
        call.name = QString::fromStdString(name->get_ref<const std::string&>());
        if (input != nullptr && input->is_object()) {
            call.arguments = *input;
        } else {
            // The call is kept with its default empty object as arguments, so it can still be
            // answered under its id. Callers must test argumentError before they rely on the
            // arguments.
            call.argumentError = true;
        }
        ids_.insert(call.id);
        calls_.append(std::move(call));
    }

    const Json& answer_;
    const bool anthropic_;
    std::optional<qint64> input_;
    std::optional<qint64> output_;
    std::optional<QString> reason_;
    QList<ModelToolCall> calls_;
    QSet<QString> ids_;
};

} // namespace

Json ModelToolCall::toJson() const {
    Json out{{"id", id.toStdString()}, {"name", name.toStdString()}, {"arguments", arguments}};
    if (argumentError) {
        out["argumentError"] = true;
    }
    return out;
}

ModelToolCall ModelToolCall::fromJson(const Json& value) {
    ModelToolCall call;
    call.id = json::requireString(value, "id");
    call.name = json::requireString(value, "name");
    call.arguments = json::requireObject(value, "arguments");
    // An absent flag reads as false, matching toJson, which writes it only when set.
    call.argumentError = json::optionalBool(value, "argumentError").value_or(false);
    return call;
}

ModelToolTurn ModelToolTurn::parse(const Json& answer, ApiProtocol protocol) {
    return TurnParser(answer, protocol).run();
}

ModelToolTurn ModelToolTurn::parseBody(QByteArrayView body, ApiProtocol protocol) {
    // Tested before the parse, so an oversized body costs no parsing. A body of exactly 4194304
    // bytes still passes.
    if (body.size() > maxAnswerBytes) {
        throw ModelTurnException(QString::fromLatin1(modelTurnCode::responseTooLarge));
    }
    // The parse also refuses bytes that are not UTF-8.
    const std::optional<Json> answer = json::parse(body);
    if (!answer || !answer->is_object()) {
        throw ModelTurnException(QString::fromLatin1(modelTurnCode::invalidResponse));
    }
    return parse(*answer, protocol);
}

Json modelToolBody(ApiProtocol protocol, const QString& model, const QString& systemPrompt,
                   Json messages, Json tools, bool allowTools, int outputLimit) {
    const bool anthropic = protocol == ApiProtocol::anthropic;
    const std::string system = systemPrompt.toStdString();
    Json body{{"model", model.toStdString()}, {"stream", false}, {"max_tokens", outputLimit}};
    Json list = Json::array();
    // The system prompt is the first message for openAi and a top-level member for anthropic.
    if (!anthropic) {
        list.push_back(Json{{"role", "system"}, {"content", system}});
    }
    if (messages.is_array()) {
        for (Json& message : messages) {
            list.push_back(std::move(message));
        }
    }
    body["messages"] = std::move(list);
    if (anthropic) {
        body["system"] = system;
    }
    // Services refuse an empty tool list, and with it a choice among no tools.
    if (!tools.is_array() || tools.empty()) {
        return body;
    }
    // The tools are still listed when calls are not allowed; only the choice is set to none, as an
    // object for anthropic and a plain string for openAi.
    if (!allowTools) {
        body["tool_choice"] = anthropic ? Json{{"type", "none"}} : Json("none");
    }
    Json entries = Json::array();
    for (Json& tool : tools) {
        if (anthropic) {
            // Moves one member out of the tool, so it can be used once per key. A missing member,
            // or a tool that is no object, gives null. Anthropic's "input_schema" is filled from
            // "parameters".
            const auto field = [&tool](const char* key) {
                const auto found = tool.is_object() ? tool.find(key) : tool.end();
                return found == tool.end() ? Json() : std::move(*found);
            };
            entries.push_back(Json{{"name", field("name")},
                                   {"description", field("description")},
                                   {"input_schema", field("parameters")}});
        } else {
            entries.push_back(Json{{"type", "function"}, {"function", std::move(tool)}});
        }
    }
    body["tools"] = std::move(entries);
    return body;
}

qint64 estimateToolTokens(const Json& body) {
    qint64 extra = 0;
    // An attachment is written as its bare type and priced apart, without copying the body.
    const QByteArray text = json::dumpReplacing(body, [&extra](const Json& object) {
        const auto type = object.find("type");
        if (type == object.end() || !type->is_string()) {
            return std::optional<Json>();
        }
        const std::string& name = type->get_ref<const std::string&>();
        // A fixed price replaces the attachment's data, whose encoded text would inflate the
        // estimate by its sheer length. A price of 0 marks an ordinary object, which is written in
        // full.
        const qint64 price = name == "image" || name == "image_url" ? 2048
                             : name == "document" || name == "file" ? 4096
                                                                    : 0;
        if (price == 0) {
            return std::optional<Json>();
        }
        extra += price;
        return std::optional<Json>(Json{{"type", name}});
    });
    // Must follow the dump, which fills extra as it walks the body. With 300 tokens of text, one
    // image and a limit of 1000 the result is 300 + 2048 + 1000 = 3348.
    qint64 tokens = ChatContext::estimateTokensUtf8(std::string_view(text.data(), text.size()));
    tokens += extra;
    std::optional<qint64> limit;
    if (body.is_object()) {
        if (const auto found = body.find("max_tokens"); found != body.end()) {
            limit = json::asInt(*found);
        }
        // max_tokens wins when both are present; the other name is consulted only if the first
        // gives no integer. With neither, 4096 is assumed.
        if (!limit) {
            if (const auto found = body.find("max_completion_tokens"); found != body.end()) {
                limit = json::asInt(*found);
            }
        }
    }
    return tokens + limit.value_or(4096);
}

// Anthropic takes a result as a block inside a user message, openAi as a message with a role of
// its own. The call's id links it to the request in both.
Json modelToolResult(ApiProtocol protocol, const ModelToolCall& call, const QString& result) {
    if (protocol == ApiProtocol::anthropic) {
        return Json{{"role", "user"},
                    {"content", Json::array({Json{{"type", "tool_result"},
                                                  {"tool_use_id", call.id.toStdString()},
                                                  {"content", result.toStdString()}}})}};
    }
    return Json{{"role", "tool"},
                {"tool_call_id", call.id.toStdString()},
                {"content", result.toStdString()}};
}

void appendModelToolResult(Json& messages, ApiProtocol protocol, const ModelToolCall& call,
                           const QString& result) {
    // Anything but an array is replaced, so a null value can serve as an empty history.
    if (!messages.is_array()) {
        messages = Json::array();
    }
    Json message = modelToolResult(protocol, call, result);
    if (protocol == ApiProtocol::anthropic && !messages.empty()) {
        Json& last = messages.back();
        // The result joins the last message only if that is a user message with an array of
        // blocks. A user message with plain string content stays untouched and the result follows
        // as a new message.
        if (last.is_object() && last.value("role", Json()) == "user") {
            const auto content = last.find("content");
            if (content != last.end() && content->is_array()) {
                content->push_back(std::move(message["content"][0]));
                return;
            }
        }
    }
    messages.push_back(std::move(message));
}

namespace modelApi {

Json restoreToolHistory(ApiProtocol protocol, bool deepSeekHost, Json bodyMessages,
                        const QList<QString>& historyIds,
                        const QHash<QString, Json>& storedAssistantMessages) {
    // System entries are taken out first, since historyIds has no ids for them and counting them
    // would shift the matching below.
    std::vector<Json> entries;
    if (bodyMessages.is_array()) {
        for (Json& entry : bodyMessages) {
            if (!(entry.is_object() && entry.value("role", Json()) == "system")) {
                entries.push_back(std::move(entry));
            }
        }
    }
    const bool anthropic = protocol == ApiProtocol::anthropic;
    const bool fold = !anthropic && deepSeekHost;
    // The body keeps the newest messages: entry i belongs to the history's tail.
    const qsizetype offset = historyIds.size() - static_cast<qsizetype>(entries.size());
    Json output = Json::array();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Json& entry = entries[i];
        const bool assistant = entry.is_object() && entry.value("role", Json()) == "assistant";
        // Counted from the position in entries, not in output, so replies folded away do not shift
        // later matches.
        const qsizetype index = offset + static_cast<qsizetype>(i);
        if (assistant && index >= 0 && index < historyIds.size()) {
            const auto stored = storedAssistantMessages.constFind(historyIds[index]);
            if (stored != storedAssistantMessages.cend() && stored->is_object()) {
                for (const char* key : {"reasoning_content", "reasoning_details"}) {
                    const auto found = stored->find(key);
                    if (found != stored->end() && !found->is_null()) {
                        entry[key] = *found;
                    }
                }
                const auto content = stored->find("content");
                // Only the thinking blocks are taken from the stored message; its text stays
                // behind because the entry already has its own.
                if (anthropic && content != stored->end() && content->is_array()) {
                    Json blocks = Json::array();
                    for (const Json& block : *content) {
                        if (json::hasType(block, "thinking") ||
                            json::hasType(block, "redacted_thinking")) {
                            blocks.push_back(block);
                        }
                    }
                    // Thinking blocks go in front of the former content. String content is wrapped
                    // as a text block, because one array cannot mix blocks and a bare string.
                    if (!blocks.empty()) {
                        Json former = entry.value("content", Json(""));
                        if (former.is_array()) {
                            for (Json& part : former) {
                                blocks.push_back(std::move(part));
                            }
                        } else {
                            blocks.push_back(Json{{"type", "text"}, {"text", std::move(former)}});
                        }
                        entry["content"] = std::move(blocks);
                    }
                }
            }
        }
        // Tested after the restoring above, so a reply that just got its reasoning back is not
        // folded. A reply with no user message before it is kept as it is.
        if (fold && assistant && !entry.contains("reasoning_content") && !output.empty() &&
            output.back().is_object() && output.back().value("role", Json()) == "user") {
            Json& user = output.back();
            Json userContent = user.value("content", Json(""));
            // Content is made an array of blocks so the reply can be added as a separate one: "Hi"
            // becomes one text block, and the heading with the reply becomes the second.
            if (!userContent.is_array()) {
                userContent = Json::array({Json{
                    {"type", "text"}, {"text", userContent.is_string() ? userContent : Json("")}}});
            }
            const Json reply = entry.value("content", Json(""));
            std::string text = "\n" + foldHeading.toStdString() + "\n";
            if (reply.is_string()) {
                text += reply.get_ref<const std::string&>();
            }
            userContent.push_back(Json{{"type", "text"}, {"text", std::move(text)}});
            user["content"] = std::move(userContent);
            // The reply is not added on its own. The user message therefore stays last, and a
            // directly following reply without reasoning folds into it too.
            continue;
        }
        output.push_back(std::move(entry));
    }
    return output;
}

} // namespace modelApi
