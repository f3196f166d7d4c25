// Runs one agent task as a bounded loop of non-streamed, tool-calling model requests: the model
// asks for calls, the runner executes them one at a time, feeds the results back and asks
// again, until the model answers in text, a budget switches the tools off or the run stops.
// Every step is saved at once and announced, so views follow the run live and a stopped task
// resumes later from its whole state. One run at a time in the whole process; UI thread only.
//
//   std::shared_ptr<AgentRunner> runner = AgentRunner::create(services);
//   QObject::connect(runner.get(), &AgentRunner::changed, view, &View::rebuild);
//   co_await runner->run(task);   // the outcome is in the task
//   runner->dispose();
#pragma once

#include "agent/AgentStore.h"
#include "agent/AgentTask.h"
#include "agent/AgentToolExecutor.h"
#include "agent/AgentTurnClient.h"
#include "agent/AgentUpdates.h"
#include "core/Json.h"
#include "core/ProviderConfig.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppPreferences;
class BinaryMessenger;
class ChatStore;
class Clock;
class StorefrontPolicy;
class TimerHandle;
class TimerSource;

// What a runner works with; everything must outlive every runner made from it.
struct AgentRunnerServices {
    using TurnClientFactory = std::function<std::unique_ptr<AgentTurnClient>(
        const ProviderConfig& service, const QString& apiKey)>;

    ChatStore& store;
    AppPreferences& preferences;
    StorefrontPolicy& storefront;
    TurnClientFactory turnClients;
    AgentToolClients toolClients;
    TimerSource& timers;
    const Clock& clock;
    BinaryMessenger& messenger; // the background lease's channel
};

class AgentRunner : public QObject, public std::enable_shared_from_this<AgentRunner> {
    Q_OBJECT
public:
    // The budgets of one run, counted from its start, so a resumed task gets them afresh.
    static constexpr qint64 maxRequests = 12;
    static constexpr qint64 toolRequests = 11;
    static constexpr qint64 maxCalls = 24;
    static constexpr int maxRetries = 2;
    // A back-off waits attempt × 10 ticks, checking for a pause before each.
    static constexpr int backoffTicks = 10;
    static constexpr int backoffTickMs = 100;
    static constexpr int runTimeMs = 300'000;
    static constexpr int toolCallMs = 40'000;

    // Runners are shared: a run keeps its runner alive until the run has ended, so the last
    // owner may let go of it during a run.
    static std::shared_ptr<AgentRunner> create(AgentRunnerServices services);
    ~AgentRunner() override;

    // Runs the task to its completion or its stop; the outcome is in the task. A completed task
    // is left alone. Fails only when another run is in progress (ApiException "i18n.agent_busy",
    // nothing touched) or when the stop itself cannot be saved (the stored row then keeps its
    // last saved state).
    QCoro::Task<> run(std::shared_ptr<AgentTask> task);

    // Sets the paused flag and cancels the network work in progress; the run stops at its next
    // check. Safe at any time, also outside a run.
    virtual void pause();
    // No change is notified any more (updates still carries them), the run pauses, and every
    // receiver of changed() is disconnected.
    void dispose();

    // The runner whose run is in progress anywhere in the process, or null. UI thread only.
    static AgentRunner* active();
    // Set at the start of a run and cleared at its end; tests set and reset it directly.
    static void setActive(AgentRunner* runner);
    // The process-wide announcement of every saved change, made on first use.
    static AgentUpdates& updates();

    // The task of the current or last run (null before the first), the object the run changes.
    const std::shared_ptr<AgentTask>& task() const { return task_; }
    // Tests show a task without a run.
    void setTask(std::shared_ptr<AgentTask> task) { task_ = std::move(task); }

signals:
    // The runner's task changed.
    void changed();

protected:
    explicit AgentRunner(AgentRunnerServices services);

private:
    struct Run;
    // What a model request did to the loop.
    enum class TurnEnd { next, answered, completed };

    // The stop error when the run is out of time or paused.
    void check() const;
    QCoro::Task<bool> permitted();
    QCoro::Task<> save();
    void notify();
    void publish();
    void changedAndPublished();
    QCoro::Task<> backoff(int attempt);
    QCoro::Task<> complete();
    QString sourceAppendix() const;
    void preferenceChanged();
    AgentToolExecutor& toolExecutor();

    // The steps of run().
    QCoro::Task<> start(Run& run);
    QCoro::Task<> loop(Run& run);
    QCoro::Task<Json> chatHistory(const Run& run);
    // One model request, or the completion of a task whose answer is final.
    QCoro::Task<TurnEnd> request(Run& run);
    // Records the failure in the request entry; true when the request is to be made again.
    bool retried(std::exception_ptr failure, Run& run, bool usageBefore, std::size_t entry);
    void recordUsage(std::optional<qint64> input, std::optional<qint64> output, bool usageBefore,
                     std::size_t entry);
    QCoro::Task<> callOldest();
    QCoro::Task<> skipPending();
    QCoro::Task<> finish();
    QCoro::Task<> stop(std::exception_ptr failure);
    void end(Run& run);
    qint64 elapsedMs() const;

    AgentRunnerServices services_;
    AgentStore store_;
    std::shared_ptr<AgentTask> task_;
    std::unique_ptr<AgentTurnClient> client_;
    std::unique_ptr<AgentToolExecutor> toolExecutor_;
    bool paused_ = false;
    bool disposed_ = false;
    bool timedOut_ = false;
    // The stopwatch over the clock: its start, its stop (none while it runs), and the part of
    // it already added to the task's totalMs.
    qint64 startedMs_ = 0;
    std::optional<qint64> stoppedMs_;
    qint64 addedMs_ = 0;
};
