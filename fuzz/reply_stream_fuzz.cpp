// Streamed model replies come from outside: any bytes, cut anywhere, either end cleanly or in
// the client's own ApiException, and the text seen is the same however the bytes are cut. One
// event's data read by the member scan gives exactly what the full JSON tree gives, also when
// the bytes are placed where the text, usage and error members are read.
#include "api/ReplyStream.h"
#include "support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace {

struct Result {
    QString text;
    bool failed = false;
    bool terminated = false;
};

Result run(ApiProtocol protocol, QByteArrayView bytes, std::size_t step) {
    ReplyStreamParser parser(protocol, true, QStringLiteral("sk-fuzz"));
    std::vector<ReplyEvent> events;
    Result result;
    try {
        for (qsizetype at = 0; at < bytes.size() && !parser.terminated();) {
            const qsizetype size = std::min<qsizetype>(qsizetype(step), bytes.size() - at);
            parser.feed(bytes.sliced(at, size), events);
            at += size;
        }
        parser.finish(events);
    } catch (const ApiException&) {
        result.failed = true;
    }
    for (const ReplyEvent& event : events) {
        if (event.kind == ReplyEvent::Kind::text) {
            check(!event.text.isEmpty());
            result.text += event.text;
        }
    }
    result.terminated = parser.terminated();
    return result;
}

// Everything one event's reading leaves behind, as one comparable value.
struct Reading {
    std::vector<std::pair<ReplyEvent::Kind, QString>> texts;
    std::vector<ReplyUsage> usage;
    bool terminated = false;
    bool deliveredText = false;
    std::optional<QString> failure;
    std::optional<ApiErrorKind> kind;

    friend bool operator==(const Reading&, const Reading&) = default;
};

Reading read(ApiProtocol protocol, bool wantUsage, QByteArrayView data, bool fromTree) {
    ReplyStreamParser parser(protocol, wantUsage, QStringLiteral("sk-fuzz"));
    std::vector<ReplyEvent> events;
    Reading reading;
    try {
        if (fromTree) {
            parser.eventContentFromTree(data, events);
        } else {
            parser.eventContent(data, events);
        }
    } catch (const ApiException& error) {
        reading.failure = error.message();
        reading.kind = error.kind();
    }
    for (const ReplyEvent& event : events) {
        reading.texts.emplace_back(event.kind, event.text);
        reading.usage.push_back(event.usage);
    }
    reading.terminated = parser.terminated();
    reading.deliveredText = parser.deliveredText();
    return reading;
}

void compareReadings(QByteArrayView data) {
    for (ApiProtocol protocol : {ApiProtocol::openAi, ApiProtocol::anthropic}) {
        for (bool wantUsage : {true, false}) {
            check(read(protocol, wantUsage, data, false) == read(protocol, wantUsage, data, true));
        }
    }
}

// Where the random bytes stand in for a value the readings look at.
constexpr std::pair<const char*, const char*> frames[] = {
    {R"({"choices":[{"delta":{"content":)", "}}]}"},
    {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":)", "}}"},
    {R"({"usage":{"prompt_tokens":)", R"(,"completion_tokens":1}})"},
    {R"({"type":"message_start","message":{"usage":{"input_tokens":)", "}}}"},
    {R"({"type":"message_start","message":)", "}"},
    {R"({"type":)", R"(,"error":{"message":"m"}})"},
    {R"({"choices":)", "}"},
    {"{", "}"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the piece size of the second reading.
    const std::size_t step = 1 + data[0] % 17;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    for (ApiProtocol protocol : {ApiProtocol::openAi, ApiProtocol::anthropic}) {
        const Result whole = run(protocol, bytes, std::max<std::size_t>(1, size));
        const Result pieces = run(protocol, bytes, step);
        check(whole.failed == pieces.failed && whole.text == pieces.text &&
              whole.terminated == pieces.terminated);
    }
    compareReadings(bytes);
    for (const auto& [before, after] : frames) {
        compareReadings(QByteArray(before) + bytes.toByteArray() + after);
    }
    return 0;
}
