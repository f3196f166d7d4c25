/*
 * Maps each info row item to two fixed strings: the name used inside settings keys and the
 * translation key of its label.
 */
#include "core/ChatInfoField.h"

namespace chatInfoField {

// These strings end up in settings keys, so changing one would cut the link to values already
// saved under it. Without a default case, compilers can warn when a new enumerator is not handled.
QString name(ChatInfoField field) {
    switch (field) {
    case ChatInfoField::modelId:
        return QStringLiteral("modelId");
    case ChatInfoField::firstFrame:
        return QStringLiteral("firstFrame");
    case ChatInfoField::totalTime:
        return QStringLiteral("totalTime");
    case ChatInfoField::tokens:
        return QStringLiteral("tokens");
    case ChatInfoField::characters:
        return QStringLiteral("characters");
    case ChatInfoField::copy:
        return QStringLiteral("copy");
    case ChatInfoField::speech:
        return QStringLiteral("speech");
    }
    // Reached only by a value outside the enumerators, such as a cast integer; the result is a
    // null string.
    return {};
}

QString labelKey(ChatInfoField field) {
    switch (field) {
    case ChatInfoField::modelId:
        return QStringLiteral("i18n.model_id");
    case ChatInfoField::firstFrame:
        return QStringLiteral("i18n.time_to_first_text");
    case ChatInfoField::totalTime:
        return QStringLiteral("i18n.total_time");
    case ChatInfoField::tokens:
        return QStringLiteral("i18n.token_usage");
    case ChatInfoField::characters:
        return QStringLiteral("i18n.characters");
    case ChatInfoField::copy:
        return QStringLiteral("i18n.copy_button");
    case ChatInfoField::speech:
        return QStringLiteral("i18n.speech_button");
    }
    return {};
}

} // namespace chatInfoField
