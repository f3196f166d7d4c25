/*
 * Tests the codec that turns method calls and their replies into CBOR bytes and back. Values are
 * the base layer: a call is a list of method and arguments encoded as one value, and replies are
 * envelopes for success, error or not implemented. Encoded data has to come back with the same
 * types and key order. Decoding returns an empty optional for input it refuses, whether the bytes
 * are malformed or merely the wrong shape, so callers have to check before use.
 */
#include <method_codec.hpp>

#include <gtest/gtest.h>

#include <limits>

using namespace embed::codec;

TEST(MethodCodec, ValuesRoundTripWithTheirTypes) {
    // The integers include points where CBOR changes its head: 23 fits in the first byte, 24 needs
    // one more, 255 is the last to fit there, and 65536 needs four. The limits of the signed and
    // unsigned 64-bit types take eight.
    const std::vector<Value> values = {
        nullptr,
        true,
        false,
        0,
        -1,
        23,
        24,
        255,
        65536,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::uint64_t>::max(),
        0.5,
        -1234.5678,
        1e300,
        "",
        "text with ü and 中文 and 😀",
        Value::binary({0x00, 0xFF, 0x10}),
        Value::array({1, "two", nullptr, Value::array({3.5})}),
        Value({{"zebra", 1}, {"apple", Value::array({})}, {"mango", {{"k", "v"}}}}),
    };
    for (const Value& value : values) {
        const auto decoded = decodeValue(encodeValue(value));
        ASSERT_TRUE(decoded.has_value()) << value.dump();
        EXPECT_EQ(*decoded, value) << value.dump();
        // Equality in the JSON library compares numbers across types, so 1 equals 1.0. Whether an
        // integer stayed an integer has to be asked separately.
        EXPECT_EQ(decoded->is_number_integer(), value.is_number_integer()) << value.dump();
        EXPECT_EQ(decoded->is_binary(), value.is_binary());
    }
}

TEST(MethodCodec, MapsKeepTheirKeyOrder) {
    // The keys are deliberately not in alphabetical order, so a map that sorted them would give a,
    // m, z.
    const Value map = {{"z", 1}, {"a", 2}, {"m", 3}};
    const auto decoded = decodeValue(encodeValue(map));
    ASSERT_TRUE(decoded);
    std::vector<std::string> keys;
    for (const auto& item : decoded->items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
}

TEST(MethodCodec, ACallIsTheEncodingOfTheListOfMethodAndArguments) {
    // The sizes reach different length heads: 70000 exceeds 65535 and needs a four-byte length,
    // while 40000 fits in two. An empty method name and null arguments are valid too.
    const MethodCall calls[] = {
        {"setHtml", {{"plain", std::string(70000, 'p')}, {"html", "<b>\xC3\xBC</b>"}}},
        {"settings", nullptr},
        {"", Value::array({1, Value::binary({1, 2}), Value::object()})},
        {"publish", {{"id", "a"}, {"audio", Value::binary(Bytes(40000, 7))}}},
    };
    for (const MethodCall& call : calls) {
        const Bytes expected = encodeValue(Value::array({call.method, call.arguments}));
        EXPECT_EQ(encodeCall(call), expected) << call.method;
        // The size a caller sizes its own buffer by, and the same bytes written into it.
        EXPECT_EQ(encodedCallSize(call), expected.size()) << call.method;
        // Writes through an adapter for char rather than the codec's own byte type, then converts
        // back to compare.
        std::string own;
        encodeCall<char>(call, nlohmann::detail::output_adapter<char>(own));
        EXPECT_EQ(Bytes(own.begin(), own.end()), expected) << call.method;
    }
}

TEST(MethodCodec, EnvelopesRoundTrip) {
    const auto call = decodeCall(encodeCall({"setHtml", {{"plain", "p"}, {"html", "<b>p</b>"}}}));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, "setHtml");
    EXPECT_EQ(call->arguments["html"], "<b>p</b>");

    const auto noArguments = decodeCall(encodeCall({"settings", nullptr}));
    ASSERT_TRUE(noArguments);
    // Null arguments are kept as null and do not turn into an empty object.
    EXPECT_TRUE(noArguments->arguments.is_null());

    const auto success = decodeReply(encodeSuccess(42));
    ASSERT_TRUE(success);
    EXPECT_EQ(success->kind, ReplyKind::success);
    EXPECT_EQ(success->result, 42);

    const auto error = decodeReply(encodeError("clipboard_failed", "Could not copy content"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ReplyKind::error);
    EXPECT_EQ(error->code, "clipboard_failed");
    EXPECT_EQ(error->message, "Could not copy content");
    EXPECT_TRUE(error->details.is_null());

    const auto errorWithoutMessage = decodeReply(encodeError("invalid_arguments", std::nullopt));
    ASSERT_TRUE(errorWithoutMessage);
    // A missing message stays missing and is not turned into an empty string.
    EXPECT_FALSE(errorWithoutMessage->message.has_value());

    const auto notImplemented = decodeReply(encodeNotImplemented());
    ASSERT_TRUE(notImplemented);
    EXPECT_EQ(notImplemented->kind, ReplyKind::notImplemented);
}

TEST(MethodCodec, MalformedBuffersAreRefused) {
    const std::vector<Bytes> malformed = {
        {0x83, 0x01},                                           // array of three with one element
        {0x62, 'a'},                                            // text shorter than its length
        {0x5B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, // huge byte string, no data
        {0xA1, 0x01, 0x02},                                     // map with an integer key
        {0xC1, 0x00},                                           // a tag
        {0xFF},                                                 // stray break
        {0x01, 0x02},                                           // trailing data after one value
        {0x1C},                                                 // reserved additional information
        {0xBB, 0x12, 0x51, 0xDE, 0x44, 0x00, 0x40, 0x60, 0x00, 0x00}, // map longer than memory
    };
    // Refusal has to be an empty result, since an exception would fail the test. That includes the
    // two entries whose eight-byte lengths promise far more data than the buffer holds.
    for (const Bytes& bytes : malformed) {
        EXPECT_FALSE(decodeValue(bytes).has_value());
    }
    // Well-formed CBOR that is not an envelope.
    EXPECT_FALSE(decodeCall(encodeValue(Value::array({1, 2}))));
    // These decode as values but have the wrong shape: a bare text instead of a list, a list
    // starting with 2, and a list of four whose second element is a number where an error has its
    // code.
    EXPECT_FALSE(decodeCall(encodeValue("method")));
    EXPECT_FALSE(decodeReply(encodeValue(Value::array({2, nullptr}))));
    EXPECT_FALSE(decodeReply(encodeValue(Value::array({1, 5, nullptr, nullptr}))));
}

TEST(MethodCodec, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    // The closing zero is the innermost element and makes the nesting well formed, so its depth is
    // the only ground for refusal. Decoding one level per stack frame without a limit could
    // overflow the stack here.
    Bytes deep(100000, 0x81); // arrays of one element, nested
    deep.push_back(0x00);
    EXPECT_FALSE(decodeValue(deep).has_value());

    // Refusing deep input must not hit ordinary nesting: 64 levels still decode, so the limit lies
    // above that.
    Bytes shallow(64, 0x81);
    shallow.push_back(0x00);
    EXPECT_TRUE(decodeValue(shallow).has_value());
}
