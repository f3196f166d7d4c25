// The page of one agent task: its goal and instructions, its status live while it runs, the
// pause button or the task controls, the answer with its result actions, its files, its steps
// (their data written out only while open) and its evidence. It rebuilds on every change of the
// run, of the preferences and of its own state.
#pragma once

#include "agent/AgentStore.h"
#include "core/Json.h"
#include "core/PageRequests.h"
#include "ui/AppRoutes.h"
#include "ui/IosStyle.h"

#include <QWidget>

#include <functional>
#include <memory>

class AgentRunner;
class AgentTaskScreenState;
class AppLifecycle;
class AppPreferences;
class AssistantMarkdown;
class FileManager;
class IosSection;
class PageHost;
class QScrollArea;
class QVBoxLayout;

namespace markdown {
class ImageLoader;
}

namespace IosStyle::agentTask {
inline constexpr int margin = 16;
inline constexpr int gap = 12;
inline constexpr int spinner = 18;
inline constexpr int blockPadding = 12;
inline constexpr int dataHeight = 360;
inline constexpr TextStyle goal{17};
inline constexpr TextStyle instruction{15};
inline constexpr TextStyle error{13};
inline constexpr TextStyle secondary{13};
inline constexpr TextStyle blockTitle{13, QFont::DemiBold};
inline constexpr TextStyle data{12};
inline constexpr TextStyle sourceTitle{15, QFont::Medium};
inline constexpr TextStyle excerpt{13};
inline constexpr TextStyle usage{12};
} // namespace IosStyle::agentTask

// What the page is made from; host makes the page's host once the page exists.
struct AgentTaskPageParts {
    std::function<std::unique_ptr<PageHost>(QWidget* view)> host;
    std::function<std::shared_ptr<AgentRunner>()> runners;
    AgentStore store;
    AppLifecycle& lifecycle;
    AppPreferences& preferences;
    FileManager& fileManager;
    std::shared_ptr<markdown::ImageLoader> images;
};

class AgentTaskScreen final : public QWidget {
    Q_OBJECT
public:
    AgentTaskScreen(std::shared_ptr<AgentTask> task, AgentTaskPageParts parts,
                    QWidget* parent = nullptr);
    ~AgentTaskScreen() override;

    AgentTaskScreenState& state() const { return *state_; }
    // The column the page is rebuilt into; it stays for the page's life.
    QWidget* body() const { return body_; }
    AssistantMarkdown* answer() const { return answer_; }

    // Builds the page anew from the state; changes ask for it through scheduleRebuild.
    void rebuild();
    void scheduleRebuild();

private:
    // Puts a new block at the next place of the column, or finds a kept one there.
    void place(QWidget* block);
    void keep(QWidget* block);
    void addSummary(const AgentTask& task, bool busy);
    void addAnswer(const std::shared_ptr<AgentTask>& task, bool busy);
    void addArtifacts(const AgentTask& task);
    void addSteps(const AgentTask& task, bool busy);
    void addSources(const AgentTask& task);

    AgentTaskPageParts parts_;
    std::unique_ptr<PageHost> host_;
    std::unique_ptr<AgentTaskScreenState> state_;
    QScrollArea* scroll_;
    QWidget* body_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    // Kept across rebuilds while the answer stays the same: laying out a long answer again on
    // every step of a run would dominate the rebuild.
    AssistantMarkdown* answer_ = nullptr;
    QString answerText_;
    // The evidence, kept the same way while the sources stay the same.
    QWidget* sources_ = nullptr;
    Json shownSources_;
    bool rebuildPending_ = false;
    int placed_ = 0;
};

AppPageRoute<AgentChatRequest> agentTaskScreenRoute(AgentTaskPageRequest request,
                                                    AgentTaskPageParts parts);
