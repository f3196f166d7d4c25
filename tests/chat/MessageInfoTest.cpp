/*
 * Checks the information row under a chat message and the throttled display of a streaming reply.
 * For the row, messageInfoItems combines the stored message, the user's choice of fields and
 * whether read-aloud is possible into a list of items, which the helpers reduce to texts or kinds
 * for comparison. For the stream, ChatStreamingReply gets growing texts and passes them to a
 * render callback, paced by frames. A manual clock moves time in those tests, so a frame ends when
 * the test says so.
 */
#include "chat/MessageInfo.h"
#include "chat/ChatStreamingReply.h"

#include "support/EnglishTexts.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using ItemKind = MessageInfoItem::Kind;

// The default text gives different counts by role: 7 readable characters for a reply, 11 raw ones
// for a user message, both without the blank. Id 7 is also the row that the read-aloud test asks
// about.
ChatMessage reply(QString content = QStringLiteral("**Hi** there")) {
    ChatMessage message;
    message.id = 7;
    message.role = QStringLiteral("assistant");
    message.content = std::move(content);
    return message;
}

ChatMessage userMessage(QString content) {
    ChatMessage message = reply(std::move(content));
    message.role = QStringLiteral("user");
    return message;
}

const auto everything = [](ChatInfoField) { return true; };

// The set is captured by value because the returned function outlives the parameter.
std::function<bool(ChatInfoField)> only(std::set<ChatInfoField> shown) {
    return [shown](ChatInfoField field) { return shown.count(field) > 0; };
}

// Skips the other kinds, so a provider or model item does not appear in the expected lists.
QStringList texts(const QList<MessageInfoItem>& items) {
    QStringList shown;
    for (const MessageInfoItem& item : items) {
        if (item.kind == ItemKind::text)
            shown << messageInfoText(item);
    }
    return shown;
}

QList<ItemKind> kinds(const QList<MessageInfoItem>& items) {
    QList<ItemKind> found;
    for (const MessageInfoItem& item : items)
        found << item.kind;
    return found;
}

TEST(MessageInfo, LoadingDurations) {
    // From one second on, the milliseconds are padded to three digits, so 1005 reads "1s 005ms".
    // Seconds do not roll over into minutes.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0ms"},         {999, "999ms"},     {1000, "1s 000ms"},
        {1005, "1s 005ms"}, {1500, "1s 500ms"}, {65000, "65s 000ms"},
    };
    for (const auto& [ms, expected] : cases)
        EXPECT_EQ(formatLoadingDuration(ms), QString::fromUtf8(expected)) << ms;
}

TEST(MessageInfo, StoredDurationsRoundHalfUpOnWholeMilliseconds) {
    // From 1000 on, the value is rounded to tenths of a second: 1249 gives 1.2s, while 1250 lies
    // halfway and goes up to 1.3s. Rounding can add a digit, as 99950 becomes 100.0s. A missing
    // value shows a dash, but a stored 0 shows as 0ms.
    const std::pair<std::optional<qint64>, const char*> cases[] = {
        {std::nullopt, "—"}, {0, "0ms"},        {850, "850ms"},       {999, "999ms"},
        {1000, "1.0s"},      {1234, "1.2s"},    {1249, "1.2s"},       {1250, "1.3s"},
        {99949, "99.9s"},    {99950, "100.0s"}, {3600000, "3600.0s"},
    };
    for (const auto& [ms, expected] : cases)
        EXPECT_EQ(formatInfoTime(ms), QString::fromUtf8(expected)) << ms.value_or(-1);
}

TEST(MessageInfo, TextItemsFollowTheStoredValues) {
    const EnglishTexts english;
    struct Case {
        const char* name;
        std::function<void(ChatMessage&)> fill;
        QStringList expected;
    };
    // Missing token counts show in three ways. With one count known, the other gets a dash; with
    // just a model id, a single "Token —" stands for both; with neither, there is no token item. A
    // missing time is left out without a dash.
    const Case cases[] = {
        {"only an output count",
         [](ChatMessage& m) { m.outputTokens = 42; },
         {"In —", "Out 42", "7 chars"}},
        {"a model id without usage",
         [](ChatMessage& m) { m.modelId = QStringLiteral("gpt"); },
         {"Token —", "7 chars"}},
        {"no model id and no usage", [](ChatMessage&) {}, {"7 chars"}},
        {"both times and both counts",
         [](ChatMessage& m) {
             m.firstTokenMs = 850;
             m.totalMs = 1250;
             m.inputTokens = 10;
             m.outputTokens = 20;
         },
         {"First text 850ms", "Time 1.3s", "In 10", "Out 20", "7 chars"}},
        {"only the total time", [](ChatMessage& m) { m.totalMs = 999; }, {"Time 999ms", "7 chars"}},
    };
    for (const Case& c : cases) {
        ChatMessage message = reply();
        c.fill(message);
        EXPECT_EQ(texts(messageInfoItems(message, false, everything)), c.expected) << c.name;
    }
}

TEST(MessageInfo, AUserMessageShowsNoTimesOrTokensAndCountsItsRawText) {
    const EnglishTexts english;
    ChatMessage message = userMessage(QStringLiteral("**Hi** there"));
    // Times and counts are filled in on purpose, so their absence from the result comes from the
    // role and not from missing data.
    message.firstTokenMs = 100;
    message.totalMs = 2000;
    message.inputTokens = 1;
    message.outputTokens = 2;
    message.providerName = QStringLiteral("Service");
    message.modelId = QStringLiteral("model");
    const QList<MessageInfoItem> items = messageInfoItems(message, true, everything);
    EXPECT_EQ(texts(items), QStringList{"11 chars"});
    // The service and model stored with it still show; read-aloud is for replies only.
    EXPECT_EQ(kinds(items), (QList<ItemKind>{ItemKind::provider, ItemKind::model, ItemKind::text,
                                             ItemKind::copy}));
}

TEST(MessageInfo, AReplyCountsItsReadableText) {
    const EnglishTexts english;
    // "Hi there" without the marks or the blank; a surrogate pair counts once.
    EXPECT_EQ(texts(messageInfoItems(reply(), false, only({ChatInfoField::characters}))),
              QStringList{"7 chars"});
    // The backticks are marks and do not count, and the emoji's two units count once, which leaves
    // 2.
    EXPECT_EQ(texts(messageInfoItems(reply(QStringLiteral("`a😀`")), false,
                                     only({ChatInfoField::characters}))),
              QStringList{"2 chars"});
}

TEST(MessageInfo, ItemsFollowTheChoicesAndWhatIsStored) {
    ChatMessage full = reply();
    full.providerName = QStringLiteral("Service");
    full.modelId = QStringLiteral("model");
    full.firstTokenMs = 5;
    full.totalMs = 6;
    full.outputTokens = 3;
    ChatMessage bare = reply();
    struct Case {
        const char* name;
        // A reference, so both messages must outlive the table; they are declared before it.
        const ChatMessage& message;
        bool canSpeak;
        std::function<bool(ChatInfoField)> show;
        QList<ItemKind> expected;
    };
    // An item needs both the choice and the data: a chosen field that the bare message lacks gives
    // nothing. The five text items of the full message are first text, total time, input, output
    // and characters. Input is there with a dash, since the output count is stored.
    const Case cases[] = {
        {"all off", full, true, only({}), {}},
        {"only copy", full, true, only({ChatInfoField::copy}), {ItemKind::copy}},
        {"everything",
         full,
         true,
         everything,
         {ItemKind::provider, ItemKind::model, ItemKind::text, ItemKind::text, ItemKind::text,
          ItemKind::text, ItemKind::text, ItemKind::copy, ItemKind::speech}},
        {"no read-aloud operation", full, false, only({ChatInfoField::speech}), {}},
        {"read-aloud only", full, true, only({ChatInfoField::speech}), {ItemKind::speech}},
        {"model item of a bare message", bare, true, only({ChatInfoField::modelId}), {}},
        {"times of a bare message",
         bare,
         true,
         only({ChatInfoField::firstFrame, ChatInfoField::totalTime}),
         {}},
        {"tokens of a bare message", bare, true, only({ChatInfoField::tokens}), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kinds(messageInfoItems(c.message, c.canSpeak, c.show)), c.expected) << c.name;
}

TEST(MessageInfo, ReadAloudOfARow) {
    using S = SpeechPlaybackState;
    struct Case {
        const char* name;
        S chat;
        std::optional<qint64> speaking;
        RowSpeech expected;
        bool pressable;
    };
    // The row under test is message 7. While message 8 loads or plays, row 7 looks idle but cannot
    // be pressed. Its own speech shows the real state and can be pressed once it plays, not while
    // it loads.
    const Case cases[] = {
        {"idle", S::idle, std::nullopt, {S::idle, true}, true},
        {"another message playing", S::playing, 8, {S::idle, false}, false},
        {"another message loading", S::loading, 8, {S::idle, false}, false},
        {"this message loading", S::loading, 7, {S::loading, false}, false},
        {"this message playing", S::playing, 7, {S::playing, true}, true},
    };
    for (const Case& c : cases) {
        const RowSpeech speech = rowSpeech(c.chat, c.speaking, 7);
        EXPECT_EQ(speech, c.expected) << c.name;
        EXPECT_EQ(speech.pressable(), c.pressable) << c.name;
    }
}

TEST(ChatStreamingReply, RendersAtMostOncePerFrameAndAlwaysTheLastText) {
    ManualClock clock;
    QStringList rendered;
    // Declared after the list and the clock it works with, so it is destroyed before them.
    ChatStreamingReply reply([&](const QString& text) { rendered << text; }, clock);
    reply.setText(QStringLiteral("a"));
    EXPECT_EQ(rendered, QStringList{"a"}); // the first change shows at once
    // Both texts arrive within the open frame. The second replaces the first, so "ab" is never
    // rendered.
    reply.setText(QStringLiteral("ab"));
    reply.setText(QStringLiteral("abc"));
    EXPECT_EQ(rendered.size(), 1);
    clock.advance(ChatStreamingReply::frameMs);
    EXPECT_EQ(rendered, (QStringList{"a", "abc"}));
    // A frame without a change renders nothing and closes; the next change shows at once again.
    EXPECT_TRUE(reply.frameOpen());
    clock.advance(ChatStreamingReply::frameMs);
    EXPECT_EQ(rendered.size(), 2);
    EXPECT_FALSE(reply.frameOpen());
    reply.setText(QStringLiteral("abcd"));
    EXPECT_EQ(rendered.last(), QStringLiteral("abcd"));
    // Three renders for four texts: "a", "abc" and "abcd".
    EXPECT_EQ(reply.renders(), 3);
}

// Holding the caller's buffer made every append to it copy the whole reply.
TEST(ChatStreamingReply, FollowGrowsItsOwnCopyAndTakesOtherTextsWhole) {
    QString source = QStringLiteral("Hello");
    QString held;
    // The first call fills an empty held text. It must not share the source's buffer, or the
    // append below would have to copy the whole text.
    ChatStreamingReply::follow(held, source);
    source += QStringLiteral(", world");
    ChatStreamingReply::follow(held, source);
    EXPECT_EQ(held, source);
    EXPECT_TRUE(source.isDetached()); // the caller's next append copies nothing
    // None of these texts continues a non-empty held one: shorter, different, longer but changed
    // in the middle, and empty. The last pair starts from nothing. Each time the held text must
    // end up equal to the new one.
    const struct {
        const char* held;
        const char* text;
    } cases[] = {{"abc", "ab"}, {"abc", "xyz"}, {"abc", "abxd"}, {"abc", ""}, {"", "abc"}};
    for (const auto& c : cases) {
        QString kept = QString::fromLatin1(c.held);
        ChatStreamingReply::follow(kept, QString::fromLatin1(c.text));
        EXPECT_EQ(kept, QString::fromLatin1(c.text)) << c.held << " -> " << c.text;
    }
}

// Another reply's text is shown whole, never appended to the last one's.
TEST(ChatStreamingReply, ARestartTakesTheNextTextWhole) {
    ManualClock clock;
    QStringList rendered;
    ChatStreamingReply reply([&](const QString& text) { rendered << text; }, clock);
    reply.setText(QStringLiteral("abc"));
    reply.restart();
    // Lets a frame that is still open run out, so that the next text is not held back.
    clock.advance(ChatStreamingReply::frameMs);
    // Longer than "abc" and equal to it in the second and third characters. Adding just the part
    // beyond the old length would show "abc and more".
    reply.setText(QStringLiteral("xbc and more"));
    EXPECT_EQ(rendered.last(), QStringLiteral("xbc and more"));
}

TEST(ChatStreamingReply, FlushShowsTheWaitingTextAtOnce) {
    ManualClock clock;
    QStringList rendered;
    ChatStreamingReply reply([&](const QString& text) { rendered << text; }, clock);
    reply.setText(QStringLiteral("a"));
    reply.setText(QStringLiteral("the end"));
    reply.flush();
    EXPECT_EQ(rendered, (QStringList{"a", "the end"}));
    // Nothing waits any more, so neither a second flush nor the passing of time renders the text
    // again.
    reply.flush();
    clock.advance(100);
    EXPECT_EQ(rendered.size(), 2);
}

TEST(ChatStreamingReply, ABurstShowsInStepsOfAFrameEachAndEndsWithTheWholeText) {
    ManualClock clock;
    QStringList rendered;
    ChatStreamingReply reply([&](const QString& text) { rendered << text; }, clock);
    constexpr qsizetype step = ChatStreamingReply::maxGrowthPerFrame;
    reply.setText(QStringLiteral("a"));
    // Lines of ten units, then a pair of units right at the step's end: each step ends after a
    // line, never inside a pair.
    QString burst = QStringLiteral("a");
    while (burst.size() < 3 * step)
        burst += QStringLiteral("123456789\n");
    // After the lines come step - 1 letters and then an emoji of two units, so a cut at exactly
    // one step past the lines would split the pair.
    const QString whole =
        burst + QString(step - 1, QLatin1Char('x')) + QStringLiteral("\U0001F600");
    reply.setText(whole);
    // The limit of 10 frames ends the loop even if the whole text never shows; the assertion after
    // it then reports that.
    for (int frame = 0; frame < 10 && rendered.last() != whole; ++frame)
        clock.advance(ChatStreamingReply::frameMs);
    ASSERT_EQ(rendered.last(), whole);
    // Leaves out the first render, which has none before it, and the last, which is the whole text
    // checked above.
    for (qsizetype i = 1; i + 1 < rendered.size(); ++i) {
        const QString& shown = rendered[i];
        EXPECT_TRUE(whole.startsWith(shown));
        EXPECT_LE(shown.size() - rendered[i - 1].size(), step);
        EXPECT_FALSE(shown.back().isHighSurrogate()) << i;
        if (shown.size() < burst.size()) {
            EXPECT_TRUE(shown.endsWith(QLatin1Char('\n'))) << i;
        }
    }
    // The whole text has at least 3 * step + (step - 1) + 2 units and one of them showed at the
    // start. That leaves at least 4 * step to grow by, so four or more renders follow the first.
    EXPECT_GE(rendered.size(), 5);

    // A text that does not continue what shows (a new reply) shows whole at once.
    clock.advance(10 * ChatStreamingReply::frameMs);
    const QString other(3 * step, QLatin1Char('y'));
    reply.setText(other);
    EXPECT_EQ(rendered.last(), other);

    // The reply's end shows everything still waiting.
    reply.setText(other + QString(3 * step, QLatin1Char('z')));
    reply.flush();
    EXPECT_EQ(rendered.last().size(), 6 * step);
}

TEST(ChatStreamingReply, ManyChunksInOneFrameCostOneRender) {
    ManualClock clock;
    int renders = 0;
    ChatStreamingReply reply([&](const QString&) { ++renders; }, clock);
    QString text;
    for (int frame = 0; frame < 10; ++frame) {
        // 1000 texts in ten frames. The first shows at once and each frame's end can add one
        // render, hence the limit of 11.
        for (int chunk = 0; chunk < 100; ++chunk) {
            text += QLatin1Char('x');
            reply.setText(text);
        }
        clock.advance(ChatStreamingReply::frameMs);
    }
    EXPECT_LE(renders, 10 + 1);
    // text() gives the latest text set, however few renders there were.
    EXPECT_EQ(reply.text(), text);
}

} // namespace
