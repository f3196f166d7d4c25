/*
 * Builds settings keys by joining a fixed prefix to an id or name, and reads whole numbers back
 * from stored text. A key must come out the same for writing and for reading, so changing how one
 * is put together leaves values saved under the old form unfound.
 */
#include "core/SettingsKeys.h"

namespace settingsKeys {

QString chatInfo(const QString& item) {
    return chatInfoPrefix + item;
}
QString chatInfoSimpleItem(const QString& item) {
    return chatInfoSimplePrefix + item;
}
QString memoryTopic(std::int64_t topicId) {
    return memoryTopicPrefix + QString::number(topicId);
}
QString memoryCursor(std::int64_t topicId) {
    return memoryCursorPrefix + QString::number(topicId);
}
QString modelCache(std::int64_t providerId) {
    return modelCachePrefix + QString::number(providerId);
}
QString chatDraftTopic(std::int64_t topicId) {
    return chatDraftTopicPrefix + QString::number(topicId);
}
QString chatDraftNew(std::int64_t projectId) {
    return chatDraftNewPrefix + QString::number(projectId);
}
QString agentTask(const QString& taskId) {
    return agentTaskPrefix + taskId;
}
QString agentNote(const QString& taskId, const QString& file, std::int64_t projectId) {
    // Task "a", file "b" and project 3 give the prefix followed by "a:b:3".
    return agentNotePrefix + taskId + QLatin1Char(':') + file + QLatin1Char(':') +
           QString::number(projectId);
}
QString agentNotesPattern(const QString& taskId) {
    // The colon before the star keeps task "t1" from also matching the notes of "t10".
    return agentNotePrefix + taskId + QLatin1String(":*");
}
QString watchTurn(const QString& turnId) {
    return watchTurnPrefix + turnId;
}
QString watchSequence(const QString& conversationId) {
    return watchSequencePrefix + conversationId;
}
QString watchConversation(const QString& conversationId) {
    return watchConversationPrefix + conversationId;
}
QString watchSearchTopic(std::int64_t topicId) {
    return watchSearchTopicPrefix + QString::number(topicId);
}

} // namespace settingsKeys

namespace settingValues {

std::optional<std::int64_t> number(const std::optional<QString>& stored) {
    if (!stored) {
        return std::nullopt;
    }
    const QString& text = *stored;
    qsizetype start = 0;
    if (!text.isEmpty() && (text[0] == QLatin1Char('-') || text[0] == QLatin1Char('+'))) {
        start = 1;
    }
    // Catches both the empty text (0 of 0) and a lone sign (1 of 1).
    if (start == text.size()) {
        return std::nullopt;
    }
    // Checked by hand because toLongLong ignores surrounding spaces; here " 5" is refused.
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    // Digits alone can still overflow: 9223372036854775808 is one too large and gives nullopt.
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

std::int64_t counter(const std::optional<QString>& stored) {
    // Absent and unreadable values both count as 0, so callers that must tell them from a stored 0
    // need number.
    return number(stored).value_or(0);
}

} // namespace settingValues
