// The turn document's rules; nothing here touches the database.
#include "core/WatchTurnCheck.h"

#include "core/Errors.h"
#include "core/Text.h"
#include "i18n/I18n.h"

#include <QRegularExpression>

#include <limits>

namespace {

// Each refusal in this namespace and in checkedWatchTurn ends here. [[noreturn]] tells the
// compiler that the dereferences after a failed check are not reached.
[[noreturn]] void invalidTurn() {
    throw FormatException(T(QStringLiteral("i18n.invalid_watch_conversation_data")));
}

// Null means the key is absent; a key that holds JSON null still gives a pointer. The pointer
// leads into object and must not outlive it.
const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Both limits are inclusive and count UTF-16 units, as QString::size does, so an emoji outside the
// basic plane counts as two.
QString textField(const Json& object, const char* key, qsizetype minUnits, qsizetype maxUnits) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        invalidTurn();
    }
    const QString result = json::toQString(value->get<std::string>());
    if (result.size() < minUnits || result.size() > maxUnits) {
        invalidTurn();
    }
    return result;
}

QString identity(const Json& object, const char* key) {
    // The anchored pattern must match the whole text, so a single uppercase A-F is enough to
    // refuse the id.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9-]{36}")));
    const QString value = textField(object, key, 36, 36);
    if (!pattern.match(value).hasMatch()) {
        invalidTurn();
    }
    return value;
}

std::optional<qint64> integerOrAbsent(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value == nullptr ? std::nullopt : json::asInt(*value);
}

} // namespace

WatchTurn checkedWatchTurn(const Json& object) {
    if (!object.is_object()) {
        invalidTurn();
    }
    WatchTurn turn;
    turn.id = identity(object, "id");
    turn.conversationId = identity(object, "conversationId");
    const Json* sequence = member(object, "sequence");
    // A missing sequence and one that json::asInt gives no number for both leave number empty, so
    // the test below refuses either; 0 is accepted.
    const auto number = sequence == nullptr ? std::nullopt : json::asInt(*sequence);
    // The turn after it must have a number too: the next expected one is stored as sequence + 1.
    if (!number || *number < 0 || *number == std::numeric_limits<qint64>::max()) {
        invalidTurn();
    }
    turn.sequence = *number;
    // With a minimum of 0 the length check only caps the transcript; the isBlank test decides
    // whether it says anything.
    turn.transcript = textField(object, "transcript", 0, 10000);
    if (text::isBlank(turn.transcript)) {
        invalidTurn();
    }
    turn.answer = textField(object, "answer", 1, 100000);
    turn.model = textField(object, "model", 1, 500);
    turn.providerName = textField(object, "providerName", 0, 200);
    turn.providerId = integerOrAbsent(object, "providerId");
    turn.createdAt = integerOrAbsent(object, "createdAt");
    // From here on a value of another type is ignored rather than refused, and the field keeps its
    // default from WatchTurn.
    if (const Json* preset = member(object, "providerPresetId"); preset && preset->is_string()) {
        turn.providerPresetId = json::toQString(preset->get<std::string>());
    }
    if (const Json* source = member(object, "source"); source && source->is_string()) {
        turn.fromAppleWatch = source->get<std::string>() == "apple-watch";
    }
    if (const Json* search = member(object, "searchUsed"); search && search->is_boolean()) {
        turn.searchUsed = search->get<bool>();
    }
    return turn;
}
