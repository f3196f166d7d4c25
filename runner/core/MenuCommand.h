// The File menu's commands and the methods they send to the application.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace runner {

inline constexpr unsigned menuNewConversation = 1001;
inline constexpr unsigned menuSettings = 1002;
inline constexpr const char* menuChannel = "orvalis/desktop_menu";

// The method of a WM_COMMAND's WPARAM when it is one of the two menu items chosen from the
// menu (high word 0); absent for anything else, accelerators and controls included.
std::optional<std::string_view> menuCommandMethod(std::uintptr_t wparam);

} // namespace runner
