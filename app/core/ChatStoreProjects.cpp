// Projects, moving chats between projects, pinning and the history search.
#include "core/ChatStore.h"

#include "chat/ChatDraft.h"
#include "core/AttachmentStore.h"
#include "core/Clock.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/ProjectKnowledge.h"
#include "core/SettingsKeys.h"
#include "core/Text.h"
#include "i18n/I18n.h"

namespace {

constexpr std::string_view selectProjects =
    "SELECT id, name, instructions, memory FROM projects ORDER BY id DESC";
constexpr std::string_view selectProject =
    "SELECT id, name, instructions, memory FROM projects WHERE id = ?";
constexpr std::string_view insertProject =
    "INSERT INTO projects (name, instructions, memory) VALUES (?, ?, ?)";
constexpr std::string_view updateProject =
    "UPDATE projects SET name = ?, instructions = ?, memory = ? WHERE id = ?";
constexpr std::string_view selectProjectTopics = "SELECT id FROM topics WHERE project_id = ?";
constexpr std::string_view selectLatestMessage =
    "SELECT MAX(id) AS latest FROM messages WHERE topic_id = ?";
constexpr std::string_view clearProjectTopics =
    "UPDATE topics SET project_id = NULL WHERE project_id = ?";
constexpr std::string_view removeProject = "DELETE FROM projects WHERE id = ?";
constexpr std::string_view placeTopic = "UPDATE topics SET project_id = ? WHERE id = ?";
constexpr std::string_view pinTopicRow = "UPDATE topics SET pinned_at = ? WHERE id = ?";

// The left join gives one row for each matching message, not one for each chat. A chat with three
// matching messages yields three rows, and a chat that matches by title alone yields one row with
// a NULL match_id. The C++ literal '\\' reaches SQL as a single backslash, which the pattern must
// use to escape wildcards. The parentheses around the OR let searchHistory append a further AND
// that applies to both kinds of match.
constexpr std::string_view historyColumns =
    "SELECT t.id, t.title, t.provider_id, t.model, t.updated_at, t.project_id, t.pinned_at, "
    "m.id AS match_id, m.content AS match_content FROM topics t LEFT JOIN messages m "
    "ON m.topic_id = t.id AND m.content LIKE ? ESCAPE '\\' "
    "WHERE (t.title LIKE ? ESCAPE '\\' OR m.id IS NOT NULL)";
// The limit counts joined rows, so a chat with many matching messages can use up several of the
// 100 places. A pin time of 0, as pinTopic writes for an unpinned chat, sorts below real pin
// times.
constexpr std::string_view historyOrder =
    " ORDER BY t.pinned_at DESC, t.updated_at DESC, t.id DESC, m.id DESC LIMIT 100";

ChatProject readProject(const SqliteStatement& row) {
    return ChatProject{row.columnInt64(0), row.columnText(1), row.columnText(2), row.columnText(3)};
}

} // namespace

// The memory profile never takes in what was said before a chat changed place: its cursor
// moves to its newest message (0 for a chat without messages).
static void moveCursorToLatest(SqliteConnection& connection, qint64 topicId) {
    const qint64 latest = connection.queryInt64(selectLatestMessage, topicId).value_or(0);
    // Writes through the caller's connection, so the cursor is committed or rolled back together
    // with the move that made it necessary.
    ChatStore::putSetting(connection, settingsKeys::memoryCursor(topicId), QString::number(latest));
}

QCoro::Task<std::vector<ChatProject>> ChatStore::projects() {
    auto job = [](SqliteConnection& connection) {
        return connection.queryRows(selectProjects, &readProject);
    };
    co_return co_await run(job);
}

// No id and an id without a row both give nullopt. The first case is answered without starting a
// database job.
QCoro::Task<std::optional<ChatProject>> ChatStore::project(std::optional<qint64> projectId) {
    if (!projectId) {
        co_return std::nullopt;
    }
    const qint64 id = *projectId;
    auto job = [id](SqliteConnection& connection) -> std::optional<ChatProject> {
        auto row = connection.prepare(selectProject);
        // Bound parameters count from 1, while the columns read by readProject count from 0.
        row.bind(1, id);
        if (!row.step()) {
            return std::nullopt;
        }
        return readProject(row);
    };
    co_return co_await run(job);
}

QCoro::Task<qint64> ChatStore::saveProject(QString name, QString instructions, QString memory,
                                           std::optional<qint64> id) {
    // Measured as given, before trimming.
    if (text::isBlank(name) || name.size() > projectLimits::nameUnits ||
        instructions.size() > projectLimits::instructionsUnits ||
        memory.size() > projectLimits::memoryUnits) {
        // A blank name or an oversized field is refused before any job starts. The sizes are
        // UTF-16 units, as QString counts them, so a character outside the basic plane counts as
        // two.
        throw FormatException(T(QStringLiteral("i18n.project_invalid")));
    }
    const QString storedName = text::trimmed(name);
    const QString storedInstructions = text::trimmed(instructions);
    const QString storedMemory = text::trimmed(memory);
    auto job = [storedName, storedInstructions, storedMemory,
                id](SqliteConnection& connection) -> std::optional<qint64> {
        // Without an id a new row is added and its row id becomes the result. With an id only an
        // existing row is updated; a missing one is not created again.
        if (!id) {
            connection.execute(insertProject, storedName, storedInstructions, storedMemory);
            return connection.lastInsertRowId();
        }
        const int changed =
            connection.execute(updateProject, storedName, storedInstructions, storedMemory, *id);
        // SQLite counts a matched row as changed even when the new values equal the old ones.
        // Saving project 7 without edits therefore still returns 7, while a deleted project 7
        // gives zero rows and leads to the StateError below.
        return changed == 1 ? id : std::nullopt;
    };
    const std::optional<qint64> saved = co_await run(job);
    if (!saved) {
        throw StateError(T(QStringLiteral("i18n.project_missing")));
    }
    co_return *saved;
}

QCoro::Task<std::vector<HistoryMatch>> ChatStore::searchHistory(QString query,
                                                                std::optional<qint64> projectId,
                                                                bool outsideProjectsOnly,
                                                                DatabaseCancellation cancellation) {
    const QString needle = text::trimmed(query);
    // A blank search returns nothing; as a LIKE pattern it could otherwise match the whole
    // history.
    if (needle.isEmpty()) {
        co_return std::vector<HistoryMatch>();
    }
    const QString pattern = historyLikePattern(needle);
    std::string sql(historyColumns);
    // A given project takes precedence, so outsideProjectsOnly matters only when projectId is
    // empty. Only fixed text is appended to the SQL; the id itself is bound later.
    if (projectId) {
        sql += " AND t.project_id = ?";
    } else if (outsideProjectsOnly) {
        sql += " AND t.project_id IS NULL";
    }
    sql += historyOrder;
    auto job = [sql, pattern, projectId, needle](SqliteConnection& connection) {
        std::vector<HistoryMatch> hits;
        auto row = connection.prepare(sql);
        // The same pattern fills two placeholders, message content first and title second. The
        // third placeholder exists only if the project clause was appended, so the condition here
        // must mirror the one that built the SQL.
        row.bind(1, pattern);
        row.bind(2, pattern);
        if (projectId) {
            row.bind(3, *projectId);
        }
        while (row.step()) {
            HistoryMatch hit;
            hit.topic = readTopic(row);
            // Columns 0 to 6 describe the chat, so the match starts at 7. A missing value here
            // means that only the title matched, and the excerpt is then cut from the title
            // instead of from a message.
            hit.matchId = row.columnOptionalInt64(7);
            hit.excerpt = historyExcerpt(hit.matchId ? row.columnText(8) : hit.topic.title, needle);
            hits.push_back(std::move(hit));
        }
        return hits;
    };
    // Goes through read, which takes the cancellation, so a search can be given up while it is in
    // progress.
    co_return co_await read(job, std::move(cancellation));
}

QCoro::Task<> ChatStore::moveTopic(qint64 topicId, std::optional<qint64> projectId) {
    auto job = [topicId, projectId](SqliteConnection& connection) {
        // The update runs first because its row count shows whether the chat exists. An empty
        // projectId is written as NULL and takes the chat out of its project.
        if (connection.execute(placeTopic, projectId, topicId) == 0) {
            return; // no such chat: no cursor for it either
        }
        moveCursorToLatest(connection, topicId);
    };
    co_await transaction(job);
}

QCoro::Task<> ChatStore::pinTopic(qint64 topicId, bool pinned) {
    // The pin time doubles as the flag: 0 means not pinned, anything else orders the pinned chats
    // by when they were pinned. Pinning a chat again renews its time and moves it ahead of the
    // other pins.
    const qint64 pinnedAt = pinned ? clock().nowMs() : 0;
    auto job = [topicId, pinnedAt](SqliteConnection& connection) {
        connection.execute(pinTopicRow, pinnedAt, topicId);
    };
    co_await run(job);
}

QCoro::Task<> ChatStore::deleteProject(qint64 projectId) {
    const QString draftKey = settingsKeys::chatDraftNew(projectId);
    // The draft's files go once the project is gone; an unreadable draft counts as empty.
    ChatDraft draft;
    try {
        // The draft has to be read before the transaction, because the job removes the setting and
        // with it the list of attached files. A failure here is logged and does not stop the
        // deletion.
        draft = ChatDraft::decode(co_await setting(draftKey));
    } catch (const std::exception&) {
        logSwallowed(logStore(), "project draft read", std::current_exception());
        draft = ChatDraft();
    }
    auto job = [projectId, draftKey](SqliteConnection& connection) {
        // The ids are collected before the chats are detached; once project_id is cleared this
        // query would find none of them.
        const auto topicIds = connection.queryRows(
            selectProjectTopics, [](const SqliteStatement& row) { return row.columnInt64(0); },
            projectId);
        for (const qint64 topicId : topicIds) {
            moveCursorToLatest(connection, topicId);
        }
        // The chats outlive the project: they are detached first and keep their messages. Their
        // cursors, detachment, the project row and the draft setting all change in one
        // transaction.
        connection.execute(clearProjectTopics, projectId);
        connection.execute(removeProject, projectId);
        ChatStore::removeSetting(connection, draftKey);
    };
    co_await transaction(job);
    // Files can't be rolled back with the database, so they are deleted only after the commit. If
    // the transaction throws, this is not reached and the surviving draft still has its files.
    if (!draft.attachments.isEmpty()) {
        co_await deleteStoredFiles(draft.attachments);
    }
}
