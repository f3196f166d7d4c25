// Project notes: a task's answer or file stored once as a knowledge document of a project, and
// the name such a document gets.
#include "agent/AgentStore.h"

#include "agent/AgentArtifactFormat.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/ProjectKnowledge.h"
#include "core/SettingsKeys.h"
#include "core/Sqlite.h"
#include "core/Text.h"
#include "i18n/I18n.h"

#include <QRegularExpression>

#include <string_view>

namespace {

constexpr std::string_view selectNoteProject = "SELECT id FROM projects WHERE id = ?";
// The project is part of the condition, so a linked document that has been deleted or now belongs
// to another project gives no row and counts as not saved yet.
constexpr std::string_view selectLinkedDocument =
    "SELECT name FROM knowledge_documents WHERE id = ? AND project_id = ?";
constexpr std::string_view renameDocument = "UPDATE knowledge_documents SET name = ? WHERE id = ?";

// The file text becomes part of the link's settings key, so only these plain names get that far;
// "answer" is let through before this pattern is tried.
const QRegularExpression
    noteSourceFile(QStringLiteral("\\A(report|[0-9]+)\\.(md|csv|pdf|docx|xlsx)\\z"));
// Anchored at the end, so one extension goes at most: "Plan.PDF" becomes "Plan", "a.md.txt"
// becomes "a.md".
const QRegularExpression noteTitleExtension(QStringLiteral("\\.(?:pdf|docx?|xlsx?|md|csv|txt)\\z"),
                                            QRegularExpression::CaseInsensitiveOption);

// The document id a link row holds; none for a value that is not a decimal integer.
std::optional<qint64> linkedDocumentId(const std::optional<QString>& value) {
    if (!value) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 id = value->toLongLong(&ok);
    // A value such as "12a" fails the conversion and is treated like a missing link, so the note
    // is stored anew.
    return ok ? std::optional(id) : std::nullopt;
}

} // namespace

QString agentNoteName(const QString& title, bool table) {
    QString stem = text::trimmed(title);
    stem.remove(noteTitleExtension);
    // Trimmed again because dropping the extension can bare a space: " Plan .docx " gives "Plan
    // .docx", then "Plan ", then "Plan". A title of just ".csv" ends up empty here.
    stem = text::trimmed(stem);
    if (stem.isEmpty()) {
        return {};
    }
    return stem + (table ? QStringLiteral(".csv") : QStringLiteral(".md"));
}

QCoro::Task<AgentNoteResult> AgentStore::saveProjectNote(std::shared_ptr<const AgentTask> task,
                                                         qint64 projectId, QString title,
                                                         QString text, QString file) {
    bool table = false;
    if (file != QLatin1String("answer")) {
        if (!noteSourceFile.match(file).hasMatch()) {
            throw FormatException(QStringLiteral("Note source"));
        }
        const std::optional<AgentArtifactFormat> format = AgentArtifactFormat::forName(file);
        table = format && format->isTable();
    }
    const QString name = agentNoteName(title, table);
    const QString key = settingsKeys::agentNote(task->id, file, projectId);
    const QString missingProject = T(QStringLiteral("i18n.knowledge_invalid"));
    // Project check, link lookup, insertion and link row run as one transaction job, so the lookup
    // and the write that depends on it belong together.
    auto job = [projectId, name, text, key, table,
                missingProject](SqliteConnection& connection) -> AgentNoteResult {
        if (!connection.queryInt64(selectNoteProject, projectId)) {
            throw FormatException(missingProject);
        }
        if (const std::optional<qint64> linked =
                linkedDocumentId(ChatStore::settingValue(connection, key))) {
            auto document = connection.prepare(selectLinkedDocument);
            document.bindAll(*linked, projectId);
            if (document.step()) {
                const QString stored = document.columnText(0);
                // The name is copied out before the reset, which ends the read and invalidates the
                // column; the update of the same table comes after it.
                document.reset();
                // Worked out from the stored name, not from the title just passed in: a kept
                // "Plan.docx" becomes "Plan.md" for a text note, while a new title is ignored.
                const QString renamed = agentNoteName(stored, table);
                if (!renamed.isEmpty() && renamed != stored) {
                    connection.execute(renameDocument, renamed, *linked);
                }
                return AgentNoteResult{.created = false, .id = *linked};
            }
        }
        // Reached without a link or with one whose document is not in this project; the key is
        // then written with the new id.
        const qint64 id = insertProjectKnowledge(connection, projectId, name, text);
        ChatStore::putSetting(connection, key, QString::number(id));
        return AgentNoteResult{.created = true, .id = id};
    };
    co_return co_await store_->transaction(job);
}
