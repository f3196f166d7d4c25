#include "core/ChatInfoField.h"

namespace chatInfoField {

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
    return {};
}

} // namespace chatInfoField
