// The members a streamed reply event is decided by, read straight from the event's bytes without
// building a JSON tree. The reading is strict JSON and never wrong, but it may decline: then the
// caller parses the event in full, so every doubtful input is decided by the one full parser.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace replyEventScan {

// One text member as found: its raw bytes between the quotes (escapes not yet resolved).
struct TextMember {
    enum class Kind { absent, null, string, other };
    Kind kind = Kind::absent;
    std::string_view raw;
    bool escaped = false;

    bool isString(std::string_view value) const;
    // The string's text; empty for absent, null and other kinds.
    QString text() const;
};

enum Count {
    promptTokens,
    completionTokens,
    inputTokens,
    cacheCreationInputTokens,
    cacheReadInputTokens,
    outputTokens,
    countKinds
};

// A "usage" member. A count is present when it is an integer of at least 0 within 64 bits; none
// is when "usage" is no object.
struct UsageMember {
    std::array<std::optional<qint64>, countKinds> counts;
};

// Later duplicates of a key replace earlier ones, as in the full parse. A nested member is only
// present when every container on its path is of the right kind.
struct EventFields {
    TextMember type;    // "type"
    bool error = false; // "error" is present and not null
    UsageMember usage;  // "usage"
    bool messageObject = false;
    UsageMember messageUsage; // "message"."usage"
    TextMember content;       // "choices"[0]."delta"."content"
    // "delta"."type" and "delta"."text"
    TextMember deltaType;
    TextMember deltaText;
};

// The fields of a document that is one JSON object; nullopt when the bytes are anything else,
// are not valid JSON, or hold something the full parse must decide (deep nesting, a number
// near the edge of the floating-point range).
std::optional<EventFields> scan(QByteArrayView data);

} // namespace replyEventScan
