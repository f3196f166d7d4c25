/*
 * Turns the bytes of one clipboard call into the bytes of its reply. Decoding, the argument check
 * and the write follow one another, and the first that fails decides the reply.
 */
#include "ClipboardArguments.h"

namespace runner {

namespace codec = embed::codec;

std::optional<ClipboardContent> clipboardContent(const codec::Value& arguments) {
    if (!arguments.is_object()) {
        return std::nullopt;
    }
    const auto plain = arguments.find("plain");
    const auto html = arguments.find("html");
    // Each end() test comes before its is_string(), since an end iterator must not be
    // dereferenced. Empty strings pass.
    if (plain == arguments.end() || !plain->is_string() || html == arguments.end() ||
        !html->is_string()) {
        return std::nullopt;
    }
    return ClipboardContent{plain->get<std::string>(), html->get<std::string>()};
}

codec::Bytes answerClipboardMessage(const std::uint8_t* data, std::size_t size,
                                    const ClipboardWriter& write) {
    const auto call = codec::decodeCall(data, size);
    if (!call || call->method != "setHtml") {
        return codec::encodeNotImplemented();
    }
    const auto content = clipboardContent(call->arguments);
    if (!content) {
        return codec::encodeError("invalid_arguments", "Missing clipboard content");
    }
    // An exception from the writer is not caught here; the hosts' message handlers turn it into
    // the same clipboard_failed reply.
    if (!write(*content)) {
        return codec::encodeError("clipboard_failed", "Could not copy content");
    }
    return codec::encodeSuccess(nullptr);
}

} // namespace runner
