/*
 * Checks how stored chat turns become the next piece of dialogue to merge into a memory profile,
 * how that piece is limited, how the request text is laid out and how an answer is normalised. The
 * builders take explicit ids because ids drive the flow: buildMemoryMerge reads the turns after a
 * cursor and returns a dialogue with the id that serves as the next cursor, or nothing. The clip
 * helpers also have tests of their own, since code points and estimated tokens both limit a text.
 * The tests share no mutable state.
 */
#include "chat/MemoryProfile.h"

#include "chat/ChatContext.h"
#include "core/Text.h"
#include "support/Utf8.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <vector>

namespace {

using testsupport::u;

// Content comes in as a ready QString, so a test can pass generated text such as 900 repeated
// letters. The const char* builders below cover the short literals.
ChatMessage message(qint64 id, const char* role, const QString& content,
                    QList<ChatAttachment> attachments = {}) {
    ChatMessage m;
    m.id = id;
    m.role = QString::fromLatin1(role);
    m.content = content;
    m.attachments = std::move(attachments);
    return m;
}

ChatMessage user(qint64 id, const char* content) {
    return message(id, "user", u(content));
}
ChatMessage assistant(qint64 id, const char* content) {
    return message(id, "assistant", u(content));
}

// Just the name varies. Even b.pdf gets the image/png type, so the expected "a.png, b.pdf" has to
// come from the names.
ChatAttachment imageAttachment(const char* name) {
    return ChatAttachment{u(name), QStringLiteral("00000000-0000-4000-8000-000000000001.png"),
                          QStringLiteral("image/png"), 10, 1};
}

// A token budget high enough to stay out of play, so that the code point limits and the turn rules
// alone decide the result.
const qint64 roomy = 100000;

} // namespace

TEST(MemoryMerge, WhichTurnsCountAndHowTheyAreWritten) {
    struct Case {
        const char* name;
        qint64 cursor;
        std::vector<ChatMessage> messages;
        std::optional<MemoryMergeRequest> expected;
    };
    // The number in an expected request is the cursor after the merge. In the first case the turn
    // 5-6 has a blank answer and adds no line, yet the result is 8, so that turn is not read
    // again. When no turn is complete there is no request at all and the cursor stays where it
    // was.
    const std::vector<Case> cases = {
        {"a turn with a blank answer is passed, not merged",
         4,
         {user(5, "hi"), assistant(6, " \n "), user(7, "I am Lin"), assistant(8, "Hello Lin")},
         MemoryMergeRequest{u("用户：I am Lin\n助手：Hello Lin"), 8}},
        {"an answer before the first user message after the cursor belongs to no turn",
         2,
         {assistant(3, "orphan"), user(4, "q"), assistant(5, "a")},
         MemoryMergeRequest{u("用户：q\n助手：a"), 5}},
        {"messages up to the cursor are already merged",
         8,
         {user(7, "I am Lin"), assistant(8, "Hello Lin")},
         std::nullopt},
        {"a turn without any answer is not complete", 0, {user(1, "q")}, std::nullopt},
        {"only incomplete turns: nothing to do", 0, {user(1, "q"), assistant(2, "")}, std::nullopt},
        {"every message of a turn is a line, texts trimmed",
         0,
         {user(1, "  q  "), assistant(2, " a1 "), message(3, "assistant", u("a2"))},
         MemoryMergeRequest{u("用户：q\n助手：a1\n助手：a2"), 3}},
        {"a user message without text stands for its attachments",
         0,
         {message(1, "user", QString(), {imageAttachment("a.png"), imageAttachment("b.pdf")}),
          assistant(2, "Nice pictures")},
         MemoryMergeRequest{u("用户：a.png, b.pdf\n助手：Nice pictures"), 2}},
        {"turns join with a line feed",
         0,
         {user(1, "q1"), assistant(2, "a1"), user(3, "q2"), assistant(4, "a2")},
         MemoryMergeRequest{u("用户：q1\n助手：a1\n用户：q2\n助手：a2"), 4}},
        {"a user message with blank text gives no line of its own",
         0,
         {user(1, "   "), assistant(2, "a")},
         MemoryMergeRequest{u("助手：a"), 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buildMemoryMerge(c.cursor, c.messages, roomy), c.expected) << c.name;
    }
}

TEST(MemoryMerge, EachMessageGivesAtMost700CodePoints) {
    // Emoji count as one code point each.
    const QString emoji = u("😀");
    // 701 emoji are 1402 UTF-16 units. A limit counted in units would keep 350 of them, so the
    // expected 700 proves that code points count. The labels come on top of the 700.
    const std::vector<ChatMessage> messages = {message(1, "user", emoji.repeated(701)),
                                               message(2, "assistant", QString(900, u'a'))};
    const std::optional<MemoryMergeRequest> merge = buildMemoryMerge(0, messages, roomy);
    ASSERT_TRUE(merge);
    EXPECT_EQ(merge->dialogue,
              u("用户：") + emoji.repeated(700) + u("\n助手：") + QString(700, u'a'));
}

TEST(MemoryMerge, ChunksStopAt6000CodePointsAndASingleLargeTurnIsClipped) {
    // Longer than the 700 a message may give, so each line becomes a label of 3 code points plus
    // 700. Ids run from 1 to 12 with four messages per turn, which puts the turn ends at 4, 8 and
    // 12.
    const QString big(2500, u'x');
    std::vector<ChatMessage> messages;
    qint64 id = 0;
    for (int turn = 0; turn < 3; ++turn) {
        for (int part = 0; part < 4; ++part) { // 4 x 700 units per turn
            messages.push_back(message(++id, part == 0 ? "user" : "assistant", big));
        }
    }
    // Two turns (8 lines of 703 code points) fit, the third would pass 6000: it is the next chunk.
    const std::optional<MemoryMergeRequest> first = buildMemoryMerge(0, messages, roomy);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->lastMessageId, 8);
    // Eight lines and the 7 line feeds between them make 5631. The third turn would add 4 * 703 +
    // 4 = 2816 and reach 8447, so it is left out whole instead of being cut to fit.
    EXPECT_EQ(text::codePointLength(first->dialogue), 8 * 703 + 7);
    // Handing the returned id back as the cursor continues right after the first chunk; with 12
    // nothing is left to merge.
    const std::optional<MemoryMergeRequest> second = buildMemoryMerge(8, messages, roomy);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->lastMessageId, 12);
    EXPECT_EQ(text::codePointLength(second->dialogue), 4 * 703 + 3);
    EXPECT_FALSE(buildMemoryMerge(12, messages, roomy));

    // One turn over the token budget is merged clipped, and the cursor moves past it.
    const std::optional<MemoryMergeRequest> clipped = buildMemoryMerge(0, messages, 100);
    ASSERT_TRUE(clipped);
    EXPECT_EQ(clipped->lastMessageId, 4);
    EXPECT_LE(ChatContext::estimateTokens(clipped->dialogue), 100);
    EXPECT_TRUE(clipped->dialogue.startsWith(u("用户：xxx")));
    // A turn after it waits for the next chunk even though it alone would fit.
    std::vector<ChatMessage> smallAfterBig = {user(1, "q"), message(2, "assistant", big),
                                              user(3, "q2"), assistant(4, "a2")};
    const std::optional<MemoryMergeRequest> firstOfTwo = buildMemoryMerge(0, smallAfterBig, 100);
    ASSERT_TRUE(firstOfTwo);
    EXPECT_EQ(firstOfTwo->lastMessageId, 2);

    // A budget that holds not even the first characters: nothing is taken, the cursor stays.
    EXPECT_FALSE(buildMemoryMerge(0, messages, 1));
}

// A limit of 0 gives an empty string and a text exactly at the limit stays whole. Two emoji take
// four UTF-16 units, so keeping both at limit 2 shows that the count is in code points.
TEST(MemoryMerge, RuneClip) {
    const QString emoji = u("😀");
    EXPECT_EQ(memoryProfile::clipRunes(QString(), 5), QString());
    EXPECT_EQ(memoryProfile::clipRunes(u("abc"), 0), QString());
    EXPECT_EQ(memoryProfile::clipRunes(u("abc"), 3), u("abc"));
    EXPECT_EQ(memoryProfile::clipRunes(emoji + emoji + u("z"), 2), emoji + emoji);
}

TEST(MemoryMerge, TokenBudgetClip) {
    const QString emoji = u("😀");
    struct Case {
        QString text;
        qint64 budget;
        QString expected;
    };
    const Case cases[] = {
        {QString(), 10, QString()},  {u("abc"), 0, QString()},
        {u(" abc "), 2, u(" abc ")}, // within the budget: unchanged, blanks included
        {u("用用用"), 5, u("用用")}, {u("ab  用"), 2, u("ab")}, // the cut prefix is trimmed
        {emoji + emoji, 5, emoji},                              // never half of a pair
        {emoji, 2, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(memoryProfile::clipToTokenBudget(c.text, c.budget), c.expected)
            << c.text.toStdString() << " / " << c.budget;
    }
}

TEST(MemoryMerge, TokenBudgetClipFindsTheLongestPrefix) {
    // Compared with a plain scan over every prefix of mixed texts.
    const char32_t alphabet[] = {U'a', U'Z', U'7', U' ', U',', U'\n', U'用', U'é', U'😀'};
    // The fixed seed gives the same 200 texts and budgets on each run, so a failure can be
    // repeated.
    QRandomGenerator random(42);
    for (int round = 0; round < 200; ++round) {
        QString value;
        // The upper bound is exclusive: 1 to 59 characters here, and a budget of 0 to 79 below. An
        // emoji adds two units, so the text's size can exceed this length.
        const int length = int(random.bounded(1, 60));
        for (int i = 0; i < length; ++i) {
            const char32_t c = alphabet[random.bounded(int(std::size(alphabet)))];
            value += QString::fromUcs4(&c, 1);
        }
        const qint64 budget = random.bounded(0, 80);
        QString expected;
        // A budget of 0 leaves the expected text empty without asking for an estimate.
        if (budget >= 1) {
            qsizetype best = 0;
            // Runs up to and including the full size, so the whole text is a candidate too. A
            // later fit overwrites an earlier one, which leaves the longest in best.
            for (qsizetype units = 0; units <= value.size(); ++units) {
                // A cut that safeCutIndex would move lies inside a surrogate pair and is no valid
                // prefix.
                if (text::safeCutIndex(value, units) != units) {
                    continue;
                }
                if (ChatContext::estimateTokens(QStringView(value).first(units)) <= budget) {
                    best = units;
                }
            }
            // Trimming applies just to a text that was cut; one that fits whole keeps its outer
            // blanks.
            expected = best == value.size() ? value : text::trimmed(value.left(best));
        }
        EXPECT_EQ(memoryProfile::clipToTokenBudget(value, budget), expected)
            << value.toStdString() << " / " << budget;
    }
}

TEST(MemoryMerge, UserContentOfARequest) {
    // The old profile is trimmed, but the dialogue goes in as it is, with its final line feed. A
    // blank profile is written as （空）, which the normaliser below reads back as no profile.
    EXPECT_EQ(memoryMergeUserContent(u("  Lin, likes tea \n"), u("用户：q\n")),
              u("已有资料：\nLin, likes tea\n\n新增对话：\n用户：q\n"));
    EXPECT_EQ(memoryMergeUserContent(u(" \n"), QString()), u("已有资料：\n（空）\n\n新增对话：\n"));
}

TEST(MemoryMerge, NormalisedAnswers) {
    struct Case {
        QString answer;
        std::optional<QString> expected;
    };
    const QString long900 = QString(900, u'p');
    // The label goes first and the empty check comes after it, so "资料：（空）" gives nothing just as
    // "（空）" does. An answer of 900 characters is cut to 800.
    const Case cases[] = {
        {u("资料： 叫我小林"), u("叫我小林")},
        {u("  用户资料 :\n Lin likes tea  "), u("Lin likes tea")},
        {u("资料:x"), u("x")},
        {u("资料很少"), u("资料很少")},           // no colon: no label
        {u("Note: 资料：x"), u("Note: 资料：x")}, // only a leading label
        {u("资料：资料：x"), u("资料：x")},       // one label only
        {u("（空）"), std::nullopt},
        {u("(空)"), std::nullopt},
        {u("资料：（空）"), std::nullopt},
        {u("资料："), std::nullopt},
        {u(" \n\t"), std::nullopt},
        {QString(), std::nullopt},
        {long900, QString(800, u'p')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeMemoryProfile(c.answer), c.expected) << c.answer.toStdString();
    }
}
