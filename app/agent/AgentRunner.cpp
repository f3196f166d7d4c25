/*
 * Drives an agent task from its stored state to an answer. run() claims the one process-wide slot,
 * start() checks permission and service and gathers what requests need, and loop() alternates
 * between asking the model and working off the calls it left in pending. Progress is saved around
 * requests and tool calls, so a later run can resume from the stored task. pause() raises a flag
 * and cancels the work in flight; check() turns the flags into an exception at the points where
 * the run may stop. stop() then records the reason, and end() frees the slot.
 */
#include "agent/AgentRunner.h"

#include "agent/AgentBackground.h"
#include "agent/AgentContext.h"
#include "agent/AgentEntries.h"
#include "agent/AgentInstructions.h"
#include "agent/AgentPolicy.h"
#include "agent/AgentRunStop.h"
#include "agent/AgentTools.h"
#include "api/ApiException.h"
#include "api/ModelToolTurn.h"
#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Logging.h"
#include "core/SettingsKeys.h"
#include "core/StorefrontPolicy.h"
#include "core/Worker.h"
#include "i18n/I18n.h"
#include "platform/http/HttpTypes.h"

#include <QDateTime>
#include <QScopeGuard>

#include <algorithm>

namespace {

AgentRunner* activeRunner = nullptr;

const QString runnerOn = QStringLiteral("1");

const char invalidArgumentsText[] =
    "Invalid arguments JSON. Generate a valid JSON object matching the tool schema.";
const char toolFailedText[] = "Tool failed or rejected its arguments/source. Try a corrected "
                              "call or use other evidence; do not repeat the same failing call.";
const char skippedText[] = "Not executed: this run reached its tool-call limit.";

// A tool call cut short by its transport's own time-out counts as a time-out too.
bool runnerHttpTimeout(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const http::HttpException& e) {
        return e.isTimeout();
    } catch (...) {
        return false;
    }
}

// The step index a pending entry names; a stored entry that names none of the steps is refused
// rather than trusted.
qsizetype runnerStepIndex(const Json& entry, const Json& steps) {
    const auto step = entry.find("step");
    if (step == entry.end() || !step->is_number_integer() || step->get<qint64>() < 0 ||
        step->get<qint64>() >= static_cast<qint64>(steps.size()) ||
        !steps[static_cast<std::size_t>(step->get<qint64>())].is_object()) {
        throw FormatException(QStringLiteral("Pending step"));
    }
    return static_cast<qsizetype>(step->get<qint64>());
}

QString runnerResultText(const Json& result) {
    // With replace, text that is not valid UTF-8 gets replacement characters; the default handler
    // would throw and end the run over one odd tool result.
    return QString::fromStdString(result.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

// The state of one run, fixed at its start.
struct AgentRunner::Run {
    // The task's counters go on across runs while the limits hold for one run, so limits are
    // tested on the difference: a task resumed at 12 rounds and now at 15 has used 3.
    qint64 startRounds = 0;
    qint64 startCalls = 0;
    // Only steps from this index on are searched for repetition, so a resumed task is not judged
    // by what earlier runs did.
    std::size_t startSteps = 0;
    std::unique_ptr<TimerHandle> timer;
    QMetaObject::Connection preferences;
    std::optional<AgentBackground> lease;
    Json tools = Json::array();
    QString prompt;
    qint64 window = 0;
    Json history = Json::array();
    int retries = 0;
};

std::shared_ptr<AgentRunner> AgentRunner::create(AgentRunnerServices services) {
    return std::shared_ptr<AgentRunner>(new AgentRunner(std::move(services)));
}

AgentRunner::AgentRunner(AgentRunnerServices services)
    : services_(std::move(services))
    , store_(services_.store) {}

AgentRunner::~AgentRunner() {
    // A destroyed runner can never stay the process's active one.
    if (activeRunner == this) {
        activeRunner = nullptr;
    }
}

AgentRunner* AgentRunner::active() {
    return activeRunner;
}

void AgentRunner::setActive(AgentRunner* runner) {
    activeRunner = runner;
}

AgentUpdates& AgentRunner::updates() {
    static AgentUpdates updates;
    return updates;
}

// The flag is set before anything is cancelled, so a wait that ends because of the cancelling
// already finds it at the next check(). The run itself ends later, when its coroutine reaches that
// check().
void AgentRunner::pause() {
    paused_ = true;
    if (client_) {
        client_->cancel();
    }
    if (toolExecutor_) {
        toolExecutor_->cancel();
    }
}

// Silences only this runner's own signal. The run still winds down through pause(), and publish()
// goes on reporting the task to listeners of updates().
void AgentRunner::dispose() {
    disposed_ = true;
    pause();
    disconnect(this, &AgentRunner::changed, nullptr, nullptr);
}

QCoro::Task<> AgentRunner::run(std::shared_ptr<AgentTask> task) {
    if (task->status == AgentTask::completed) {
        co_return;
    }
    // Tested and set with no wait between them, so two runs never overlap.
    if (activeRunner != nullptr) {
        throw ApiException(T(QStringLiteral("i18n.agent_busy")), ApiErrorKind::other);
    }
    // Keeps the runner alive while the coroutine waits, even if its owner lets go of it. Being
    // declared before run and ending, it is released after end() has finished with the members.
    const std::shared_ptr<AgentRunner> self = shared_from_this();
    activeRunner = this;
    task_ = std::move(task);
    startedMs_ = services_.clock.nowMs();
    stoppedMs_.reset();
    addedMs_ = 0;
    paused_ = false;
    timedOut_ = false;

    Run run;
    run.startRounds = task_->rounds;
    run.startCalls = task_->calls;
    run.startSteps = task_->steps.size();
    // timedOut_ is set before pause(), and check() and AgentRunStop::of look at it first, so a run
    // out of time is not taken for one the user paused.
    run.timer = services_.timers.start(runTimeMs, [this] {
        timedOut_ = true;
        pause();
    });
    run.preferences = connect(&services_.preferences, &AppPreferences::changed, this,
                              &AgentRunner::preferenceChanged);
    // The end runs whatever happens, also when the stop cannot be saved: one failed save must
    // not leave the run active for the rest of the application's life.
    const auto ending = qScopeGuard([this, &run] { end(run); });

    // The exception is carried out of the handler because C++ allows no co_await inside a catch
    // block and stop() has to wait for a save. If that save fails too, its exception leaves run()
    // after end() has run.
    std::exception_ptr failure;
    try {
        auto starting = start(run);
        co_await std::move(starting);
        auto looping = loop(run);
        co_await std::move(looping);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto stopping = stop(failure);
        co_await std::move(stopping);
    }
}

QCoro::Task<> AgentRunner::start(Run& run) {
    auto permission = permitted();
    if (!co_await std::move(permission)) {
        throw StateError(QStringLiteral("i18n.agent_disabled"));
    }
    run.lease.emplace(services_.messenger);
    auto leasing = run.lease->acquire(T(QStringLiteral("i18n.agent_background")));
    co_await std::move(leasing);

    // With finalReady the answer is already stored and only complete() is left, so no service, key
    // or client is needed and client_ stays empty.
    if (!task_->finalReady) {
        auto reading = services_.store.providers();
        const std::vector<ProviderConfig> providers = co_await std::move(reading);
        const ProviderConfig* service = findProvider(providers, task_->providerId);
        // A service that is gone, speaks another protocol or has another address than the task
        // recorded ends the run as failed. A task without an endpoint skips the address test.
        if (service == nullptr || service->protocol != task_->protocol ||
            (!task_->endpoint.isEmpty() && task_->endpoint != service->baseUrl)) {
            throw StateError(QStringLiteral("i18n.agent_provider_changed"));
        }
        const ProviderConfig config = *service;
        auto allowing =
            services_.storefront.requireAllowed(config.baseUrl, task_->model, config.presetId);
        co_await std::move(allowing);
        auto keyReading = services_.store.apiKey(config.id);
        const std::optional<QString> key = co_await std::move(keyReading);
        if (!key || key->isEmpty()) {
            throw StateError(QStringLiteral("i18n.this_service_has_no_api"));
        }
        client_ = services_.turnClients(config, *key);
    }

    AgentTask& task = *task_;
    task.status = AgentTask::running;
    task.error.reset();
    task.errorCode.reset();
    task.contextBlocked = false;
    // A notice left from an earlier run would make finish() mark the new answer as partial.
    if (!task.finalReady) {
        task.finishNotice.reset();
    }
    // The goal is messages[0] from here on; request() counts on that when it copies from index 1.
    if (task.messages.empty()) {
        task.messages.push_back(agentEntries::goalMessage(task.goal));
    }

    // The switch alone is not enough: search counts as ready only with a selected provider and a
    // key that is more than blanks.
    auto searchSwitch = services_.store.setting(settingsKeys::searchEnabled);
    bool searchReady = co_await std::move(searchSwitch) == runnerOn;
    if (searchReady) {
        auto selecting = services_.store.selectedSearchProvider();
        const std::optional<SearchProviderConfig> search = co_await std::move(selecting);
        searchReady = false;
        if (search) {
            auto searchKey = services_.store.searchApiKey(*search);
            const std::optional<QString> key = co_await std::move(searchKey);
            searchReady = key && !key->trimmed().isEmpty();
        }
    }
    run.tools = agentTools(task_->projectId.has_value(), searchReady);
    run.prompt = AgentInstructions::systemPrompt(task_->systemPrompt,
                                                 QDateTime::fromMSecsSinceEpoch(startedMs_));
    run.window = services_.preferences.agentContextWindowTokens();
    const qint64 initial = AgentPolicy::initialOutput(run.window);
    // Never below initial, since std::clamp is undefined when its lower bound exceeds the upper
    // one. The clamp keeps a limit that retried() raised in an earlier run, as far as the present
    // window allows it.
    const qint64 maximum = std::max(initial, AgentPolicy::maximumOutput(run.window));
    task_->outputTokenLimit = std::clamp(task_->outputTokenLimit, initial, maximum);

    run.history = Json::array({agentEntries::goalMessage(task_->goal)});
    if (task_->topicId && !task_->finalReady) {
        auto history = chatHistory(run);
        run.history = co_await std::move(history);
    }

    auto saving = save();
    co_await std::move(saving);
    changedAndPublished();
    run.retries = 0;
}

// Builds the history of a task that belongs to a chat topic. Needs topicId and client_, so start()
// calls it only for a task whose answer is not ready yet.
QCoro::Task<Json> AgentRunner::chatHistory(const Run& run) {
    const std::shared_ptr<AgentTask> task = task_;
    auto reading = services_.store.messages(*task->topicId);
    const std::vector<ChatMessage> messages = co_await std::move(reading);
    QList<ChatMessage> history;
    for (const ChatMessage& message : messages) {
        // Stops at the message that started the task, so chat written later does not enter a
        // resumed run. Without such an id the whole topic is taken.
        if (!task->userMessageId || message.id <= *task->userMessageId) {
            history.append(message);
        }
    }
    // The reasoning of earlier answers of the same service and model, which some services want
    // back with the answer it led to.
    auto listing = store_.forTopic(*task->topicId);
    const std::map<qint64, std::shared_ptr<AgentTask>> earlier = co_await std::move(listing);
    QHash<qint64, Json> stored;
    for (const auto& [userMessage, other] : earlier) {
        if (other->answerMessageId && other->providerId == task->providerId &&
            other->model == task->model && other->protocol == task->protocol &&
            other->endpoint == task->endpoint && other->messages.is_array() &&
            !other->messages.empty() && other->messages.back().is_object() &&
            other->messages.back().value("role", Json()) == "assistant") {
            stored.insert(*other->answerMessageId, other->messages.back());
        }
    }
    auto trimmed = [task](int) { task->contextCompacted = true; };
    auto building = client_->toolHistory(std::move(history), task->model, run.prompt, run.window,
                                         std::move(stored), std::move(trimmed),
                                         static_cast<int>(task->outputTokenLimit));
    co_return co_await std::move(building);
}

// Pending calls come before a new request, including those an earlier run left behind, so the
// model is asked again only once its calls have results in the messages. Past the call limit the
// rest is answered without being executed.
QCoro::Task<> AgentRunner::loop(Run& run) {
    while (true) {
        check();
        auto permission = permitted();
        if (!co_await std::move(permission)) {
            // Withdrawn permission is handled as a pause: the flag makes check() throw, and the
            // task is recorded as paused, not failed.
            pause();
            check();
        }
        if (task_->pending.empty()) {
            auto asking = request(run);
            const TurnEnd turn = co_await std::move(asking);
            if (turn == TurnEnd::completed) {
                co_return;
            }
            if (turn == TurnEnd::answered) {
                auto finishing = finish();
                co_await std::move(finishing);
                co_return;
            }
        } else if (task_->calls - run.startCalls < maxCalls) {
            auto calling = callOldest();
            co_await std::move(calling);
        } else {
            auto skipping = skipPending();
            co_await std::move(skipping);
        }
    }
}

// One turn with the model: fits the messages, stores the request as begun, asks, then records the
// outcome. Returns next when the loop should go round again, for a retry or for new calls, and
// answered when the model made no calls.
QCoro::Task<AgentRunner::TurnEnd> AgentRunner::request(Run& run) {
    AgentTask& task = *task_;
    // Reached when an earlier run saved its answer but stopped before complete() was through; the
    // model is not asked again.
    if (task.finalReady) {
        auto completing = complete();
        co_await std::move(completing);
        co_return TurnEnd::completed;
    }
    const qint64 used = task.rounds - run.startRounds;
    if (used >= maxRequests) {
        throw StateError(QStringLiteral("i18n.agent_run_budget"));
    }
    Json added = Json::array();
    for (std::size_t i = run.startSteps; i < task.steps.size(); ++i) {
        added.push_back(task.steps[i]);
    }
    const bool repeating = AgentPolicy::repeating(added);
    const bool toolsOn =
        used < toolRequests && task.calls - run.startCalls < maxCalls && !repeating;
    QString prompt = run.prompt;
    // Without tools the model is asked to conclude from what it has. The notice stays in the task
    // and makes finish() put the partial-result line above the answer.
    if (!toolsOn) {
        task.finishNotice = repeating ? QStringLiteral("loop") : QStringLiteral("budget");
        prompt += AgentInstructions::finalRequest(repeating);
    }

    Json messages = run.history;
    // Index 0 is the goal, which run.history already stands for, either as its single entry or as
    // part of the chat.
    for (std::size_t i = 1; i < task.messages.size(); ++i) {
        messages.push_back(task.messages[i]);
    }
    // All but the last entry of the history: a history of 7 entries gives 6, the goal alone gives
    // 0.
    const qint64 droppable = run.history.empty() ? 0 : static_cast<qint64>(run.history.size()) - 1;
    // Fitting a grown task into the window takes tens of milliseconds, too long for the UI
    // thread; it works on its own copies, and the task waits for its result.
    auto fit = [toolsOn, messages = std::move(messages), model = task.model,
                outputLimit = static_cast<int>(task.outputTokenLimit), droppable, prompt,
                protocol = task.protocol, tools = run.tools, window = run.window] {
        return AgentContext::prepare(toolsOn, messages, model, outputLimit, droppable, prompt,
                                     protocol, tools, window);
    };
    auto fitting = worker::run(std::move(fit));
    AgentContext::Prepared prepared = co_await std::move(fitting);
    // A pause during the fitting stops here, before the request is counted or stored.
    check();
    task.contextTokens = prepared.tokens;
    task.contextWindowTokens = run.window;
    if (prepared.compacted) {
        task.contextCompacted = true;
    }

    task.rounds += 1;
    const bool usageBefore = task.usageComplete;
    // Lowered before the save, so a task whose app ends during the request is stored with
    // incomplete usage. recordUsage() raises it again only if it was set before and both counts
    // arrived.
    task.usageComplete = false;
    task.requests.push_back(agentEntries::request(task.rounds, task.outputTokenLimit, toolsOn));
    const std::size_t entry = task.requests.size() - 1;
    auto saving = save();
    co_await std::move(saving);
    changedAndPublished();

    std::optional<ModelToolTurn> turn;
    std::exception_ptr failure;
    try {
        auto asking = client_->toolTurn(std::move(prepared.messages), task_->model,
                                        static_cast<int>(task_->outputTokenLimit), prompt,
                                        run.tools, toolsOn, run.window);
        turn = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // An answer that arrives after a pause is dropped whole: nothing of it enters the
        // messages, and its tokens are not counted.
        check();
        // Calls made although tools were off must not reach pending. The turn becomes a failure
        // that carries its token counts, so retried() still records what it used; its code is not
        // among those worth repeating.
        if (!toolsOn && !turn->calls.isEmpty()) {
            failure = std::make_exception_ptr(
                ModelTurnException(QString::fromLatin1(modelTurnCode::toolsDisabled), std::nullopt,
                                   turn->inputTokens, turn->outputTokens));
        } else {
            recordUsage(turn->inputTokens, turn->outputTokens, usageBefore, entry);
            task.requests[entry]["status"] = "completed";
            // Counts failures in a row, so a success gives the next request its full number of
            // retries.
            run.retries = 0;
        }
    }
    if (failure) {
        // Comes before retried(), so a failure that follows a pause or the time limit is neither
        // repeated nor written into the request entry.
        check();
        if (!retried(failure, run, usageBefore, entry)) {
            std::rethrow_exception(failure);
        }
        // Replaces the "failed" that retried() has just written; the error code beside it stays.
        task.requests[entry]["status"] = "retrying";
        auto retrySave = save();
        co_await std::move(retrySave);
        changedAndPublished();
        run.retries += 1;
        auto waiting = backoff(run.retries);
        co_await std::move(waiting);
        // Nothing is pending, so the next pass asks again. That is a new request with its own
        // entry, and it counts towards maxRequests.
        co_return TurnEnd::next;
    }

    task.messages.push_back(turn->assistantMessage);
    task.answer = turn->content;
    for (const ModelToolCall& call : turn->calls) {
        // The step is appended first, so its index is the size less one: with 4 steps present the
        // new call gets index 4. callOldest() and skipPending() find the step through that index.
        task.steps.push_back(agentEntries::step(call));
        task.pending.push_back(
            agentEntries::pending(call, static_cast<qint64>(task.steps.size()) - 1));
    }
    // The answer is not saved here; finish() stores it together with finalReady.
    if (turn->calls.isEmpty()) {
        co_return TurnEnd::answered;
    }
    auto callsSave = save();
    co_await std::move(callsSave);
    changedAndPublished();
    co_return TurnEnd::next;
}

// Writes the failure into the request's entry and tells whether asking again is worthwhile. The
// entry is filled in even when no retries are left. May raise the task's output limit for the next
// attempt.
bool AgentRunner::retried(std::exception_ptr failure, Run& run, bool usageBefore,
                          std::size_t entry) {
    AgentTask& task = *task_;
    Json& request = task.requests[entry];
    const bool retriesLeft = run.retries < maxRetries;
    try {
        std::rethrow_exception(failure);
    } catch (const ModelTurnException& e) {
        recordUsage(e.inputTokens(), e.outputTokens(), usageBefore, entry);
        request["status"] = "failed";
        request["code"] = agentEntries::jsonText(e.code());
        if (e.finishReason()) {
            request["finish_reason"] = agentEntries::jsonText(*e.finishReason());
        }
        if (!retriesLeft) {
            return false;
        }
        const qint64 maximum = AgentPolicy::maximumOutput(run.window);
        if (e.code() == QLatin1String(modelTurnCode::outputLimit) &&
            task.outputTokenLimit < maximum) {
            // Doubles the limit, but to no less than 4096. With a maximum of 8192, 1500 becomes
            // 4096, 3000 becomes 6000 and 6000 becomes 8192. At the maximum an answer cut off for
            // length is not retried, as the same limit would apply again.
            task.outputTokenLimit = std::clamp<qint64>(task.outputTokenLimit * 2, 4096,
                                                       std::max<qint64>(4096, maximum));
            return true;
        }
        return e.code() == QLatin1String(modelTurnCode::providerInterrupted) ||
               e.code() == QLatin1String(modelTurnCode::emptyResponse);
    } catch (const ApiException& e) {
        // No token counts come with this failure, so the task's usage stays marked as incomplete.
        request["status"] = "failed";
        request["code"] = apiErrorKind::name(e.kind()).toStdString();
        if (e.httpStatus()) {
            request["http_status"] = *e.httpStatus();
        }
        // 429 (too many requests) and server errors may pass with time. Other statuses, such as
        // 400, are repeated only if the error is of the network kind.
        const bool serverSide =
            e.httpStatus() && (*e.httpStatus() == 429 || *e.httpStatus() >= 500);
        return retriesLeft && (serverSide || e.kind() == ApiErrorKind::network);
    } catch (...) {
        return false;
    }
}

// A missing count adds nothing but leaves the usage incomplete: input 1200 without output adds
// 1200 and keeps usageComplete false.
void AgentRunner::recordUsage(std::optional<qint64> input, std::optional<qint64> output,
                              bool usageBefore, std::size_t entry) {
    AgentTask& task = *task_;
    task.inputTokens += input.value_or(0);
    task.outputTokens += output.value_or(0);
    task.usageComplete = usageBefore && input && output;
    if (input) {
        task.requests[entry]["input_tokens"] = *input;
    }
    if (output) {
        task.requests[entry]["output_tokens"] = *output;
    }
}

// Executes the first pending call and turns its outcome, good or bad, into a result for the model.
// A failing tool does not end the run; only check(), a malformed entry or a failed save does.
QCoro::Task<> AgentRunner::callOldest() {
    const std::shared_ptr<AgentTask> task = task_;
    const Json entry = task->pending.front();
    const ModelToolCall call = ModelToolCall::fromJson(entry);
    const qsizetype step = runnerStepIndex(entry, task->steps);
    Json& stepEntry = task->steps[static_cast<std::size_t>(step)];
    // Counted before the call is made, so a call that is interrupted and executed again by a later
    // run counts twice.
    task->calls += 1;
    stepEntry["status"] = "running";
    auto saving = save();
    co_await std::move(saving);
    changedAndPublished();

    Json result;
    std::exception_ptr failure;
    // Declared outside the block of the timer, whose callback writes to it by reference.
    bool outOfTime = false;
    // Arguments that could not be parsed never reach the executor, but the call still gets an
    // error result, so the model can send it again corrected.
    if (call.argumentError) {
        failure =
            std::make_exception_ptr(FormatException(QStringLiteral("Invalid tool arguments JSON")));
    } else {
        // At the limit the call is cancelled, but the loop waits for it to return, so no two
        // calls ever overlap and nothing changes the task behind the loop's back.
        std::unique_ptr<TimerHandle> limit = services_.timers.start(toolCallMs, [this, &outOfTime] {
            outOfTime = true;
            if (toolExecutor_) {
                toolExecutor_->cancel();
            }
        });
        try {
            auto executing = toolExecutor().execute(task, call, step);
            result = co_await std::move(executing);
        } catch (...) {
            failure = std::current_exception();
        }
        limit.reset();
        // A tool that returns normally after being cancelled may have done only part of its work,
        // so its result is replaced by the time-out.
        if (outOfTime && !failure) {
            failure = std::make_exception_ptr(FormatException(QStringLiteral("Tool timeout")));
        }
    }
    // A pause or the time limit stops the run here and leaves the call pending with its step
    // "running", so a later run executes it again.
    check();
    // Looked up again because a reference taken before the waits would dangle if the steps had
    // grown meanwhile.
    Json& decided = task->steps[static_cast<std::size_t>(step)];
    if (!failure) {
        decided["status"] = "completed";
        decided["result"] = std::move(result);
    } else {
        const char* code = call.argumentError                        ? "invalid_arguments"
                           : outOfTime || runnerHttpTimeout(failure) ? "timeout"
                                                                     : "tool_failed";
        decided["status"] = "failed";
        // The model gets a fixed text and a code; the exception's own message enters neither the
        // step nor the conversation.
        decided["result"] = Json{
            {"error", call.argumentError ? invalidArgumentsText : toolFailedText}, {"code", code}};
    }
    // The result is added and the call leaves pending with no wait between, so the save below
    // cannot store a call that is both answered and still due.
    appendModelToolResult(task->messages, task->protocol, call,
                          runnerResultText(decided["result"]));
    task->pending.erase(task->pending.begin());
    auto resultSave = save();
    co_await std::move(resultSave);
    changedAndPublished();
}

// Gives each remaining call an error result instead of executing it, so none stays unanswered in
// the conversation. As the call limit is already reached, the request that follows is made without
// tools.
QCoro::Task<> AgentRunner::skipPending() {
    AgentTask& task = *task_;
    for (const Json& entry : task.pending) {
        const ModelToolCall call = ModelToolCall::fromJson(entry);
        Json& step = task.steps[static_cast<std::size_t>(runnerStepIndex(entry, task.steps))];
        step["status"] = "skipped";
        step["result"] = Json{{"code", "run_budget"}, {"error", skippedText}};
        appendModelToolResult(task.messages, task.protocol, call, runnerResultText(step["result"]));
    }
    // Emptied only after the loop, which is still walking over it.
    task.pending = Json::array();
    auto saving = save();
    co_await std::move(saving);
    changedAndPublished();
}

QCoro::Task<> AgentRunner::finish() {
    AgentTask& task = *task_;
    // The heading and finalReady are set with no wait between and saved together. A later run then
    // goes straight to complete() and does not add the heading a second time.
    if (task.finishNotice) {
        task.answer =
            T(QStringLiteral("i18n.agent_partial_result")) + QStringLiteral("\n\n") + task.answer;
    }
    task.finalReady = true;
    auto saving = save();
    co_await std::move(saving);
    auto completing = complete();
    co_await std::move(completing);
}

QCoro::Task<> AgentRunner::complete() {
    const std::shared_ptr<AgentTask> task = task_;
    check();
    if (!task->topicId) {
        // The report is the runner's own text, not a model-written file: the store writes it
        // without the limits of artifacts.
        auto writing =
            store_.writeArtifact(task, QStringLiteral("report"), QStringLiteral("report.md"),
                                 task->answer + sourceAppendix());
        (void)co_await std::move(writing);
    }
    // A pause during the write leaves the task short of completed but with finalReady set, so a
    // later run repeats just this method and writes the report again.
    check();
    task->status = AgentTask::completed;
    auto saving = save();
    co_await std::move(saving);
    changedAndPublished();
}

// One Markdown line for each source: label S1, title Weather and url U give "- [S1] Weather U". A
// field that is missing or not a string is left blank; without sources there is no appendix at
// all.
QString AgentRunner::sourceAppendix() const {
    const Json& sources = task_->sources;
    if (!sources.is_array() || sources.empty()) {
        return {};
    }
    QStringList lines;
    for (const Json& source : sources) {
        const auto text = [&source](const char* key) {
            const auto found = source.is_object() ? source.find(key) : source.end();
            return found != source.end() && found->is_string()
                       ? QString::fromStdString(found->get<std::string>())
                       : QString();
        };
        lines.append(QStringLiteral("- [") + text("label") + QStringLiteral("] ") + text("title") +
                     QLatin1Char(' ') + text("url"));
    }
    return QStringLiteral("\n\n---\n\n") + T(QStringLiteral("i18n.agent_evidence")) +
           QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Reads the flags as they stand after the failure, so a failure caused by cancelling is recorded
// as the pause or time limit behind it.
QCoro::Task<> AgentRunner::stop(std::exception_ptr failure) {
    const AgentRunStop stopped = AgentRunStop::of(failure, paused_, timedOut_);
    stopped.applyTo(*task_, services_.preferences.agentContextWindowTokens());
    qCInfo(logAgent).noquote() << "agent run stopped:" << stopped.status
                               << stopped.errorCode.value_or(QStringLiteral("none"));
    auto saving = save();
    co_await std::move(saving);
    changedAndPublished();
}

// Called by the scope guard in run(), possibly while an exception is on its way, so it must not
// throw: an exception leaving the guard's destructor ends the process.
void AgentRunner::end(Run& run) {
    run.timer.reset();
    // Freezes elapsedMs(), which would otherwise go on counting after the run.
    stoppedMs_ = services_.clock.nowMs();
    if (run.lease) {
        run.lease->release();
    }
    disconnect(run.preferences);
    if (client_) {
        client_->cancel();
        client_.reset();
    }
    if (toolExecutor_) {
        toolExecutor_->cancel();
    }
    // The slot is freed before the last signals, so a listener that reacts to them can already
    // start another run.
    if (activeRunner == this) {
        activeRunner = nullptr;
    }
    changedAndPublished();
}

// To be called after a wait and before its outcome is used, since both flags can change while the
// coroutine is suspended.
void AgentRunner::check() const {
    if (timedOut_) {
        throw StateError(QStringLiteral("i18n.agent_time_limit"));
    }
    if (paused_) {
        throw StateError(QStringLiteral("i18n.agent_paused"));
    }
}

// Both the preference and the stored setting must be on; a stored value other than "1" counts as
// off.
QCoro::Task<bool> AgentRunner::permitted() {
    if (!services_.preferences.agentEnabled()) {
        co_return false;
    }
    auto reading = services_.store.setting(settingsKeys::agentEnabled);
    co_return co_await std::move(reading) == runnerOn;
}

QCoro::Task<> AgentRunner::save() {
    if (task_->totalMs) {
        // Adds only the time since the previous save of this run: saves at 4000 and 9000 ms add
        // 4000 and then 5000. A task without totalMs is not timed.
        const qint64 elapsed = elapsedMs();
        *task_->totalMs += elapsed - addedMs_;
        addedMs_ = elapsed;
    }
    auto saving = store_.save(task_);
    co_await std::move(saving);
}

qint64 AgentRunner::elapsedMs() const {
    return stoppedMs_.value_or(services_.clock.nowMs()) - startedMs_;
}

void AgentRunner::notify() {
    if (!disposed_) {
        emit changed();
    }
}

// Goes to the signal object all runners share, so views that do not hold this runner hear of the
// task as well.
void AgentRunner::publish() {
    emit updates().updated(task_);
}

void AgentRunner::changedAndPublished() {
    notify();
    publish();
}

// Waits attempt times backoffTicks ticks, so the third retry waits three times as long as the
// first. The short ticks let a pause end the wait early, and the last check() covers the final
// tick.
QCoro::Task<> AgentRunner::backoff(int attempt) {
    for (int tick = 0; tick < attempt * backoffTicks; ++tick) {
        check();
        auto waiting = sleepFor(services_.timers, backoffTickMs);
        co_await std::move(waiting);
    }
    check();
}

// Only switching off has an effect. Switching on again does not resume the run, as paused_ is
// cleared only when run() starts.
void AgentRunner::preferenceChanged() {
    if (!services_.preferences.agentEnabled()) {
        pause();
    }
}

// Made at the first call and kept for later runs. It is handed check(), so a tool can stop midway
// with the same exceptions as the loop.
AgentToolExecutor& AgentRunner::toolExecutor() {
    if (!toolExecutor_) {
        toolExecutor_ = std::make_unique<AgentToolExecutor>(
            store_, [this] { check(); }, services_.toolClients);
    }
    return *toolExecutor_;
}
