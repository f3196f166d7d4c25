// The host's side of "setHtml" on the clipboard channel, shared by every native host: the
// method and argument check and the mapping of the write's outcome onto the reply. The write
// itself is the host's own.
#pragma once

#include <method_codec.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace runner {

inline constexpr const char* clipboardChannel = "orvalis/clipboard";

// The two strings of a "setHtml" call, in UTF-8 as they arrived (not checked).
struct ClipboardContent {
    std::string plain;
    std::string html;
};

// Absent unless the arguments are a map with string values under "plain" and "html".
std::optional<ClipboardContent> clipboardContent(const embed::codec::Value& arguments);

// Puts the content on the system clipboard; false when it could not.
using ClipboardWriter = std::function<bool(const ClipboardContent&)>;

// Answers one encoded message of the clipboard channel: a message that does not decode and any
// method other than "setHtml" are not implemented; the writer runs only for valid arguments.
embed::codec::Bytes answerClipboardMessage(const std::uint8_t* data, std::size_t size,
                                           const ClipboardWriter& write);

} // namespace runner
