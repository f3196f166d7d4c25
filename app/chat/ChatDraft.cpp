/*
 * Turns a draft into the JSON text kept as a settings value and back, and builds and checks the
 * key of its slot. Reading is strict: an absent value is an ordinary empty draft, while a
 * malformed one throws, so a caller can tell an empty slot from a damaged one. A given topic wins
 * over the project.
 */
#include "chat/ChatDraft.h"

#include "core/Json.h"
#include "core/SettingsKeys.h"

#include <QRegularExpression>

QString ChatDraft::encode() const {
    Json object = Json::object();
    object["text"] = json::toStd(text);
    object["attachments"] = json::writeRecords(attachments);
    return QString::fromUtf8(json::dump(object));
}

ChatDraft ChatDraft::decode(const std::optional<QString>& stored) {
    if (!stored) {
        return {};
    }
    const std::optional<Json> parsed = json::parse(stored->toUtf8());
    if (!parsed || !parsed->is_object()) {
        throw TypeError(QStringLiteral("a draft must be a JSON object"));
    }
    ChatDraft draft;
    draft.text = json::requireString(*parsed, "text");
    draft.attachments =
        json::readRecords<ChatAttachment>(json::requireArray(*parsed, "attachments"));
    return draft;
}

QString chatDraftKey(std::optional<qint64> topicId, std::optional<qint64> projectId) {
    if (topicId) {
        return settingsKeys::chatDraftTopic(*topicId);
    }
    // Without a project the number is 0, which is why the pattern below admits 0 after "new:" but
    // not after "topic:".
    return settingsKeys::chatDraftNew(projectId.value_or(0));
}

bool isValidChatDraftKey(const QString& key) {
    // Anchored at both ends: "$" alone would also match before a final line break.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("chat_draft:(topic:[1-9][0-9]*|new:[0-9]+)")));
    return pattern.match(key).hasMatch();
}
