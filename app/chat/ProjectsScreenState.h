// The project list's controller: the projects, newest first, the rows before them, and the
// editor opened from the list. A row's choice closes the page with its selection.
#pragma once

#include "chat/ProjectSelection.h"
#include "core/ChatProject.h"

#include <QCoroTask>
#include <QObject>

#include <optional>
#include <vector>

class ChatStore;
class PageHost;

// A row of the first section: its label key and the choice it stands for.
struct ProjectListEntry {
    QString labelKey;
    ProjectSelection selection;

    friend bool operator==(const ProjectListEntry&, const ProjectListEntry&) = default;
};

// The rows above the projects: all chats unless pickOnly, the chats outside projects when
// showUngrouped.
std::vector<ProjectListEntry> projectListEntries(bool pickOnly, bool showUngrouped);

class ProjectsScreenState final : public QObject {
    Q_OBJECT
public:
    // store and host must outlive the controller.
    ProjectsScreenState(ChatStore& store, PageHost& host, bool pickOnly, bool showUngrouped,
                        QObject* parent = nullptr);

    const std::vector<ProjectListEntry>& entries() const { return entries_; }
    const std::vector<ChatProject>& projects() const { return projects_; }

    void start();
    // Closes the page with the choice.
    void choose(const ProjectSelection& selection);
    // The editor of a project (none: a new one); the list loads again once it closes.
    void edit(std::optional<ChatProject> project);

signals:
    void changed();

private:
    QCoro::Task<> load();

    ChatStore& store_;
    PageHost& host_;
    std::vector<ProjectListEntry> entries_;
    std::vector<ChatProject> projects_;
};
