/*
 * Checks the clipboard write against an in-memory clipboard, first alone and then behind the
 * message handling that decodes a call and encodes its reply. Two helpers build the expected
 * bytes, so results are compared as whole blocks, terminators included. Failure cases choose the
 * step to break before the write, then look at the answer, at what the clipboard holds and at
 * where the memory blocks went. The last test sends encoded messages through a callback that runs
 * the write on a fresh fake.
 */
#include "ClipboardWrite.h"
#include "FakeClipboardApi.h"
#include "HtmlClipboard.h"

#include <method_codec.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace codec = embed::codec;
using Step = FakeClipboardApi::Step;

namespace {

// Puts the low byte of a unit first, then ends with a two-byte NUL. U+1F600 is the pair D83D DE00
// and so becomes 3D D8 00 DE.
std::vector<std::uint8_t> utf16Bytes(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// The optional is read without a check, so html has to be short enough for a block to be built.
std::vector<std::uint8_t> blockBytes(const std::string& html) {
    const std::string block = *runner::buildHtmlBlock(html) + '\0';
    return {block.begin(), block.end()};
}

// The text is 11 bytes of UTF-8 but 8 UTF-16 units, since é takes one unit and the emoji two; with
// its NUL it fills 18 bytes.
const runner::ClipboardContent copied{"h\xC3\xA9llo \xF0\x9F\x98\x80", "<b>x</b>\xC3\xA9"};

} // namespace

// An empty text still has to arrive, as a lone NUL, and a NUL inside the text must not cut it
// short: the explicit length 3 keeps the b after it.
TEST(ClipboardWrite, PutsTheTextAndTheBlockEachWithItsNul) {
    const struct {
        runner::ClipboardContent content;
        std::u16string text;
    } cases[] = {
        {copied, u"h\u00e9llo \U0001F600"},
        {{"", "<p>a</p>"}, u""},
        {{std::string("a\0b", 3), ""}, std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.html);
        FakeClipboardApi api;
        ASSERT_TRUE(runner::writeClipboard(api, c.content));
        const FakeClipboardApi::Contents expected{
            {runner::ClipboardApi::unicodeTextFormat, utf16Bytes(c.text)},
            {FakeClipboardApi::htmlFormat, blockBytes(c.content.html)}};
        EXPECT_EQ(api.clipboard, expected);
        EXPECT_FALSE(api.opened);
        // Accepted blocks belong to the clipboard, so none may be given back after a success.
        EXPECT_TRUE(api.released.empty());
        EXPECT_TRUE(api.everyBlockAccountedFor());
    }
}

// The expected contents fix the order of the work. Up to and including open the old text must
// survive, so emptying comes after both blocks are ready. A failed setText finds the clipboard
// already emptied, and a failed setHtml leaves the text that went in before it.
TEST(ClipboardWrite, EveryFailingStepAnswersFalseAndLeavesTheClipboardAsSaid) {
    const FakeClipboardApi::Contents before = FakeClipboardApi().clipboard;
    const FakeClipboardApi::Contents textAlone{
        {runner::ClipboardApi::unicodeTextFormat, utf16Bytes(u"h\u00e9llo \U0001F600")}};
    const struct {
        Step step;
        FakeClipboardApi::Contents after;
    } cases[] = {
        {Step::registerFormat, before},
        {Step::allocateText, before},
        {Step::lockText, before},
        {Step::allocateHtml, before},
        {Step::lockHtml, before},
        {Step::open, before},
        {Step::setText, {}},
        {Step::setHtml, textAlone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        FakeClipboardApi api;
        api.failing = c.step;
        EXPECT_FALSE(runner::writeClipboard(api, copied));
        EXPECT_EQ(api.clipboard, c.after);
        EXPECT_FALSE(api.opened);
        EXPECT_TRUE(api.everyBlockAccountedFor());
    }
}

TEST(ClipboardWrite, TextThatIsNotUtf8NeverOpensTheClipboard) {
    FakeClipboardApi api;
    const FakeClipboardApi::Contents before = api.clipboard;
    // C3 announces a two-byte sequence and 28 cannot continue it, so measuring answers 0. An empty
    // text measures 0 as well yet is written, so the write has to tell the two apart.
    EXPECT_FALSE(runner::writeClipboard(api, {"\xC3\x28", "<b>x</b>"}));
    // The opened flag would be false again after a close, so the lasting one is asked.
    EXPECT_FALSE(api.everOpened);
    EXPECT_EQ(api.clipboard, before);
    EXPECT_TRUE(api.everyBlockAccountedFor());
}

// The reply for each kind of call, from the shared argument check through this write.
TEST(ClipboardWrite, EachCallGetsItsReplyThroughTheArgumentCheck) {
    // Takes the method name as given, so the cases can vary its letter case and spacing; a name
    // that is not an exact match counts as not implemented.
    const auto call = [](const std::string& method, const codec::Value& arguments) {
        return codec::encodeCall({method, arguments});
    };
    const codec::Value both{{"plain", "p"}, {"html", "h"}};
    const struct {
        std::string name;
        codec::Bytes message;
        codec::ReplyKind kind;
        std::string code;
    } cases[] = {
        {"valid", call("setHtml", both), codec::ReplyKind::success, ""},
        {"absent", call("setHtml", nullptr), codec::ReplyKind::error, "invalid_arguments"},
        {"list", call("setHtml", codec::Value::array({"p", "h"})), codec::ReplyKind::error,
         "invalid_arguments"},
        {"plain only", call("setHtml", {{"plain", "p"}}), codec::ReplyKind::error,
         "invalid_arguments"},
        {"html number", call("setHtml", {{"plain", "p"}, {"html", 5}}), codec::ReplyKind::error,
         "invalid_arguments"},
        {"html bytes",
         call("setHtml", {{"plain", "p"}, {"html", codec::Value::binary({0x3C, 0x62})}}),
         codec::ReplyKind::error, "invalid_arguments"},
        {"SetHtml", call("SetHtml", both), codec::ReplyKind::notImplemented, ""},
        {"sethtml", call("sethtml", both), codec::ReplyKind::notImplemented, ""},
        {"trailing space", call("setHtml ", both), codec::ReplyKind::notImplemented, ""},
        {"empty name", call("", both), codec::ReplyKind::notImplemented, ""},
        {"undecodable", {0xFF, 0x00}, codec::ReplyKind::notImplemented, ""},
        {"plain not UTF-8", call("setHtml", {{"plain", "\xC3\x28"}, {"html", "h"}}),
         codec::ReplyKind::error, "clipboard_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClipboardApi api;
        const codec::Bytes answer = runner::answerClipboardMessage(
            c.message.data(), c.message.size(), [&api](const runner::ClipboardContent& content) {
                return runner::writeClipboard(api, content);
            });
        const std::optional<codec::MethodReply> reply = codec::decodeReply(answer);
        // Not implemented travels as zero bytes, so there are no reply fields to compare.
        if (c.kind == codec::ReplyKind::notImplemented) {
            EXPECT_TRUE(answer.empty());
            continue;
        }
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, c.kind);
        EXPECT_EQ(reply->code, c.code);
        if (c.code == "invalid_arguments") {
            EXPECT_EQ(reply->message, "Missing clipboard content");
        } else if (c.code == "clipboard_failed") {
            EXPECT_EQ(reply->message, "Could not copy content");
        }
        EXPECT_TRUE(reply->details.is_null());
    }
}
