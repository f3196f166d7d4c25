/*
 * Pins down the JSON helpers: strict typed readers, a parser that reports failure as an empty
 * optional, and several writers that must agree byte for byte. The plain dump is checked against
 * literal bytes once and then serves as the reference for encode and dumpReplacing. Samples
 * include invalid UTF-8, numbers at the edge of their range and very deep nesting, because such
 * input can come from outside and must not crash a reader or writer.
 */
#include "core/Json.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

TEST(Json, IntegerFieldsAcceptIntegerNumbersOnly) {
    const Json object = Json::parse(R"({"one": 1, "text": "1", "real": 1.0, "flag": true,
        "big": 18446744073709551615, "negative": -5, "nothing": null})");
    EXPECT_EQ(json::requireInt(object, "one"), 1);
    EXPECT_EQ(json::requireInt(object, "negative"), -5);
    // 1.0 is refused although its value is whole, because it was written as a real number. "big"
    // is 2^64 - 1, which no signed 64-bit integer can hold.
    for (const char* key : {"text", "real", "flag", "big", "nothing", "missing"}) {
        EXPECT_THROW(json::requireInt(object, key), TypeError) << key;
    }
    EXPECT_EQ(json::optionalInt(object, "nothing"), std::nullopt);
    EXPECT_EQ(json::optionalInt(object, "missing"), std::nullopt);
    // Optional covers a null or missing field only; a value of the wrong type is still an error.
    EXPECT_THROW(json::optionalInt(object, "real"), TypeError);
}

TEST(Json, AbsentAndNullAreToldApart) {
    const Json object = Json::parse(R"({"a": null, "b": 0})");
    EXPECT_EQ(json::presence(object, "a"), json::Presence::null);
    EXPECT_EQ(json::presence(object, "b"), json::Presence::value);
    EXPECT_EQ(json::presence(object, "c"), json::Presence::absent);
}

TEST(Json, TypedReadersRefuseOtherTypes) {
    const Json object = Json::parse(R"({"s": "x", "n": 2.5, "b": false, "o": {}, "a": []})");
    EXPECT_EQ(json::requireString(object, "s"), QStringLiteral("x"));
    EXPECT_THROW(json::requireString(object, "n"), TypeError);
    EXPECT_DOUBLE_EQ(json::requireNumber(object, "n"), 2.5);
    EXPECT_EQ(json::optionalBool(object, "b"), false);
    EXPECT_THROW(json::requireBool(object, "s"), TypeError);
    EXPECT_NO_THROW(json::requireObject(object, "o"));
    EXPECT_THROW(json::requireObject(object, "a"), TypeError);
    EXPECT_NO_THROW(json::requireArray(object, "a"));
    // Asking for a field of something that is not an object raises the same TypeError as a field
    // of the wrong type.
    EXPECT_THROW(json::requireString(Json::array(), "s"), TypeError);
}

TEST(Json, ParseIsStrictAndDumpNeverThrows) {
    EXPECT_TRUE(json::parse(R"({"k": [1, 2]})").has_value());
    EXPECT_FALSE(json::parse("{\"k\": ").has_value());
    EXPECT_FALSE(json::parse("{} trailing").has_value());
    EXPECT_FALSE(json::parse("\"\xC3\"").has_value()); // invalid UTF-8 inside a string
    EXPECT_FALSE(json::parse("").has_value());
    // 200,000 open brackets must end in an ordinary failure and not exhaust the stack.
    EXPECT_FALSE(json::parse(QByteArray(200000, '[')).has_value());

    Json withBadText = {{"b", "ok"}, {"a", std::string("\xFF\xFE")}, {"c", "中"}};
    const QByteArray dumped = json::dump(withBadText);
    // Each of the two invalid bytes becomes its own U+FFFD, written EF BF BD. The keys keep the
    // order they were added in, with b before a.
    EXPECT_EQ(dumped, QByteArray("{\"b\":\"ok\",\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"c\":\"中\"}"));
}

// encode must write exactly what dump writes, whatever the strings hold, and leave the value
// empty.
TEST(Json, EncodeWritesTheSameBytesAsDump) {
    // Holds bytes 0 to 31 and 127. It is built as a std::string because the first of them is zero.
    const std::string controls = [] {
        std::string all;
        for (char c = 0; c < 0x20; ++c) {
            all += c;
        }
        return all + "\x7f";
    }();
    // The last entry puts each character that needs escaping right after eight plain bytes, which
    // catches a writer that handles eight at a time. The explicit length of 12 keeps the text
    // after the zero byte.
    const std::vector<std::string> texts = {
        "",
        "plain ASCII that runs past eight bytes",
        "quote \" and backslash \\ and slash /",
        controls,
        "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80", // two-, three-, four-byte
        "bad \x80 lead",
        "cut \xe4\xb8",
        "overlong \xc0\xaf and surrogate \xed\xa0\x80",
        std::string("nul \0 inside", 12),
        "12345678\"12345678\\",
    };
    Json value = Json::object();
    Json list = Json::array();
    for (const std::string& text : texts) {
        list.push_back(text);
        // Used as a key as well, since keys need the same escaping as values.
        value[text] = text;
    }
    value["list"] = list;
    value["numbers"] = Json::array({0, -1, 1.5, -0.0, 1e300, 18446744073709551615ULL,
                                    std::numeric_limits<std::int64_t>::min()});
    value["others"] = Json::array({true, false, nullptr, Json::object(), Json::array()});
    value["nested"] = Json::object({{"a", Json::array({Json::object({{"b", "c\n"}})})}});

    for (const Json& sample : {value, Json("alone"), Json(42), Json::array(), Json(nullptr)}) {
        const QByteArray expected = json::dump(sample);
        // encode consumes its argument, so it gets a copy, and the expected bytes are taken
        // beforehand.
        Json copy = sample;
        EXPECT_EQ(json::encode(std::move(copy)), expected);
        EXPECT_TRUE(copy.is_null());
    }
}

// Attachments are priced by their type alone: dumpReplacing writes what dump writes of the
// value with those objects replaced, and leaves the value as it was.
TEST(Json, DumpReplacingWritesTheDumpOfTheReplacedValue) {
    const Json value = Json::parse(
        R"({"a":[{"type":"image","data":"x\n\u00e9"},{"type":"text","text":"t"},1.5,null],)"
        R"("b":{"type":"image","inner":{"type":"image"}},"c":{"type":7},"d":[[],{}],"e":-3})");
    // An empty optional means "keep this object". The type is compared as a JSON value, so the
    // number 7 in "c" is simply unequal and does not throw.
    const auto bareImages = [](const Json& object) {
        const auto type = object.find("type");
        return type != object.end() && *type == "image"
                   ? std::optional<Json>(Json{{"type", "image"}})
                   : std::nullopt;
    };
    // The replacement for "b" is written whole, so the image nested inside the original disappears
    // with it.
    const Json expected =
        Json::parse(R"({"a":[{"type":"image"},{"type":"text","text":"t"},1.5,null],)"
                    R"("b":{"type":"image"},"c":{"type":7},"d":[[],{}],"e":-3})");
    const Json before = value;
    EXPECT_EQ(json::dumpReplacing(value, bareImages), json::dump(expected));
    EXPECT_EQ(value, before);
    for (const Json& sample : {value, Json("alone \x80"), Json(42), Json::array(), Json(nullptr),
                               Json{{"type", "image"}}}) {
        // With nothing replaced the output must equal a plain dump, for scalars and invalid text
        // too.
        EXPECT_EQ(json::dumpReplacing(sample, [](const Json&) { return std::optional<Json>(); }),
                  json::dump(sample));
    }
}

// Token counts of both answer readers: an integer of at least 0, anything else absent.
TEST(Json, CountAtAcceptsNonNegativeIntegersOnly) {
    // "max" is 2^63 - 1, the largest qint64, and "beyond" is one more. Where requireInt would
    // throw, countAt gives an empty optional.
    const Json usage = Json::parse(
        R"({"zero":0,"some":42,"negative":-1,"float":3.0,"text":"3","null":null,"flag":true,)"
        R"("max":9223372036854775807,"beyond":9223372036854775808,"list":[1]})");
    const struct {
        const char* key;
        std::optional<qint64> count;
    } cases[] = {
        {"zero", 0},
        {"some", 42},
        {"negative", std::nullopt},
        {"float", std::nullopt},
        {"text", std::nullopt},
        {"null", std::nullopt},
        {"flag", std::nullopt},
        {"max", std::numeric_limits<qint64>::max()},
        {"beyond", std::nullopt},
        {"list", std::nullopt},
        {"absent", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::countAt(usage, c.key), c.count) << c.key;
    }
}

TEST(Json, DeeperThanCountsNestedContainersWithoutRecursing) {
    // The number is the exact depth: a scalar has 0 and each container around the innermost adds
    // one, so {"a": [{}]} has 3.
    const std::pair<const char*, int> cases[] = {
        {"7", 0},
        {"[]", 1},
        {"{}", 1},
        {"[1, [2]]", 2},
        {R"({"a": [{}], "b": 1})", 3},
        {R"([[], [[[]]], {}])", 4},
    };
    for (const auto& [text, depth] : cases) {
        const Json value = Json::parse(text);
        // Both sides of the limit are checked: a value of depth 3 is not deeper than 3 but is
        // deeper than 2.
        EXPECT_FALSE(json::deeperThan(value, depth)) << text;
        if (depth > 0) {
            EXPECT_TRUE(json::deeperThan(value, depth - 1)) << text;
        }
    }
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The limit is one less than the real depth, so the walk has to reach the innermost array to
    // answer.
    EXPECT_TRUE(json::deeperThan(Json::parse(deep), 99999));
}
