/*
 * The page's state moves through coroutines that read a project, let the user pick another, and
 * store the note. Each takes a guard from generation_ before waiting and tests it afterwards,
 * before touching members again. The saving_ flag keeps picking, saving and closing from
 * overlapping. Changes made by loading and saving are announced through changed(), while the title
 * and body setters stay silent.
 */
#include "agent/AgentNoteEditorState.h"

#include "agent/AgentArtifactFormat.h"
#include "agent/AgentResultFlows.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Logging.h"

#include <QTextBoundaryFinder>

namespace {

constexpr int noteTitleGraphemes = 120;

// Cuts at grapheme boundaries, so a combined character is never split. Past the last boundary
// toNextBoundary gives -1, so a shorter value comes back whole.
QString firstGraphemes(const QString& value, int count) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, value);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0) {
            break;
        }
        end = next;
    }
    return value.left(end);
}

// A missing key or a value that is not a string gives an empty text instead of an exception.
QString noteEntryText(const Json& artifact, const char* key) {
    const auto found = artifact.find(key);
    return found != artifact.end() && found->is_string()
               ? json::toQString(found->get<std::string>())
               : QString();
}

} // namespace

QString agentNoteTitle(const AgentTask& task, const std::optional<Json>& artifact) {
    if (!artifact) {
        return agentNoteName(firstGraphemes(task.goal, noteTitleGraphemes), false);
    }
    const std::optional<AgentArtifactFormat> format =
        AgentArtifactFormat::forName(noteEntryText(*artifact, "file"));
    return agentNoteName(firstGraphemes(noteEntryText(*artifact, "name"), noteTitleGraphemes),
                         format && format->isTable());
}

// The request is moved into request_, the first member declared, so the later initializers must
// read request_ and not the emptied parameter. Its task is dereferenced here and must not be null.
AgentNoteEditorState::AgentNoteEditorState(AgentNoteEditorRequest request, AgentStore agents,
                                           PageHost& host, QObject* parent)
    : QObject(parent)
    , request_(std::move(request))
    , agents_(agents)
    , host_(host)
    , title_(agentNoteTitle(*request_.task, request_.artifact))
    , body_(request_.text)
    , projectId_(request_.task->projectId) {}

QCoro::Task<> AgentNoteEditorState::start() {
    auto loading = loadProject(projectId_);
    co_await std::move(loading);
}

QCoro::Task<> AgentNoteEditorState::loadProject(std::optional<qint64> id) {
    const Guard guard = generation_.guard();
    std::optional<ChatProject> project;
    bool failed = false;
    try {
        auto reading = agents_.chatStore().project(id);
        project = co_await std::move(reading);
    } catch (...) {
        logSwallowed(logAgent(), "agent note project", std::current_exception());
        failed = true;
    }
    if (!guard) {
        co_return;
    }
    if (failed) {
        // A failed read leaves the project id as it was, so saving to it remains possible.
        error_ = HostText::key(QStringLiteral("i18n.agent_save_failed"));
    } else if (project) {
        projectId_ = project->id;
        projectName_ = project->name;
    } else {
        // The read worked but found no project; clearing the id makes canSave false until one is
        // picked.
        projectId_.reset();
        projectName_.reset();
    }
    emit changed();
}

QCoro::Task<> AgentNoteEditorState::pickProject() {
    if (saving_) {
        co_return;
    }
    const Guard guard = generation_.guard();
    auto picking = host_.open(ProjectsScreenRequest{.pickOnly = true, .showUngrouped = false});
    const std::optional<ProjectSelection> picked = co_await std::move(picking);
    // saving_ is tested again because a save may have begun while the picker was open.
    if (!guard || !picked || !picked->projectId || saving_) {
        co_return;
    }
    auto loading = loadProject(picked->projectId);
    co_await std::move(loading);
}

QCoro::Task<> AgentNoteEditorState::save() {
    if (!canSave()) {
        co_return;
    }
    const Guard guard = generation_.guard();
    // Set before the first wait, so a second call is turned away by canSave.
    saving_ = true;
    error_.reset();
    emit changed();
    const QString file =
        request_.artifact ? noteEntryText(*request_.artifact, "file") : QStringLiteral("answer");
    std::optional<AgentNoteResult> saved;
    std::optional<HostText> failure;
    try {
        auto storing = agents_.saveProjectNote(request_.task, *projectId_, title_, body_, file);
        // A FormatException carries a message that is shown as it is; other errors are logged and
        // shown as a general failure.
        saved = co_await std::move(storing);
    } catch (const FormatException& refused) {
        failure = HostText::plain(refused.message());
    } catch (...) {
        logSwallowed(logAgent(), "agent note save", std::current_exception());
        failure = HostText::key(QStringLiteral("i18n.agent_save_failed"));
    }
    if (!guard) {
        co_return;
    }
    // saving_ stays true on this path, so neither another save nor back() can act while the notice
    // is shown and the page closes.
    if (saved) {
        auto telling = agentResultNotice(
            host_, HostText::key(saved->created ? QStringLiteral("i18n.agent_note_saved")
                                                : QStringLiteral("i18n.agent_note_exists")));
        co_await std::move(telling);
        if (guard) {
            // Nothing after this: closing may end the page and this controller with it.
            host_.closePage({});
        }
        co_return;
    }
    error_ = std::move(failure);
    saving_ = false;
    emit changed();
}

void AgentNoteEditorState::back() {
    if (!saving_) {
        host_.closePage({});
    }
}
