/*
 * Maps each protocol to its stored id and its label, and back again. parse and known search the
 * same wire ids through enumNamed, so they accept the same texts.
 */
#include "core/ApiProtocol.h"

#include "core/EnumNames.h"
#include "core/Errors.h"
#include "i18n/I18n.h"

namespace apiProtocol {

QString wireId(ApiProtocol protocol) {
    switch (protocol) {
    case ApiProtocol::openAi:
        return QStringLiteral("openai_chat");
    case ApiProtocol::anthropic:
        return QStringLiteral("anthropic_messages");
    }
    // Reached only by a value outside the enum. The switch has no default, so a new protocol needs
    // its own case here.
    return {};
}

QString label(ApiProtocol protocol) {
    switch (protocol) {
    case ApiProtocol::openAi:
        return QStringLiteral("i18n.openai_compatible");
    case ApiProtocol::anthropic:
        return QStringLiteral("Claude Messages");
    }
    return {};
}

ApiProtocol parse(const QString& id) {
    if (const std::optional<ApiProtocol> protocol = enumNamed(all, wireId, id)) {
        return *protocol;
    }
    throw FormatException(T(QStringLiteral("i18n.unsupported_protocol")));
}

bool known(const QString& id) {
    return enumNamed(all, wireId, id).has_value();
}

} // namespace apiProtocol
