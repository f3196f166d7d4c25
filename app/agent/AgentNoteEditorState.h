// The controller of the page that saves an agent result as a note of a project: the note's title
// and body as typed, the chosen project, the save and its outcome.
#pragma once

#include "agent/AgentStore.h"
#include "core/Generation.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

class AgentNoteEditorState final : public QObject {
    Q_OBJECT
public:
    // host must outlive the controller.
    AgentNoteEditorState(AgentNoteEditorRequest request, AgentStore agents, PageHost& host,
                         QObject* parent = nullptr);

    // Reads the task's project; a failure is shown as the page's error.
    QCoro::Task<> start();

    const QString& title() const { return title_; }
    void setTitle(const QString& title) { title_ = title; }
    const QString& body() const { return body_; }
    void setBody(const QString& body) { body_ = body; }
    const std::optional<qint64>& projectId() const { return projectId_; }
    const std::optional<QString>& projectName() const { return projectName_; }
    const std::optional<HostText>& error() const { return error_; }
    bool saving() const { return saving_; }
    bool canSave() const { return !saving_ && projectId_.has_value(); }

    // The project picker, unless saving; a choice without a project changes nothing.
    QCoro::Task<> pickProject();
    // Only while canSave: stores the note, tells whether it is new, then closes the page. A
    // failure stays on the page as its error with what was typed.
    QCoro::Task<> save();
    // Closes the page unless saving.
    void back();

signals:
    void changed();

private:
    QCoro::Task<> loadProject(std::optional<qint64> id);

    AgentNoteEditorRequest request_;
    AgentStore agents_;
    PageHost& host_;
    QString title_;
    QString body_;
    std::optional<qint64> projectId_;
    std::optional<QString> projectName_;
    std::optional<HostText> error_;
    bool saving_ = false;
    Generation generation_;
};

// The note's first title: agentNoteName of the first 120 graphemes of the artifact's "name" (of
// the task's goal for the answer), as a table note when the artifact's file is CSV or Excel.
QString agentNoteTitle(const AgentTask& task, const std::optional<Json>& artifact);
