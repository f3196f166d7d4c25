/*
 * Checks the conversion from UTF-16 to UTF-8 and the splitting of a command line into UTF-8
 * arguments. Both share the limit maxConvertedUnits: longer text is cut there, and text that is
 * not valid UTF-16 after the cut becomes an empty string.
 */
#include "Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Utf8, ConvertsWithTheSystemConverterAndGivesEmptyForWhatItCannot) {
    EXPECT_EQ(runner::utf8FromUtf16(nullptr), "");
    EXPECT_EQ(runner::utf8FromUtf16(L""), "");
    // One unpaired surrogate empties the whole result; the valid letters around it are not kept.
    EXPECT_EQ(runner::utf8FromUtf16(L"a\xD800z"), "");
    EXPECT_EQ(runner::utf8FromUtf16(L"\xDC00"), "");
    EXPECT_EQ(runner::utf8FromUtf16(L"\x00E9\xD83D\xDE00"), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Utf8, ALongTextIsConvertedOnlyUpToTheLimit) {
    const std::wstring text(40000, L'x');
    const std::string converted = runner::utf8FromUtf16(text.c_str());
    EXPECT_EQ(converted, std::string(runner::maxConvertedUnits, 'x'));

    // The limit falls between the two halves of a pair: what remains is not valid UTF-16.
    std::wstring split(runner::maxConvertedUnits - 1, L'y');
    // The high half is the last unit inside the limit and the low half the first one past it.
    split += L"\xD83D\xDE00";
    EXPECT_EQ(runner::utf8FromUtf16(split.c_str()), "");
}

TEST(Utf8, TheArgumentsAfterTheProgramNameAreSplitAsWindowsSplitsThem) {
    // Two backslashes before a quote give one backslash and the quote still groups; one backslash
    // makes the quote literal. An argument that cannot be converted stays as an empty string, so
    // later arguments keep their positions.
    const struct {
        const wchar_t* line;
        std::vector<std::string> arguments;
    } cases[] = {
        {L"kestrune a \"b c\"", {"a", "b c"}},
        {L"kestrune", {}},
        {L"kestrune a\\\\\"b\" c", {"a\\b", "c"}},
        {L"kestrune a\\\"b", {"a\"b"}},
        {L"kestrune x \xD800 \"\x00E9\"", {"x", "", "\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(runner::utf8FromUtf16(c.line)));
        EXPECT_EQ(runner::commandLineArguments(c.line), c.arguments);
    }
}

TEST(Utf8, AnArgumentOfFortyThousandCharactersReachesTheLimit) {
    const std::wstring line = L"kestrune " + std::wstring(40000, L'q');
    const std::vector<std::string> arguments = runner::commandLineArguments(line.c_str());
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(arguments[0], std::string(runner::maxConvertedUnits, 'q'));
}
