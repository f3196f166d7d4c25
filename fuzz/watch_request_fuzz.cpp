// What the native watch side sends comes from outside the application: the "process" calls it
// forwards and its replies about the connected watches. Bytes go through the call decoder to the
// request reader, and decoded values to the status reader: each answers a typed request or
// status, or its failure (a refused call, the one text of a request that cannot be served, or
// no status), never anything else.
#include "core/Errors.h"
#include "core/Json.h"
#include "support/FuzzCheck.h"
#include "watch/WatchRequest.h"

#include <method_codec.hpp>

#include <cstddef>
#include <cstdint>

namespace {

void readRequest(const embed::codec::Value& arguments) {
    const std::optional<WatchRequestHeader> header = readWatchRequestHeader(arguments);
    if (!header) {
        check(!arguments.is_object() || !arguments.contains("id") || !arguments["id"].is_string() ||
              (arguments.contains("kind") && !arguments["kind"].is_string()));
        return;
    }
    check(arguments.is_object() && arguments["id"].is_string());
    try {
        const WatchRequest request = readWatchRequest(header->kind, arguments);
        if (const auto* chat = std::get_if<WatchRemoteChatRequest>(&request)) {
            check(chat->requireComplete == (arguments.value("requireComplete", Json()) == true));
        }
        if (const auto* audio = std::get_if<WatchAudioRequest>(&request)) {
            check(arguments["audio"].is_binary() &&
                  qsizetype(arguments["audio"].get_binary().size()) == audio->audio.size());
        }
    } catch (const FormatException& e) {
        check(e.message() == QLatin1String("i18n.watch_phone_request_failed"));
    }
}

void readStatus(const embed::codec::Value& reply) {
    const std::optional<WatchStatus> status = readWatchStatus(reply);
    if (!status) {
        return; // the status line then says the watch could not be checked
    }
    check(reply.is_object());
    for (const MissingWatch& watch : status->missing) {
        check(!watch.id.isEmpty());
    }
    check(status->missing.size() <= qsizetype(reply.value("missing", Json::array()).size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto call = embed::codec::decodeCall(data, size)) {
        readRequest(call->arguments);
    }
    if (const auto value = embed::codec::decodeValue(data, size)) {
        readStatus(*value);
    }
    return 0;
}
