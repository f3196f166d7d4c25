/*
 * Checks which clipboard a copied message reaches and in what form. A markdown copy writes the
 * source straight to the plain clipboard, while a formatted copy sends HTML and readable text to
 * the host over a method channel and falls back to the plain clipboard when the host declines. The
 * fixture stands in for both ends: a scripted host reply on one side, a recording clipboard on the
 * other. A test scripts the reply first, then copies, then looks at what each side received.
 */
#include "chat/MessageCopy.h"

#include "core/MethodChannel.h"
#include "support/Async.h"
#include "support/CodecBytes.h"
#include "support/FakeClipboard.h"
#include "support/FakeMessenger.h"

#include <gtest/gtest.h>

#include <optional>

namespace codec = embed::codec;

namespace {

using testsupport::asCodecBytes;
using testsupport::asMessage;

const QString clipboardChannel = QStringLiteral("orvalis/clipboard");

// A host that answers "setHtml" with one scripted reply and keeps the calls it got.
class CopyFixture : public ::testing::Test {
protected:
    // Replaces an earlier handler for the channel, so a test can call it again for its next step.
    // The reply is captured by value because the handler outlives this call.
    void answerWith(QByteArray reply) {
        messenger.hostHandlers[clipboardChannel] = [this, reply](const QByteArray& message,
                                                                 BinaryMessenger::Reply answer) {
            // Recorded before the answer goes out, so the call is already in the list when the
            // copy resumes.
            calls.push_back(*codec::decodeCall(asCodecBytes(message)));
            answer(reply);
        };
    }

    // Waits for the copy to finish, so a test can check the results on its next line and a failed
    // copy surfaces here as an exception.
    void copy(const QString& text, MessageCopyFormat format, bool isMarkdown) {
        await(copyMessage(text, format, isMarkdown, messenger, clipboard));
    }

    // Also checks that exactly one call was made. The returned reference points into calls and is
    // valid until that list changes.
    const codec::Value& sentArguments() {
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls.back().method, "setHtml");
        return calls.back().arguments;
    }

    FakeMessenger messenger;
    FakeClipboard clipboard;
    std::vector<codec::MethodCall> calls;
};

QString html(const codec::Value& arguments) {
    return QString::fromStdString(arguments.at("html").get<std::string>());
}

QString plainArgument(const codec::Value& arguments) {
    return QString::fromStdString(arguments.at("plain").get<std::string>());
}

const QByteArray success = asMessage(codec::encodeSuccess(nullptr));

} // namespace

TEST_F(CopyFixture, AMarkdownCopyPutsTheExactSourceOnThePlainClipboard) {
    // The host would accept a copy, so the empty call list below proves that it was not asked.
    answerWith(success);
    const QString source = QStringLiteral("# Title\n\n- **a** [x](http://x)\n\n```\ncode\n```\n");
    copy(source, MessageCopyFormat::markdown, true);
    EXPECT_EQ(clipboard.texts, QStringList({source}));
    EXPECT_TRUE(calls.empty());
}

TEST_F(CopyFixture, AFormattedUserMessageIsOneEscapedParagraph) {
    answerWith(success);
    // One sample of each character with special handling: the line feed becomes <br>, and the
    // quote, apostrophe, slash, ampersand and angle brackets become entities. The plain text keeps
    // them unescaped.
    const QString text = QStringLiteral("a<b\nit's c/d & \"e\" >");
    copy(text, MessageCopyFormat::formatted, false);
    const codec::Value& arguments = sentArguments();
    EXPECT_EQ(arguments.begin().key(), "plain"); // the order the host documents
    EXPECT_EQ(plainArgument(arguments), text);
    EXPECT_EQ(html(arguments),
              QStringLiteral("<p>a&lt;b<br>it&#39;s c&#47;d &amp; &quot;e&quot; &gt;</p>"));
    EXPECT_TRUE(clipboard.texts.isEmpty());
}

TEST_F(CopyFixture, AFormattedReplySendsGfmHtmlWithTheReadableText) {
    answerWith(success);
    copy(QStringLiteral("- a\n- b\n\n|x|y|\n|-|-|\n|1 < 2|z|"), MessageCopyFormat::formatted, true);
    const codec::Value& arguments = sentArguments();
    const QString sent = html(arguments);
    EXPECT_TRUE(sent.startsWith(QStringLiteral("<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<table>")))
        << sent.toStdString();
    EXPECT_TRUE(sent.contains(QStringLiteral("<td>1 &lt; 2</td>"))) << sent.toStdString();
    EXPECT_TRUE(sent.endsWith(QStringLiteral("</table>\n\n"))) << sent.toStdString();
    // List items get a bullet and table cells are split by tabs. The header row keeps a tab before
    // its line feed, but the end of the text has none.
    EXPECT_EQ(plainArgument(arguments), QStringLiteral("\u2022 a\n\u2022 b\n\nx\ty\t\n1 < 2\tz"));
}

TEST_F(CopyFixture, RawHtmlInACopiedReplyBecomesVisibleTextAndDangerousTargetsAreLeftOut) {
    struct Case {
        const char* markdown;
        const char* html;
    };
    // Raw tags come out escaped, so the reader sees them as text. A link with a refused scheme
    // keeps its text and gets an empty href. The scheme alone does not decide: data:text/html is
    // dropped from a link, while data:image/png stays in an image.
    const Case cases[] = {
        {"x <img src=a onerror=alert(1)> y", "<p>x &lt;img src=a onerror=alert(1)&gt; y</p>\n\n"},
        {"<div onclick=\"f()\">\nhi\n</div>\n\nafter",
         "<p>&lt;div onclick=&quot;f()&quot;&gt;\nhi\n&lt;/div&gt;</p>\n<p>after</p>\n\n"},
        {"![a <b>c</b>](i.png) <i>d</i>",
         "<p><img src=\"i.png\" alt=\"a &lt;b&gt;c&lt;/b&gt;\" /> &lt;i&gt;d&lt;/i&gt;</p>\n\n"},
        {"[x](javascript:alert(1)) [y](data:text/html,z) [z](file:///etc) [w](vbscript:q)",
         "<p><a href=\"\">x</a> <a href=\"\">y</a> <a href=\"\">z</a> <a href=\"\">w</a></p>\n\n"},
        {"![p](data:image/png;base64,AA) `<!-- raw HTML omitted -->`",
         "<p><img src=\"data:image/png;base64,AA\" alt=\"p\" /> <code>&lt;!-- raw HTML omitted "
         "--&gt;</code></p>\n\n"},
    };
    for (const Case& c : cases) {
        // sentArguments expects a single call, so the previous case's call has to go first.
        calls.clear();
        answerWith(success);
        copy(QString::fromUtf8(c.markdown), MessageCopyFormat::formatted, true);
        EXPECT_EQ(html(sentArguments()), QString::fromUtf8(c.html)) << c.markdown;
    }
}

TEST_F(CopyFixture, AHostThatCannotTakeTheCopyLeadsToAPlainCopyThatSucceeds) {
    struct Case {
        const char* name;
        std::optional<QByteArray> reply; // none: the host installed no handler
    };
    const Case cases[] = {
        {"not implemented", QByteArray()},
        {"clipboard failed", asMessage(codec::encodeError("clipboard_failed", "Could not copy"))},
        {"invalid arguments", asMessage(codec::encodeError("invalid_arguments", std::nullopt))},
        {"an unknown code", asMessage(codec::encodeError("x", "y", codec::Value{{"d", 1}}))},
        {"no handler", std::nullopt},
    };
    for (const Case& c : cases) {
        // Without this the last case would still find the handler of the case before it and would
        // not test a missing one.
        messenger.hostHandlers.clear();
        clipboard.texts.clear();
        if (c.reply) {
            answerWith(*c.reply);
        }
        copy(QStringLiteral("**a** &amp; b"), MessageCopyFormat::formatted, true);
        // The fallback writes readable text, not the source: the bold marks are gone and &amp; is
        // decoded. The list holds one entry, so the text is written once.
        EXPECT_EQ(clipboard.texts, QStringList({QStringLiteral("a & b")})) << c.name;
    }
}

TEST_F(CopyFixture, AnUnreadableAnswerOrAFailingPlainClipboardFailsTheCopy) {
    // An answer that cannot be read fails the copy with no fallback, unlike the readable error
    // replies above, and the plain clipboard stays untouched.
    answerWith(QByteArray("\x82\x05", 2));
    EXPECT_THROW(copy(QStringLiteral("a"), MessageCopyFormat::formatted, false), StateError);
    EXPECT_TRUE(clipboard.texts.isEmpty());

    // Now the fallback itself fails. The empty reply sends the formatted copy to the plain
    // clipboard, and the markdown copy goes there directly, so both end in the same error.
    clipboard.fails = true;
    answerWith(QByteArray());
    EXPECT_THROW(copy(QStringLiteral("a"), MessageCopyFormat::formatted, false), StateError);
    EXPECT_THROW(copy(QStringLiteral("a"), MessageCopyFormat::markdown, true), StateError);
}
