/*
 * Loads the project list and hands the user's choice back through the page host. The first start
 * and the return from the editor share one load, which swaps in the new list only when the store
 * has answered. changed is emitted just for that, as the rows above the projects are fixed at
 * construction.
 */
#include "chat/ProjectsScreenState.h"

#include "core/ChatStore.h"
#include "core/Generation.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"

std::vector<ProjectListEntry> projectListEntries(bool pickOnly, bool showUngrouped) {
    std::vector<ProjectListEntry> entries;
    if (!pickOnly) {
        entries.push_back({QStringLiteral("i18n.all_chats"), ProjectSelection::allChats()});
    }
    if (showUngrouped) {
        entries.push_back({QStringLiteral("i18n.ungrouped_chats"), {std::nullopt, true}});
    }
    return entries;
}

ProjectsScreenState::ProjectsScreenState(ChatStore& store, PageHost& host, bool pickOnly,
                                         bool showUngrouped, QObject* parent)
    : QObject(parent)
    , store_(store)
    , host_(host)
    , entries_(projectListEntries(pickOnly, showUngrouped)) {}

void ProjectsScreenState::start() {
    launch(logChat, "project list load", [this] { return load(); });
}

QCoro::Task<> ProjectsScreenState::load() {
    const Guard guard(this);
    auto projects = co_await store_.projects();
    // Tested before projects_ is written, since the wait for the store may have outlasted this
    // controller.
    if (!guard) {
        co_return;
    }
    projects_ = std::move(projects);
    emit changed();
}

void ProjectsScreenState::choose(const ProjectSelection& selection) {
    host_.closePage(selection);
}

void ProjectsScreenState::edit(std::optional<ChatProject> project) {
    launch(logChat, "project editor", [this, project = std::move(project)]() -> QCoro::Task<> {
        const Guard guard(this);
        auto editing = host_.open(ProjectEditorRequest{project});
        // The editor's answer is not read: the list loads again however the page was left.
        co_await std::move(editing);
        if (!guard) {
            co_return;
        }
        co_await load();
    });
}
