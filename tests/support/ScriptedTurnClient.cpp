/*
 * Plays a shared script back as model turns and histories. A turn records its request, takes the
 * front answer and then returns a parsed turn, throws the scripted failure or waits; a history
 * records its arguments and answers with either the scripted history or one built from the chat
 * messages. A wait parks a promise in the script, and the test's release or a client's cancel
 * takes it out and completes it. The answers belong to the script but the cancelled flag to the
 * client, so a new client carries on with what an earlier one left.
 */
#include "support/ScriptedTurnClient.h"

#include "api/ApiException.h"
#include "i18n/I18n.h"
#include "support/ApiFixtures.h"

void ScriptedTurnClient::Script::release(Answer answer) {
    // The slot is emptied before the promise is set, so holding() is already false for whatever
    // runs next, and a release with nothing waiting does nothing.
    if (std::shared_ptr<Promise<Answer>> waiting = std::exchange(held_, nullptr)) {
        waiting->set(std::move(answer));
    }
}

void ScriptedTurnClient::Script::release() {
    // An empty answer lets a held history go on, but a held turn throws StateError for it.
    release(Answer());
}

void ScriptedTurnClient::Script::addText(const QString& text, std::optional<qint64> inputTokens,
                                         std::optional<qint64> outputTokens) {
    answers.push_back({ScriptedTurnClient::turn(text, {}, inputTokens, outputTokens), nullptr});
}

void ScriptedTurnClient::Script::addCalls(const QList<ModelToolCall>& calls, const QString& text) {
    answers.push_back({ScriptedTurnClient::turn(text, calls), nullptr});
}

void ScriptedTurnClient::Script::addFailure(std::exception_ptr failure) {
    answers.push_back({std::nullopt, std::move(failure)});
}

void ScriptedTurnClient::Script::addHold() {
    answers.push_back({std::nullopt, nullptr, true});
}

ScriptedTurnClient::ScriptedTurnClient(std::shared_ptr<Script> script)
    : script_(std::move(script)) {
    ++script_->clients;
}

QCoro::Task<ScriptedTurnClient::Answer> ScriptedTurnClient::hold() {
    auto promise = std::make_shared<Promise<Answer>>();
    // The script has a single slot, so only the latest hold can be released or cancelled.
    script_->held_ = promise;
    Future<Answer> answered = promise->future();
    co_return co_await answered;
}

QCoro::Task<ModelToolTurn> ScriptedTurnClient::toolTurn(Json messages, QString model,
                                                        int outputLimit, QString systemPrompt,
                                                        Json tools, bool allowTools,
                                                        qint64 window) {
    // The coroutine's own reference keeps the script alive over a wait, even if the client goes
    // away meanwhile.
    const std::shared_ptr<Script> script = script_;
    // Recorded before any check, so a turn that is refused or finds no answer still shows up in
    // requests; without a clock its time is 0.
    script->requests.push_back({std::move(messages), std::move(model), outputLimit,
                                std::move(systemPrompt), std::move(tools), allowTools, window,
                                script->clock != nullptr ? script->clock->nowMs() : 0});
    // Checked before an answer is taken, so a cancelled client leaves the script's next entry for
    // the client after it.
    if (cancelled_) {
        std::rethrow_exception(stopError());
    }
    if (script->answers.empty()) {
        throw StateError(QStringLiteral("the script has no answer left"));
    }
    Answer answer = std::move(script->answers.front());
    script->answers.pop_front();
    if (answer.hold) {
        auto waiting = hold();
        // The released answer replaces the hold entirely and goes through the same checks below,
        // failure first.
        answer = co_await std::move(waiting);
    }
    if (answer.failure) {
        std::rethrow_exception(answer.failure);
    }
    if (!answer.turn) {
        throw StateError(QStringLiteral("a held turn was released without an answer"));
    }
    co_return std::move(*answer.turn);
}

QCoro::Task<Json> ScriptedTurnClient::toolHistory(QList<ChatMessage> history, QString model,
                                                  QString systemPrompt, qint64 window,
                                                  QHash<qint64, Json> storedAssistantMessages,
                                                  std::function<void(int)> onTrimmed,
                                                  int outputLimit) {
    const std::shared_ptr<Script> script = script_;
    // Built before the history is moved into the record further down, which leaves the parameter
    // without its messages.
    Json built = Json::array();
    for (const ChatMessage& message : history) {
        built.push_back(
            Json{{"role", message.role.toStdString()}, {"content", message.content.toStdString()}});
    }
    script->histories.push_back({std::move(history), std::move(model), std::move(systemPrompt),
                                 window, std::move(storedAssistantMessages), outputLimit});
    // Clears the flag as it reads it, so one setting holds one history and the next goes straight
    // through.
    if (std::exchange(script->holdHistory, false)) {
        auto waiting = hold();
        const Answer answer = co_await std::move(waiting);
        if (answer.failure) {
            std::rethrow_exception(answer.failure);
        }
    }
    // Only reports a trim of 1; the history that is returned keeps all its messages.
    if (script->trimHistory && onTrimmed) {
        onTrimmed(1);
    }
    co_return script->history.value_or(std::move(built));
}

void ScriptedTurnClient::cancel() {
    ++script_->cancels;
    cancelled_ = true;
    // The flag is set first, so a turn this client asks for after the wait fails is refused as
    // well.
    if (std::shared_ptr<Promise<Answer>> waiting = std::exchange(script_->held_, nullptr)) {
        waiting->setException(stopError());
    }
}

ModelToolTurn ScriptedTurnClient::turn(const QString& text, const QList<ModelToolCall>& calls,
                                       std::optional<qint64> inputTokens,
                                       std::optional<qint64> outputTokens) {
    Json message = Json::object();
    message["role"] = "assistant";
    message["content"] = text.toStdString();
    if (!calls.isEmpty()) {
        Json wire = Json::array();
        for (const ModelToolCall& call : calls) {
            // A call marked with an argument error is sent as broken JSON, so the parser meets
            // arguments it cannot read.
            const std::string arguments =
                call.argumentError ? std::string("{not json") : call.arguments.dump();
            wire.push_back(Json{
                {"id", call.id.toStdString()},
                {"type", "function"},
                {"function", Json{{"name", call.name.toStdString()}, {"arguments", arguments}}}});
        }
        message["tool_calls"] = std::move(wire);
    }
    Json answer = Json::object();
    answer["choices"] = Json::array(
        {Json{{"finish_reason", calls.isEmpty() ? "stop" : "tool_calls"}, {"message", message}}});
    Json usage = Json::object();
    if (inputTokens) {
        usage["prompt_tokens"] = *inputTokens;
    }
    if (outputTokens) {
        usage["completion_tokens"] = *outputTokens;
    }
    // With both counts absent the answer has no usage entry at all; with the defaults it carries
    // 10 prompt and 5 completion tokens.
    if (!usage.empty()) {
        answer["usage"] = std::move(usage);
    }
    return ModelToolTurn::parse(answer, ApiProtocol::openAi);
}

ModelToolCall ScriptedTurnClient::call(const QString& id, const QString& name,
                                       const char* arguments) {
    ModelToolCall call;
    call.id = id;
    call.name = name;
    call.arguments = testsupport::parsed(arguments);
    return call;
}

std::exception_ptr ScriptedTurnClient::stopError() {
    return std::make_exception_ptr(ApiException(T(QStringLiteral("i18n.reply_stopped"))));
}
