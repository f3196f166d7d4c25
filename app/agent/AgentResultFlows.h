// What a user does with the result of a finished agent task: export the answer or a file in
// another format, show or share a file under its display name, and open the editor that saves
// it as a project note. Each flow runs for the view that started it and stops quietly once that
// view is gone.
#pragma once

#include "agent/AgentArtifactFormat.h"
#include "agent/AgentStore.h"
#include "core/Generation.h"
#include "core/Json.h"
#include "core/PageHost.h"

#include <QRect>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

class FileManager;

// The view a flow was started from: its host, whether it is still shown, and what the flow
// reads and shows files with. host is touched only while shown holds.
struct AgentResultContext {
    PageHost& host;
    Guard shown;
    AgentStore agents;
    FileManager& fileManager;
};

// Exports the answer (artifact none) or the artifact's file in a format the user picks from a
// choice at anchor (window coordinates): the bytes go to <task folder>/exports/<digest>.<ext>,
// then to the save dialog's path on desktops or the share sheet on phones. Never fails: a
// failure is told in a notice while the view is shown.
QCoro::Task<> exportAgentResult(AgentResultContext context, QRect anchor,
                                std::shared_ptr<const AgentTask> task,
                                std::optional<Json> artifact);

// Opens the note editor for the answer or the artifact's text and waits until it closes; a
// source that cannot be read is told in a notice. Never fails.
QCoro::Task<> saveAgentNote(AgentResultContext context, std::shared_ptr<const AgentTask> task,
                            std::optional<Json> artifact);

// A copy of file named name, shown in the file manager on desktops or handed to the share sheet
// at anchor on phones. Fails with the errors of the copy, the file manager and the sheet; a
// missing file with AttachmentException("i18n.attachment_unavailable").
QCoro::Task<> openOrShareAgentFile(AgentResultContext context, QString file, QString name,
                                   std::optional<QRect> anchor);

// Copies file to <folder of file>/shared/file-<unique>/<name made safe for every desktop
// system>, a fresh folder for every copy so that copies never replace each other. A name with
// nothing left fails with FormatException("Artifact name"); a failed copy leaves no folder
// behind. Blocking.
QString namedAgentFile(const QString& file, const QString& name);

// The name the save dialog proposes for name exported as format: name from its last "." on
// dropped (unless that "." is its first character), then the format's extension.
QString agentExportName(const QString& name, AgentArtifactFormat format);

// A centred alert with message and "OK"; completes when it is closed.
QCoro::Task<> agentResultNotice(PageHost& host, HostText message);

template <typename T> struct AgentChoiceEntry {
    T value;
    HostChoiceEntry shown;
};

// The host's choice at anchor among entries: the chosen entry's value, or none.
template <typename T>
QCoro::Task<std::optional<T>> choice(PageHost& host, QRect anchor,
                                     std::vector<AgentChoiceEntry<T>> entries) {
    std::vector<HostChoiceEntry> shown;
    shown.reserve(entries.size());
    for (const AgentChoiceEntry<T>& entry : entries) {
        shown.push_back(entry.shown);
    }
    auto choosing = host.showChoice(anchor, std::move(shown));
    const std::optional<int> index = co_await std::move(choosing);
    if (!index || *index < 0 || std::size_t(*index) >= entries.size()) {
        co_return std::nullopt;
    }
    co_return entries[std::size_t(*index)].value;
}
