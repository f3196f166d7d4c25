/*
 * Encodes clipboard calls, passes them to the message handler with a recording writer, and checks
 * both the decoded reply and what reached the writer.
 */
#include "ClipboardArguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace codec = embed::codec;

namespace {

// Records the content even when it reports failure. The function from writer() points back to this
// object, which must outlive it.
struct RecordingWriter {
    bool succeeds = true;
    std::vector<runner::ClipboardContent> written;

    runner::ClipboardWriter writer() {
        return [this](const runner::ClipboardContent& content) {
            written.push_back(content);
            return succeeds;
        };
    }
};

// Empty if the reply can't be decoded.
std::optional<codec::MethodReply> answer(const codec::Bytes& message, RecordingWriter& writer) {
    const codec::Bytes reply =
        runner::answerClipboardMessage(message.data(), message.size(), writer.writer());
    return codec::decodeReply(reply);
}

} // namespace

TEST(ClipboardArguments, TheWriterGetsBothStringsUncheckedAndItsOutcomeSetsTheReply) {
    RecordingWriter writer;
    // Neither string is valid UTF-8: 0xFF never occurs in it, and 0xC3 begins a two-byte sequence
    // that is cut off. Both must arrive byte for byte, and the extra argument is ignored.
    const codec::Bytes call = codec::encodeCall(
        {"setHtml", codec::Value{{"html", "<p>\xFF</p>"}, {"plain", "a\xC3"}, {"extra", 1}}});
    EXPECT_EQ(answer(call, writer)->kind, codec::ReplyKind::success);
    ASSERT_EQ(writer.written.size(), 1u);
    EXPECT_EQ(writer.written[0].plain, "a\xC3");
    EXPECT_EQ(writer.written[0].html, "<p>\xFF</p>");

    writer.succeeds = false;
    const auto refused = answer(call, writer);
    EXPECT_EQ(refused->kind, codec::ReplyKind::error);
    EXPECT_EQ(refused->code, "clipboard_failed");
    EXPECT_EQ(refused->message, std::optional<std::string>("Could not copy content"));
}

TEST(ClipboardArguments, RefusedCallsNeverReachTheWriter) {
    RecordingWriter writer;
    // In order: no html, a list instead of named arguments, a method name in the wrong case, a
    // value that isn't a call, and an empty message.
    const codec::Bytes calls[] = {
        codec::encodeCall({"setHtml", codec::Value{{"plain", "a"}}}),
        codec::encodeCall({"setHtml", codec::Value::array({"a", "b"})}),
        codec::encodeCall({"SetHtml", codec::Value{{"plain", "a"}, {"html", "b"}}}),
        codec::encodeValue(codec::Value::array({"setHtml"})),
        {},
    };
    for (const codec::Bytes& call : calls) {
        EXPECT_NE(answer(call, writer)->kind, codec::ReplyKind::success);
    }
    EXPECT_TRUE(writer.written.empty());
}
