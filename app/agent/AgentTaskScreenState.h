// The controller of one agent task's page: the live record of the task, whether a run of it is
// in progress here or in the chat, and the page's commands (resume, pause, a file, a link). A
// run the page starts belongs to the run, not to the page: closing the page never ends it.
#pragma once

#include "agent/AgentStore.h"
#include "agent/AgentTask.h"
#include "core/PageHost.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AgentRunner;
class AgentTaskActionsState;
class AppLifecycle;
class AppPreferences;
class FileManager;
enum class AppLifecycleState;

// What the page works with; all of it outlives the controller.
struct AgentTaskScreenParts {
    PageHost& host;
    std::function<std::shared_ptr<AgentRunner>()> runners;
    AgentStore store;
    AppLifecycle& lifecycle;
    AppPreferences& preferences;
    FileManager& fileManager;
};

class AgentTaskScreenState final : public QObject {
    Q_OBJECT
public:
    // task is the object its opener holds; the runs change it in place.
    AgentTaskScreenState(std::shared_ptr<AgentTask> task, AgentTaskScreenParts parts,
                         QObject* parent = nullptr);
    ~AgentTaskScreenState() override;

    // The attached run's task when it has one, else the page's own.
    std::shared_ptr<AgentTask> task() const;
    // The page's own run, or the attached run while it is the active one and "running".
    bool busy() const;
    bool running() const { return running_; }
    bool showSteps() const { return showSteps_; }
    AgentRunner* attached() const { return attached_.data(); }
    // The line under the status; the view resolves a key when it renders.
    const std::optional<HostText>& error() const { return error_; }
    AppPreferences& preferences() const { return parts_.preferences; }
    const AgentTaskScreenParts& parts() const { return parts_; }
    // The task controls' state, kept for as long as the page lives.
    AgentTaskActionsState& actions();

    // Resumes the task here, unless a run of it or of any task is in progress.
    void run();
    // Pauses the attached run while it is active, else the page's own.
    void pause();
    // Shows (share false: previews) or hands on the artifact's file; anchor in window
    // coordinates.
    void artifact(const Json& entry, bool share, std::optional<QRect> anchor = std::nullopt);
    // Opens url in the browser when it is a safe web address.
    void link(const std::optional<QString>& url);
    void toggleSteps();

signals:
    // Anything the page shows changed.
    void changed();

private:
    static QCoro::Task<> runTask(QPointer<AgentTaskScreenState> self,
                                 std::shared_ptr<AgentRunner> runner,
                                 std::shared_ptr<AgentTask> task);
    QCoro::Task<> openArtifact(Json entry, bool share, std::optional<QRect> anchor);
    AgentRunner& ownRunner();
    void lifecycleChanged(AppLifecycleState state);

    AgentTaskScreenParts parts_;
    std::shared_ptr<AgentTask> task_;
    std::shared_ptr<AgentRunner> runner_;
    bool running_ = false;
    QPointer<AgentRunner> attached_;
    bool showSteps_ = false;
    std::optional<HostText> error_;
    std::unique_ptr<AgentTaskActionsState> actions_;
};
