// The two wire protocols the model client speaks, stored and sent by their wire ids.
#pragma once

#include <QString>

#include <array>

enum class ApiProtocol { openAi, anthropic };

namespace apiProtocol {

inline constexpr std::array<ApiProtocol, 2> all{ApiProtocol::openAi, ApiProtocol::anthropic};

// "openai_chat" or "anthropic_messages".
QString wireId(ApiProtocol protocol);
// A localisation key or a fixed text; shown through T.
QString label(ApiProtocol protocol);
// The value whose wire id equals the text exactly; FormatException otherwise.
ApiProtocol parse(const QString& wireId);
// Whether parse takes the text.
bool known(const QString& wireId);

} // namespace apiProtocol
