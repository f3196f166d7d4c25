/*
 * Reads loosely typed JSON from the native side into typed values, in two steps for a request:
 * first the header, then the body for the kind the header named. Small helpers look up one key
 * each and decide whether a missing or mistyped value is refused, left out or taken as off.
 * Requests are strict and throw, while a bad header or status reply gives an empty optional.
 * Nothing is kept between calls.
 */
#include "watch/WatchRequest.h"

#include "core/Errors.h"
#include "i18n/I18n.h"

namespace {

[[noreturn]] void watchRequestRefused() {
    throw FormatException(T(QStringLiteral("i18n.watch_phone_request_failed")));
}

// The pointer leads into `arguments` and is valid only while that object lives unchanged. Absent
// and null both give nullptr, so callers need a single test.
const Json* watchRequestValue(const Json& arguments, const char* key) {
    const auto found = arguments.find(key);
    if (found == arguments.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

QString watchRequestText(const Json& arguments, const char* key) {
    const Json* value = watchRequestValue(arguments, key);
    if (value == nullptr || !value->is_string()) {
        watchRequestRefused();
    }
    return json::toQString(value->get<std::string>());
}

// Absence is settled first, so a value that is present but no text still reaches
// watchRequestText() and is refused.
std::optional<QString> watchRequestOptionalText(const Json& arguments, const char* key) {
    if (watchRequestValue(arguments, key) == nullptr) {
        return std::nullopt;
    }
    return watchRequestText(arguments, key);
}

QByteArray watchRequestBytes(const Json& arguments, const char* key) {
    const Json* value = watchRequestValue(arguments, key);
    // Only a binary JSON value passes; audio sent as a text or as a list of numbers is refused.
    // Empty binary data is accepted here.
    if (value == nullptr || !value->is_binary()) {
        watchRequestRefused();
    }
    const Json::binary_t& bytes = value->get_binary();
    // This constructor copies the bytes, so the result does not depend on `arguments` afterwards.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Keeps three cases apart: absent gives none, true and false give themselves. A value such as 1 or
// "true" is refused and not converted.
std::optional<bool> watchRequestSwitch(const Json& arguments, const char* key) {
    const Json* value = watchRequestValue(arguments, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        watchRequestRefused();
    }
    return value->get<bool>();
}

// Any value; only true counts as on.
bool watchRequestOn(const Json& arguments, const char* key) {
    const Json* value = watchRequestValue(arguments, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Texts stay as they are; anything else is written as JSON.
QString watchStatusText(const Json& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end() || found->is_null()) {
        return {};
    }
    if (found->is_string()) {
        return json::toQString(found->get<std::string>());
    }
    return QString::fromUtf8(json::dump(*found));
}

} // namespace

std::optional<WatchRequestHeader> readWatchRequestHeader(const Json& arguments) {
    if (!arguments.is_object()) {
        return std::nullopt;
    }
    const auto id = arguments.find("id");
    if (id == arguments.end() || !id->is_string()) {
        return std::nullopt;
    }
    WatchRequestHeader header{json::toQString(id->get<std::string>()), QStringLiteral("audio")};
    if (const auto kind = arguments.find("kind"); kind != arguments.end()) {
        // Null is not absent here: a call with "kind": null is refused, while one without the key
        // becomes "audio".
        if (!kind->is_string()) {
            return std::nullopt;
        }
        header.kind = json::toQString(kind->get<std::string>());
    }
    return header;
}

// Keys the kind does not use are ignored. A kind that matches no branch is not an error here but
// gives WatchUnknownRequest, which leaves the answer to the caller.
WatchRequest readWatchRequest(const QString& kind, const Json& arguments) {
    if (kind == QLatin1String("audio")) {
        return WatchAudioRequest{watchRequestBytes(arguments, "audio"),
                                 watchRequestSwitch(arguments, "autoSend"),
                                 watchRequestSwitch(arguments, "speak")};
    }
    if (kind == QLatin1String("confirm")) {
        return WatchConfirmRequest{watchRequestText(arguments, "transcript"),
                                   watchRequestSwitch(arguments, "speak")};
    }
    if (kind == QLatin1String("apple-configuration")) {
        return WatchAppleConfigurationRequest{};
    }
    if (kind == QLatin1String("apple-preferences")) {
        return WatchApplePreferencesRequest{};
    }
    if (kind == QLatin1String("config")) {
        const auto nodeId = arguments.find("nodeId");
        // An absent node id becomes JSON null, so the receiver sees the same value for both, and a
        // value of any type passes without a check.
        return WatchConfigRequest{nodeId == arguments.end() ? Json() : *nodeId};
    }
    if (kind == QLatin1String("turn")) {
        return WatchTurnRequest{watchRequestText(arguments, "turn")};
    }
    if (kind == QLatin1String("remote-asr")) {
        return WatchRemoteAsrRequest{watchRequestBytes(arguments, "audio")};
    }
    if (kind == QLatin1String("remote-chat")) {
        WatchRemoteChatRequest request;
        request.history = watchRequestText(arguments, "history");
        const Json* provider = watchRequestValue(arguments, "providerId");
        // A missing or null provider and one that asInt() cannot read all end as none and are
        // refused together, so the default of 0 in the struct never goes out as an id.
        const std::optional<qint64> providerId =
            provider != nullptr ? json::asInt(*provider) : std::nullopt;
        if (!providerId) {
            watchRequestRefused();
        }
        request.providerId = *providerId;
        request.model = watchRequestText(arguments, "model");
        // These two switches are lenient, unlike "speak": the text "true" does not refuse the
        // request but leaves the switch off.
        request.requireComplete = watchRequestOn(arguments, "requireComplete");
        request.searchEnabled = watchRequestOn(arguments, "searchEnabled");
        request.searchProviderId = watchRequestOptionalText(arguments, "searchProviderId");
        return request;
    }
    if (kind == QLatin1String("remote-tts")) {
        return WatchRemoteTtsRequest{watchRequestText(arguments, "text")};
    }
    return WatchUnknownRequest{};
}

// Tests the prefix and not the list of known kinds, so an unknown "remote-x" counts as remote too.
// The comparison is case-sensitive.
bool isRemoteWatchKind(const QString& kind) {
    return kind.startsWith(QLatin1String("remote-"));
}

// Mistyped "platform" and "installed" values merely read as false, but a mistyped "connected" or
// "missing" voids the whole reply.
std::optional<WatchStatus> readWatchStatus(const Json& reply) {
    if (!reply.is_object()) {
        return std::nullopt;
    }
    WatchStatus status;
    const auto platform = reply.find("platform");
    status.isApple =
        platform != reply.end() && platform->is_string() && platform->get<std::string>() == "apple";
    const auto installed = reply.find("installed");
    status.installed =
        installed != reply.end() && installed->is_boolean() && installed->get<bool>();
    if (const auto connected = reply.find("connected");
        connected != reply.end() && !connected->is_null()) {
        // The count stays 0 when the key is absent or null.
        const std::optional<qint64> count = json::asInt(*connected);
        if (!count) {
            return std::nullopt;
        }
        status.connected = *count;
    }
    if (const auto missing = reply.find("missing"); missing != reply.end() && !missing->is_null()) {
        if (!missing->is_array()) {
            return std::nullopt;
        }
        for (const Json& entry : *missing) {
            if (!entry.is_object()) {
                continue;
            }
            MissingWatch watch{watchStatusText(entry, "id"), watchStatusText(entry, "name")};
            // An entry {"id": 7} is kept with the id "7", while {"name": "A"} has no id and is
            // dropped. For [5, {"id": 7}] the list therefore holds one watch.
            if (!watch.id.isEmpty()) {
                status.missing.append(std::move(watch));
            }
        }
    }
    return status;
}
