// The task rows: listing, saving with the chat write-back of the answer, refining and deleting.
#include "agent/AgentStore.h"

#include "agent/AgentEntries.h"
#include "api/ModelToolTurn.h"
#include "core/ArgumentError.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/KnowledgeSource.h"
#include "core/MessageRow.h"
#include "core/SettingsKeys.h"
#include "core/Sqlite.h"
#include "core/Text.h"
#include "core/Worker.h"
#include "i18n/I18n.h"
#include "search/SafeSearchUrl.h"
#include "search/SearchSource.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace {

constexpr std::string_view selectTaskRows =
    "SELECT value FROM settings WHERE key GLOB ? ORDER BY rowid DESC";
// A CASE, because SQLite does not promise to test json_valid before json_extract in an AND.
constexpr std::string_view selectChatTaskRows =
    "SELECT value FROM settings WHERE key GLOB ? AND "
    "CASE WHEN json_valid(value) THEN json_extract(value, '$.topicId') END = ? "
    "ORDER BY rowid DESC";
constexpr std::string_view selectChatProject =
    "SELECT t.project_id FROM topics t JOIN messages m ON m.topic_id = t.id "
    "WHERE t.id = ? AND m.id = ? AND m.role = ?";
constexpr std::string_view selectStoredTask = "SELECT value FROM settings WHERE key = ?";
constexpr std::string_view selectNewestMessage =
    "SELECT id FROM messages WHERE topic_id = ? ORDER BY id DESC LIMIT 1";
constexpr std::string_view replaceTaskRow =
    "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)";
constexpr std::string_view deleteNoteLinks = "DELETE FROM settings WHERE key GLOB ?";

constexpr qsizetype instructionUnits = 4000;
constexpr qsizetype allInstructionsUnits = 20000;

const QString taskChatChanged = QStringLiteral("i18n.agent_chat_changed");

// A stored row as a task, or none when it is not one this build can read: such rows are left
// as they are and out of every listing.
std::optional<AgentTask> readStoredTask(std::string_view utf8) {
    const std::optional<Json> object =
        json::parse(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
    if (!object) {
        return std::nullopt;
    }
    try {
        return AgentTask::fromJson(*object);
    } catch (const FormatException&) {
    } catch (const TypeError&) {
    } catch (const ArgumentError&) {
    }
    return std::nullopt;
}

// The stored row must still be `expectedText`, and not finished since.
void checkTaskCurrent(SqliteConnection& connection, const QString& key,
                      const QByteArray& expectedText) {
    const std::optional<QString> stored = ChatStore::settingValue(connection, key);
    const std::optional<AgentTask> task =
        stored ? readStoredTask(stored->toStdString()) : std::nullopt;
    if (!task || task->status == AgentTask::completed ||
        json::encode(task->toJson()) != expectedText) {
        throw StateError(taskChatChanged);
    }
}

// Reads the top-level "answerMessageId" of a stored document and stops there. The key comes
// early in every document this build writes, so a task of megabytes is not parsed to its end,
// which would cost more than writing it. An integer gives its value; null, another type, a
// document without the key and text that is not JSON before it give none.
class StoredAnswerIdReader final {
public:
    std::optional<qint64> id;

    bool null() { return scalar(std::nullopt); }
    bool boolean(bool) { return scalar(std::nullopt); }
    bool number_integer(Json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) {
        return scalar(value <= Json::number_unsigned_t(std::numeric_limits<qint64>::max())
                          ? std::optional<qint64>(static_cast<qint64>(value))
                          : std::nullopt);
    }
    bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(std::nullopt); }
    bool string(Json::string_t&) { return scalar(std::nullopt); }
    bool binary(Json::binary_t&) { return scalar(std::nullopt); }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& name) {
        wanted_ = depth_ == 1 && name == "answerMessageId";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        id.reset();
        return false;
    }

private:
    // Returning false ends the parse.
    bool scalar(std::optional<qint64> value) {
        if (wanted_ && depth_ == 1) {
            id = value;
            return false;
        }
        return true;
    }
    bool open() {
        if (wanted_ && depth_ == 1) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool wanted_ = false;
};

std::optional<qint64> storedAnswerMessageId(SqliteConnection& connection, const QString& key) {
    auto row = connection.prepare(selectStoredTask);
    row.bind(1, key);
    if (!row.step()) {
        return std::nullopt;
    }
    const std::string_view text = row.columnUtf8(0);
    StoredAnswerIdReader reader;
    Json::sax_parse(text.begin(), text.end(), &reader);
    return reader.id;
}

// A text member of a source entry; any other value counts as absent.
std::optional<QString> taskSourceText(const Json& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) {
        return std::nullopt;
    }
    return json::toQString(found->get<std::string>());
}

// The chat's answer to the task, written at `now`: its service, model, time, token counts and
// the sources the tools collected.
MessageRow taskAnswerRow(const AgentTask& task, qint64 now) {
    MessageRow row;
    row.topicId = task.topicId.value_or(0);
    row.role = QStringLiteral("assistant");
    row.content = task.answer;
    row.createdAt = now;
    row.providerId = task.providerId;
    row.providerName = task.providerName.value_or(QString());
    row.providerPresetId = task.providerPresetId;
    row.modelId = task.model;
    row.totalMs = task.totalMs;
    if (task.usageComplete) {
        row.inputTokens = task.inputTokens;
        row.outputTokens = task.outputTokens;
    }
    QList<SearchSource> web;
    QList<KnowledgeSource> project;
    for (const Json& entry : task.sources) {
        const auto url = entry.find("url");
        if (url != entry.end() && url->is_string()) {
            const QString address = json::toQString(url->get<std::string>());
            if (safeSearchUrl(address)) {
                web.append(
                    SearchSource{.title = taskSourceText(entry, "title").value_or(QString()),
                                 .url = address,
                                 .excerpt = taskSourceText(entry, "excerpt").value_or(QString()),
                                 .publishedAt = std::nullopt});
            }
        }
        const auto document = entry.find("documentId");
        if (document != entry.end()) {
            if (const std::optional<qint64> documentId = json::asInt(*document)) {
                const auto chunk = entry.find("chunk");
                project.append(KnowledgeSource{
                    .documentId = *documentId,
                    .name = taskSourceText(entry, "title").value_or(QString()),
                    .chunk = chunk != entry.end() ? json::asInt(*chunk).value_or(0) : 0,
                    .text = taskSourceText(entry, "excerpt").value_or(QString()),
                    .storedLabel = taskSourceText(entry, "label")});
            }
        }
    }
    row.setSearchSources(web);
    row.knowledgeSources = KnowledgeSource::encode(project);
    return row;
}

// What saving one task does on the database thread.
struct TaskSave {
    QString key;
    Json document;
    std::optional<QByteArray> expectedText;
    std::optional<qint64> topicId;
    std::optional<qint64> userMessageId;
    std::optional<qint64> projectId;
    std::optional<qint64> answerMessageId;
    std::optional<MessageRow> answer; // set for a completed chat task

    // The answer message id the stored row now names.
    std::optional<qint64> run(SqliteConnection& connection) {
        if (expectedText) {
            checkTaskCurrent(connection, key, *expectedText);
        }
        if (topicId) {
            checkChat(connection);
        }
        document["answerMessageId"] = answerMessageId ? Json(*answerMessageId) : Json(nullptr);
        // Written once, by the fast writer, and bound as the UTF-8 text it is: a round trip
        // through QString would cost as much as the write itself on a large task. The text
        // holds no NUL byte (JSON escapes it).
        const QByteArray text = json::encode(std::move(document));
        connection.execute(replaceTaskRow, key, text.constData());
        return answerMessageId;
    }

private:
    void checkChat(SqliteConnection& connection) {
        // No row: the user message or the chat has gone.
        const auto chatProject = connection.queryRows(
            selectChatProject,
            [](const SqliteStatement& row) { return row.columnOptionalInt64(0); }, *topicId,
            userMessageId, "user");
        if (chatProject.empty() || chatProject.front() != projectId) {
            throw StateError(taskChatChanged);
        }
        if (!answerMessageId) {
            // An answer written by an earlier save of the same task is never written twice.
            answerMessageId = storedAnswerMessageId(connection, key);
        }
        if (answerMessageId) {
            return;
        }
        if (connection.queryInt64(selectNewestMessage, *topicId) != userMessageId) {
            throw StateError(taskChatChanged);
        }
        if (answer) {
            answerMessageId = answer->insert(connection);
        }
    }
};

const Json taskUpdatedResult = {
    {"code", "task_updated"},
    {"error", "Not executed: the user added new requirements. Reconsider tools using the "
              "updated instructions."}};

// Closes the pending calls unrun, adds the instruction and leaves the task paused for a new run.
void applyRefine(AgentTask& task, const QString& text) {
    const QString result = QString::fromUtf8(json::dump(taskUpdatedResult));
    for (const Json& entry : task.pending) {
        const ModelToolCall call = ModelToolCall::fromJson(entry);
        const auto index = entry.find("step");
        if (index != entry.end()) {
            const std::optional<qint64> step = json::asInt(*index);
            if (step && *step >= 0 && *step < static_cast<qint64>(task.steps.size()) &&
                task.steps[static_cast<std::size_t>(*step)].is_object()) {
                Json& entryOfStep = task.steps[static_cast<std::size_t>(*step)];
                entryOfStep["status"] = "skipped";
                entryOfStep["result"] = taskUpdatedResult;
            }
        }
        appendModelToolResult(task.messages, task.protocol, call, result);
    }
    task.pending = Json::array();
    task.instructions.append(text);
    if (task.messages.empty()) {
        task.messages.push_back(agentEntries::goalMessage(task.goal));
    }
    task.messages.push_back(agentEntries::userMessage(text));
    task.status = AgentTask::paused;
    task.answer.clear();
    task.error.reset();
    task.errorCode.reset();
    task.finishNotice.reset();
    task.finalReady = false;
    task.contextBlocked = false;
}

} // namespace

AgentStore::AgentStore(ChatStore& store)
    : store_(&store) {}

QCoro::Task<std::vector<std::shared_ptr<AgentTask>>> AgentStore::tasks() {
    const QString pattern = settingsKeys::agentTaskPattern;
    // Rows hold whole conversations: they are read and decoded on the database thread.
    auto job = [pattern](SqliteConnection& connection) {
        std::vector<std::shared_ptr<AgentTask>> tasks;
        auto rows = connection.prepare(selectTaskRows);
        rows.bind(1, pattern);
        while (rows.step()) {
            if (std::optional<AgentTask> task = readStoredTask(rows.columnUtf8(0))) {
                tasks.push_back(std::make_shared<AgentTask>(std::move(*task)));
            }
        }
        // The rows came latest first, so a stable sort keeps the later of equal times first.
        std::stable_sort(tasks.begin(), tasks.end(),
                         [](const auto& a, const auto& b) { return a->createdAt > b->createdAt; });
        return tasks;
    };
    co_return co_await store_->run(job);
}

QCoro::Task<std::map<qint64, std::shared_ptr<AgentTask>>> AgentStore::forTopic(qint64 topicId) {
    const QString pattern = settingsKeys::agentTaskPattern;
    auto job = [pattern, topicId](SqliteConnection& connection) {
        std::map<qint64, std::shared_ptr<AgentTask>> tasks;
        auto rows = connection.prepare(selectChatTaskRows);
        rows.bindAll(pattern, topicId);
        while (rows.step()) {
            std::optional<AgentTask> task = readStoredTask(rows.columnUtf8(0));
            if (!task || task->topicId != topicId || !task->userMessageId) {
                continue;
            }
            // Later rows come first: one of equal time seen afterwards is older.
            std::shared_ptr<AgentTask>& kept = tasks[*task->userMessageId];
            if (!kept || task->createdAt > kept->createdAt) {
                kept = std::make_shared<AgentTask>(std::move(*task));
            }
        }
        return tasks;
    };
    co_return co_await store_->run(job);
}

QCoro::Task<> AgentStore::save(std::shared_ptr<AgentTask> task,
                               std::shared_ptr<const AgentTask> expected) {
    // Shared with the job rather than copied into it: the document may hold megabytes.
    auto saving = std::make_shared<TaskSave>(TaskSave{
        .key = task->storageKey(),
        .document = task->toJson(),
        .expectedText = expected ? std::optional(json::encode(expected->toJson())) : std::nullopt,
        .topicId = task->topicId,
        .userMessageId = task->userMessageId,
        .projectId = task->projectId,
        .answerMessageId = task->answerMessageId,
        .answer = std::nullopt});
    if (task->topicId && task->status == AgentTask::completed && !task->answerMessageId) {
        saving->answer = taskAnswerRow(*task, store_->clock().nowMs());
    }
    auto job = [saving](SqliteConnection& connection) { return saving->run(connection); };
    // The task changes only once the row is written, so a failed save leaves it as it was.
    if (!task->topicId && !expected) {
        task->answerMessageId = co_await store_->run(job);
        co_return;
    }
    task->answerMessageId = co_await store_->transaction(job);
}

QCoro::Task<> AgentStore::refine(std::shared_ptr<AgentTask> task, QString instruction) {
    const QString text = text::trimmed(instruction);
    qsizetype earlier = 0;
    for (const QString& given : task->instructions) {
        earlier += given.size();
    }
    if (task->status == AgentTask::completed || text.isEmpty() || text.size() > instructionUnits ||
        earlier + text.size() > allInstructionsUnits) {
        throw FormatException(T(QStringLiteral("i18n.agent_instruction_limit")));
    }
    auto changed = std::make_shared<AgentTask>(AgentTask::fromJson(task->toJson()));
    applyRefine(*changed, text);
    auto saving = save(changed, task);
    co_await std::move(saving);
    applyRefine(*task, text);
}

QCoro::Task<> AgentStore::deleteTask(std::shared_ptr<const AgentTask> task) {
    const QString key = settingsKeys::agentTask(task->id);
    const QString notes = settingsKeys::agentNotesPattern(task->id);
    auto job = [key, notes](SqliteConnection& connection) {
        ChatStore::removeSetting(connection, key);
        connection.execute(deleteNoteLinks, notes);
    };
    co_await store_->transaction(job);
    // Rows first: a failed transaction leaves a listed task with its files, and a folder left
    // by a failure here is removed by the next delete.
    if (const std::optional<QString> folder = taskFolder(*task)) {
        auto removing = worker::run([path = *folder] { AttachmentStore::removeFolder(path); });
        co_await std::move(removing);
    }
}
