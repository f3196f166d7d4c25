// The agent's persistence over the application's ChatStore: the task rows of the settings
// table, the answer a finished chat task writes into its chat, the task's artifact folder, the
// project notes saved from a task, refining an unfinished task, and deletion. A facade: the
// artifact operations live in AgentStoreArtifacts.cpp, the notes in AgentStoreNotes.cpp.
#pragma once

#include "agent/AgentTask.h"

#include <QString>

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class ChatStore;

// The text an artifact was made from.
struct AgentArtifactSource {
    QString content;
    bool table = false; // CSV text rather than Markdown
};

// The knowledge document a project note stands in.
struct AgentNoteResult {
    bool created = false; // false: the document saved earlier from the same file was kept
    qint64 id = 0;
};

// Holds nothing but the store it works on, so any number may exist. Tasks are shared: the run
// loop changes one in place while the chat and the task page show it.
class AgentStore final {
public:
    explicit AgentStore(ChatStore& store);

    ChatStore& chatStore() const { return *store_; }

    // Every readable stored task, newest first (of equal times the later row first). Rows that
    // are not readable task records are skipped; any other failure ends the listing.
    QCoro::Task<std::vector<std::shared_ptr<AgentTask>>> tasks();
    // The stored tasks of the chat that have a user message id, by that id; of several tasks
    // for one user message the newest is kept. Other chats' rows are never decoded.
    QCoro::Task<std::map<qint64, std::shared_ptr<AgentTask>>> forTopic(qint64 topicId);

    // Writes the task's row; a completed chat task also writes its answer once as an assistant
    // message of the chat. With `expected`, the stored row must still be exactly that task.
    // Fails with StateError("i18n.agent_chat_changed") when the row or the chat moved on; then
    // nothing is written and the task is unchanged.
    QCoro::Task<> save(std::shared_ptr<AgentTask> task,
                       std::shared_ptr<const AgentTask> expected = nullptr);

    // ---- Artifacts (AgentStoreArtifacts.cpp) ----
    // The folder of every task's artifacts.
    QString directory() const;
    // <folder>/<task id>/<file> of an entry; FormatException("Artifact path") for an id or a
    // "file" that could name anything else. The file need not exist.
    QString artifactFile(const AgentTask& task, const Json& artifact) const;
    // Encodes and stores the file `stem`.<format's extension> with the text it was made from,
    // and puts its entry into the task's artifacts (the task is not saved). Returns the entry.
    QCoro::Task<Json> writeArtifact(std::shared_ptr<AgentTask> task, QString stem, QString name,
                                    QString content);
    // The Markdown or CSV text an entry's file was made from.
    QCoro::Task<AgentArtifactSource> artifactSource(std::shared_ptr<const AgentTask> task,
                                                    Json artifact);

    // ---- Project notes (AgentStoreNotes.cpp) ----
    // Stores `text` as a knowledge document of the project, once per task, file ("answer" or an
    // artifact's file) and project; a second save keeps the first document.
    QCoro::Task<AgentNoteResult> saveProjectNote(std::shared_ptr<const AgentTask> task,
                                                 qint64 projectId, QString title, QString text,
                                                 QString file);

    // Adds the user's instruction to an unfinished task and pauses it; pending tool calls are
    // closed unrun. The task changes only once the stored row, which must still be the task,
    // has changed.
    QCoro::Task<> refine(std::shared_ptr<AgentTask> task, QString instruction);

    // Deletes the task's row and note links, then its artifact folder. Knowledge documents
    // saved from it stay.
    QCoro::Task<> deleteTask(std::shared_ptr<const AgentTask> task);

private:
    // <folder>/<task id>; none for an id that could name anything else.
    std::optional<QString> taskFolder(const AgentTask& task) const;

    ChatStore* store_;
};

// The knowledge document's name for a note titled `title`: trimmed, one document extension
// dropped, then ".csv" or ".md"; empty when nothing is left.
QString agentNoteName(const QString& title, bool table);
