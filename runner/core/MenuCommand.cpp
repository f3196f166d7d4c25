/*
 * Splits the WPARAM into two words and matches the low one only when the high one is 0: 0x000003E9
 * (1001) gives "newConversation", 0x000103E9 gives nothing.
 */
#include "MenuCommand.h"

namespace runner {

std::optional<std::string_view> menuCommandMethod(std::uintptr_t wparam) {
    const auto source = static_cast<unsigned>((wparam >> 16) & 0xFFFF);
    const auto id = static_cast<unsigned>(wparam & 0xFFFF);
    if (source != 0) {
        return std::nullopt;
    }
    if (id == menuNewConversation) {
        return "newConversation";
    }
    if (id == menuSettings) {
        return "settings";
    }
    return std::nullopt;
}

} // namespace runner
