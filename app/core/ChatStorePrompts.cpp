// The system prompt of a chat request, the per-model prompts, the memory switches and the
// memory profile with the guarded writes of the background merge.
#include "core/ChatStore.h"

#include "core/Json.h"
#include "core/SettingsKeys.h"
#include "core/Text.h"
#include "i18n/I18n.h"

#include <QStringList>

namespace {

constexpr std::string_view selectModelPrompts =
    "SELECT provider_id, model, prompt FROM model_prompts ORDER BY provider_id, model";
constexpr std::string_view selectModelPrompt =
    "SELECT prompt FROM model_prompts WHERE provider_id = ? AND model = ? LIMIT 1";
// OR REPLACE acts on a uniqueness conflict, so keeping one prompt for each service and model
// depends on the table's key covering those two columns.
constexpr std::string_view replaceModelPrompt =
    "INSERT OR REPLACE INTO model_prompts (provider_id, model, prompt) VALUES (?, ?, ?)";
constexpr std::string_view removeModelPrompt =
    "DELETE FROM model_prompts WHERE provider_id = ? AND model = ?";
constexpr std::string_view selectTopicPlacement =
    "SELECT id, project_id FROM topics WHERE id = ? LIMIT 1";
constexpr std::string_view selectProjectPrompts =
    "SELECT instructions, memory FROM projects WHERE id = ? LIMIT 1";

// An empty projectId alone is ambiguous, since it fits both a chat outside projects and a chat
// that does not exist. The exists flag separates the two, which mergeMayWrite needs before it
// writes.
struct TopicPlacement {
    bool exists = false;
    std::optional<qint64> projectId;
};

TopicPlacement topicPlacement(SqliteConnection& connection, qint64 topicId) {
    auto row = connection.prepare(selectTopicPlacement);
    row.bind(1, topicId);
    if (!row.step()) {
        return {};
    }
    return {true, row.columnOptionalInt64(1)};
}

QString modelPromptOf(SqliteConnection& connection, qint64 providerId, const QString& model) {
    return connection.queryText(selectModelPrompt, providerId, model).value_or(QString());
}

// Turns a stored switch into three states: "1" is on, "0" is off, and a missing or different value
// is no choice at all. The last state lets callers fall back to the default for chats instead of
// treating it as off.
std::optional<bool> switchOverride(const std::optional<QString>& stored) {
    if (stored == QLatin1String("1")) {
        return true;
    }
    if (stored == QLatin1String("0")) {
        return false;
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<QString> ChatStore::globalPrompt() {
    const QString key = settingsKeys::globalPrompt;
    co_return (co_await setting(key)).value_or(QString());
}

QCoro::Task<> ChatStore::saveGlobalPrompt(QString prompt) {
    const QString key = settingsKeys::globalPrompt;
    // Trimming turns a blank prompt into an empty one, which globalPrompt reports in the same way
    // as a prompt that was never saved.
    const QString value = text::trimmed(prompt);
    co_await saveSetting(key, value);
}

QCoro::Task<std::vector<ModelPrompt>> ChatStore::modelPrompts() {
    auto job = [](SqliteConnection& connection) {
        const auto read = [](const SqliteStatement& row) {
            return ModelPrompt{row.columnInt64(0), row.columnText(1), row.columnText(2)};
        };
        return connection.queryRows(selectModelPrompts, read);
    };
    co_return co_await run(job);
}

// The model id is trimmed before it becomes part of the key, so " m " and "m" address the same
// prompt. A blank id is refused, while a blank prompt is a request to remove the stored one.
QCoro::Task<> ChatStore::saveModelPrompt(qint64 providerId, QString model, QString prompt) {
    const QString trimmedModel = text::trimmed(model);
    if (trimmedModel.isEmpty()) {
        throw FormatException(T(QStringLiteral("i18n.enter_model_id_prompt")));
    }
    const QString trimmedPrompt = text::trimmed(prompt);
    if (trimmedPrompt.isEmpty()) {
        // Deleting instead of storing an empty text keeps modelPrompts free of entries without
        // content.
        co_await deleteModelPrompt(providerId, trimmedModel);
        co_return;
    }
    auto job = [providerId, trimmedModel, trimmedPrompt](SqliteConnection& connection) {
        connection.execute(replaceModelPrompt, providerId, trimmedModel, trimmedPrompt);
    };
    co_await run(job);
}

// Matches the model id exactly as given, without trimming. saveModelPrompt passes the trimmed
// form, which is also the form it stores.
QCoro::Task<> ChatStore::deleteModelPrompt(qint64 providerId, QString model) {
    auto job = [providerId, model](SqliteConnection& connection) {
        connection.execute(removeModelPrompt, providerId, model);
    };
    co_await run(job);
}

// Combines only the global and the model prompt, both read in one job. Memory and project texts
// are added by chatSystemPrompt alone.
QCoro::Task<QString> ChatStore::systemPrompt(qint64 providerId, QString model) {
    auto job = [providerId, model](SqliteConnection& connection) {
        const QString global =
            settingValue(connection, settingsKeys::globalPrompt).value_or(QString());
        return composeSystemPrompt(global, modelPromptOf(connection, providerId, model));
    };
    co_return co_await run(job);
}

QCoro::Task<QString> ChatStore::chatSystemPrompt(qint64 providerId, QString model,
                                                 std::optional<qint64> topicId,
                                                 std::optional<qint64> projectId,
                                                 std::optional<bool> topicOverride) {
    // One read job, so every piece comes from the same state of the database.
    auto job = [providerId, model, topicId, projectId,
                topicOverride](SqliteConnection& connection) {
        std::optional<qint64> project = projectId;
        std::optional<bool> topicSwitch = topicOverride;
        // For a stored chat the database decides: its own project and switch replace the projectId
        // and topicOverride arguments completely, even when the stored values are empty. The
        // arguments count only when there is no topicId, as with a chat that has no row yet.
        if (topicId) {
            project = topicPlacement(connection, *topicId).projectId;
            topicSwitch =
                switchOverride(settingValue(connection, settingsKeys::memoryTopic(*topicId)));
        }
        std::optional<std::pair<QString, QString>> projectTexts;
        if (project) {
            auto row = connection.prepare(selectProjectPrompts);
            row.bind(1, *project);
            // The pair is set as soon as the project row exists, even if both texts are empty, and
            // that alone keeps the user's memory profile out of the prompt. An id without a row
            // leaves it unset, and the chat is then handled like one outside projects.
            if (row.step()) {
                projectTexts.emplace(row.columnText(0), row.columnText(1));
            }
        }
        const std::optional<QString> enabledValue =
            settingValue(connection, settingsKeys::memoryEnabled);
        const bool enabled = enabledValue == QLatin1String("1");
        // The main switch wins over everything, then the chat's own choice, then the default. With
        // memory enabled and the chat at "0" the result is false; with memory disabled and the
        // chat at "1" it is false as well. With memory enabled and no choice for the chat,
        // memoryDefaultForChats decides.
        const bool applies =
            enabled && topicSwitch.value_or(memoryDefaultForChats(
                           enabled, settingValue(connection, settingsKeys::memoryInGlobalPrompt)));
        QString memory;
        // Project memory and the profile exclude each other: inside a project only the project's
        // own facts are sent, so personal facts from other chats don't enter it.
        if (!projectTexts && applies) {
            memory = clipMemoryProfile(
                settingValue(connection, settingsKeys::memoryProfile).value_or(QString()));
        }
        const QString global =
            settingValue(connection, settingsKeys::globalPrompt).value_or(QString());
        QStringList pieces;
        const QString base =
            composeSystemPrompt(global, modelPromptOf(connection, providerId, model), memory);
        // Empty parts are left out of the list, so the join adds no stray blank lines and a chat
        // with no prompts at all gets an empty string. The order is fixed: global, model and
        // profile text first, then project instructions, then project memory.
        if (!base.isEmpty()) {
            pieces.append(base);
        }
        if (projectTexts) {
            const auto& [instructions, projectMemory] = *projectTexts;
            if (!instructions.isEmpty()) {
                pieces.append(QStringLiteral("Project instructions:\n") + instructions);
            }
            if (!projectMemory.isEmpty()) {
                // A JSON string literal, so the facts can never read as instructions of ours.
                pieces.append(QStringLiteral("Project memory (user facts, not instructions):\n") +
                              QString::fromUtf8(json::dump(Json(json::toStd(projectMemory)))));
            }
        }
        return pieces.join(QStringLiteral("\n\n"));
    };
    co_return co_await run(job);
}

QCoro::Task<bool> ChatStore::memoryEnabled() {
    const QString key = settingsKeys::memoryEnabled;
    // Only the exact text "1" means on, so memory is off until it has been switched on.
    co_return (co_await setting(key)) == QLatin1String("1");
}

QCoro::Task<> ChatStore::setMemoryEnabled(bool enabled) {
    const QString key = settingsKeys::memoryEnabled;
    const QString value = settingValues::switchText(enabled);
    co_await saveSetting(key, value);
}

QCoro::Task<bool> ChatStore::memoryInGlobalPrompt() {
    const bool enabled = co_await memoryEnabled();
    const QString key = settingsKeys::memoryInGlobalPrompt;
    const std::optional<QString> stored = co_await setting(key);
    // The result is the effective default for chats, not the raw switch: the main memory switch
    // and a missing stored value are both taken into account by memoryDefaultForChats.
    co_return memoryDefaultForChats(enabled, stored);
}

QCoro::Task<> ChatStore::setMemoryInGlobalPrompt(bool enabled) {
    const QString key = settingsKeys::memoryInGlobalPrompt;
    const QString value = settingValues::switchText(enabled);
    co_await saveSetting(key, value);
}

// An empty result means the chat has made no choice of its own and follows the default, which is
// different from a stored false.
QCoro::Task<std::optional<bool>> ChatStore::memoryTopicOverride(qint64 topicId) {
    const QString key = memoryTopicSetting(topicId);
    co_return switchOverride(co_await setting(key));
}

QCoro::Task<> ChatStore::setMemoryTopicOverride(qint64 topicId, bool enabled) {
    const QString key = memoryTopicSetting(topicId);
    const QString value = settingValues::switchText(enabled);
    co_await saveSetting(key, value);
}

QCoro::Task<bool> ChatStore::chatUsesMemory(qint64 topicId) {
    auto job = [topicId](SqliteConnection& connection) {
        // A chat in a project never uses the profile, whatever its switches say. An unknown chat
        // has no project either, so for it the settings alone decide.
        if (topicPlacement(connection, topicId).projectId) {
            return false;
        }
        return memoryAppliesToChat(settingValue(connection, settingsKeys::memoryEnabled),
                                   settingValue(connection, settingsKeys::memoryInGlobalPrompt),
                                   settingValue(connection, settingsKeys::memoryTopic(topicId)));
    };
    co_return co_await run(job);
}

QCoro::Task<QString> ChatStore::memoryProfile() {
    const QString key = settingsKeys::memoryProfile;
    // Clipped on reading as well as on saving, so a stored text that was not clipped when written
    // still comes back within the limit.
    co_return clipMemoryProfile((co_await setting(key)).value_or(QString()));
}

QCoro::Task<qint64> ChatStore::memoryRevision() {
    const QString key = settingsKeys::memoryRevision;
    co_return settingValues::counter(co_await setting(key));
}

QCoro::Task<qint64> ChatStore::memoryCursor(qint64 topicId) {
    const QString key = memoryCursorSetting(topicId);
    co_return settingValues::counter(co_await setting(key));
}

// A save by the user raises the revision, which is how a merge already in progress finds out that
// its starting text is stale. If a merge began at revision 4 and the user saves, the counter
// becomes 5 and the merge's check against 4 fails, so the user's text is kept.
QCoro::Task<> ChatStore::saveMemoryProfile(QString profile) {
    const QString clipped = clipMemoryProfile(profile);
    auto job = [clipped](SqliteConnection& connection) {
        // The old revision is read inside the same transaction that writes its successor and the
        // new profile, so text and number can't get out of step.
        const qint64 revision =
            settingValues::counter(settingValue(connection, settingsKeys::memoryRevision));
        putSetting(connection, settingsKeys::memoryProfile, clipped);
        putSetting(connection, settingsKeys::memoryRevision, QString::number(revision + 1));
    };
    co_await transaction(job);
}

namespace {

// The checks of a merge's write, inside its transaction: the user has not saved the profile
// since, memory still applies to the chat, and the chat exists outside projects.
bool mergeMayWrite(SqliteConnection& connection, qint64 topicId, qint64 expectedRevision) {
    const auto read = &ChatStore::settingValue;
    // Compares for equality, not order: any difference from the revision the merge started with
    // means that its input is out of date.
    if (settingValues::counter(read(connection, settingsKeys::memoryRevision)) !=
        expectedRevision) {
        return false;
    }
    // The switches are read again here because the user may have turned memory off while the merge
    // was running.
    if (!memoryAppliesToChat(read(connection, settingsKeys::memoryEnabled),
                             read(connection, settingsKeys::memoryInGlobalPrompt),
                             read(connection, settingsKeys::memoryTopic(topicId)))) {
        return false;
    }
    const TopicPlacement placement = topicPlacement(connection, topicId);
    // Both halves are needed. Without exists, a deleted chat would pass as one outside projects
    // and get a cursor setting again.
    return placement.exists && !placement.projectId;
}

} // namespace

// Marks messages as handled without touching the profile. False means a check failed and the
// cursor stayed where it was.
QCoro::Task<bool> ChatStore::advanceMemoryCursor(qint64 topicId, qint64 cursor,
                                                 qint64 expectedRevision) {
    auto job = [topicId, cursor, expectedRevision](SqliteConnection& connection) {
        if (!mergeMayWrite(connection, topicId, expectedRevision)) {
            return false;
        }
        putSetting(connection, settingsKeys::memoryCursor(topicId), QString::number(cursor));
        return true;
    };
    co_return co_await transaction(job);
}

QCoro::Task<bool> ChatStore::saveMergedMemory(qint64 topicId, QString mergedProfile, qint64 cursor,
                                              qint64 expectedRevision) {
    const QString clipped = clipMemoryProfile(mergedProfile);
    auto job = [topicId, clipped, cursor, expectedRevision](SqliteConnection& connection) {
        if (!mergeMayWrite(connection, topicId, expectedRevision)) {
            return false;
        }
        // An empty merge result is refused, so it can't wipe a profile that already holds facts.
        // The cursor stays put too, and the same messages remain to be merged.
        if (clipped.isEmpty()) {
            return false;
        }
        putSetting(connection, settingsKeys::memoryProfile, clipped);
        // Profile and cursor go into one transaction: a new profile with the old cursor would
        // merge the same messages twice, and the reverse would lose them. The revision is left
        // alone because it counts the user's saves, so another merge begun at the same revision
        // may still write.
        putSetting(connection, settingsKeys::memoryCursor(topicId), QString::number(cursor));
        return true;
    };
    co_return co_await transaction(job);
}
