/*
 * Connects the engine's messenger to the host for as long as the object lives. Clipboard messages
 * arrive at a free function that needs no state and sends one reply for each; menu commands go the
 * other way.
 */
#include "HostChannels.h"

#include "ClipboardArguments.h"
#include "HostClipboard.h"

#include <method_codec.hpp>

namespace codec = embed::codec;

namespace {

constexpr const char* menuChannel = "orvalis/desktop_menu";

void onClipboardMessage(EmbedMessengerRef messenger, const char*, const uint8_t* data, size_t size,
                        EmbedReplyHandleRef reply, void*) {
    codec::Bytes answer;
    // The engine calls this through a plain function pointer, so the exception is turned into a
    // reply here and the application still gets its answer.
    try {
        answer = runner::answerClipboardMessage(data, size, writeHostClipboard);
    } catch (const std::exception&) {
        answer = codec::encodeError("clipboard_failed", "Could not copy content");
    }
    EmbedMessengerSendResponse(messenger, reply, answer.data(), answer.size());
}

} // namespace

HostChannels::HostChannels(EmbedMessengerRef messenger)
    : messenger_(messenger) {
    EmbedMessengerSetHandler(messenger_, runner::clipboardChannel, onClipboardMessage, nullptr);
}

HostChannels::~HostChannels() {
    // A null callback removes the handler, which needs the messenger to be alive still.
    EmbedMessengerSetHandler(messenger_, runner::clipboardChannel, nullptr, nullptr);
}

void HostChannels::sendMenuCommand(const char* method) noexcept {
    // Encoding can throw, and an exception leaving a noexcept function would end the process.
    try {
        const codec::Bytes message = codec::encodeCall({method, nullptr});
        EmbedMessengerSend(messenger_, menuChannel, message.data(), message.size());
    } catch (const std::exception&) {
        // Nobody waits for a menu command, so a failed one has no one to tell.
    }
}
