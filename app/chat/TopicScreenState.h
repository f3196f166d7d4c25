// The chat list's controller: the chats, projects and services it shows, the history search
// with its debounce, and the per-chat actions. The panel's view renders fields() and the rows
// model, and forwards taps to the commands. Everything runs on the UI thread; a wait's result
// is taken only while the controller exists, and a search's only while its generation is
// still current.
#pragma once

#include "chat/ProjectSelection.h"
#include "chat/TopicListModel.h"
#include "chat/TopicRows.h"
#include "core/Clock.h"
#include "core/Database.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PageHost;
class TopicListStore;

// What the chat page hands the panel besides its operations.
struct TopicScreenInputs {
    int revision = 0;
    ProjectSelection selection;
    std::optional<qint64> currentTopicId;
    std::optional<qint64> replyingTopicId;
    bool persistent = false;

    friend bool operator==(const TopicScreenInputs&, const TopicScreenInputs&) = default;
};

// How the panel acts on the chat page.
struct TopicScreenOperations {
    std::function<void(qint64 topicId)> onChoose;
    std::function<void(qint64 topicId, std::optional<qint64> messageId)> onSearchMatch;
    std::function<void(std::optional<qint64> projectId)> onNewChat;
    std::function<QCoro::Task<std::optional<ProjectSelection>>(bool pickOnly)> onChooseProjects;
    std::function<void()> onClose;
    std::function<void()> onSettings;
    std::function<void()> onChanged;
};

struct TopicScreenFields {
    std::vector<ChatTopic> topics;
    std::vector<ChatProject> projects;
    std::vector<ProviderConfig> providers;
    QSet<qint64> watchTopicIds;
    QSet<qint64> searchedTopicIds;
    QString query; // the search field as typed
    quint64 searchGeneration = 0;
    std::vector<HistoryMatch> matches;
    bool searching = false;
    std::optional<QString> error; // a key
    bool loadFailed = false;      // the last load of the list failed
};

// What the panel's body shows.
enum class TopicBody { spinner, matches, chats, noResults, noChats, loadFailed };

class TopicScreenState final : public QObject {
    Q_OBJECT
public:
    static constexpr int searchDelayMs = 250;

    // store, timers and host must outlive the controller. agentTopic names the chat of the
    // running agent task, when one runs.
    TopicScreenState(TopicListStore& store, TimerSource& timers, PageHost& host,
                     std::function<std::optional<qint64>()> agentTopic,
                     TopicScreenOperations operations, TopicScreenInputs inputs,
                     QObject* parent = nullptr);
    ~TopicScreenState() override;

    const TopicScreenFields& fields() const { return fields_; }
    const TopicScreenInputs& inputs() const { return inputs_; }
    const TopicScreenOperations& operations() const { return operations_; }
    TopicListModel* rows() { return &rows_; }
    TopicBody body() const;
    // The filter header's text: a key or a project's name.
    QString filterName() const;

    // The first load.
    void start();
    // The chat page's new inputs; another revision or filter loads again.
    void setInputs(TopicScreenInputs inputs);
    // A change of the search field.
    void setQuery(const QString& query);
    // A tap on the filter header.
    void chooseFilter();
    // The new-chat button: a chat in the filter's project.
    void newChat();

    std::vector<TopicActionEntry> actions(qint64 topicId) const;
    // Runs a chosen action (rename takes its title from rename()).
    void perform(qint64 topicId, TopicAction action);
    // Phones: the action sheet titled with the chat's title; onChosen gets the chosen action.
    void showActionSheet(qint64 topicId, std::function<void(qint64, TopicAction)> onChosen);
    // Stores a new title, cleaned and trimmed; a blank one changes nothing.
    void rename(qint64 topicId, const QString& title);

signals:
    void changed();

private:
    QCoro::Task<> load();
    void reload();
    void scheduleSearch();
    QCoro::Task<> search();
    void cancelSearch();
    // A guarded step: the error line is cleared first, and a failure shows the generic text.
    void run(const char* operation, std::function<QCoro::Task<>()> steps);
    QCoro::Task<> deleteGuarded(qint64 topicId);
    bool deletionBlocked(qint64 topicId) const;
    QCoro::Task<> loadAndTell();
    const ChatTopic* topic(qint64 topicId) const;
    void refreshRows();

    TopicListStore& store_;
    TimerSource& timers_;
    PageHost& host_;
    std::function<std::optional<qint64>()> agentTopic_;
    TopicScreenOperations operations_;
    TopicScreenInputs inputs_;
    TopicScreenFields fields_;
    TopicListModel rows_;
    std::unique_ptr<TimerHandle> searchDebounce_;
    std::optional<DatabaseCancellation> runningSearch_;
};
