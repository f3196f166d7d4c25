/*
 * Puts a MainWindow around a running engine and tests two paths between them. For the clipboard, a
 * test encodes a call, sends it on test/clipboard, decodes the host's reply and then reads Qt's
 * clipboard. For the menu, a test triggers an action or presses keys and asks on test/menu_calls
 * what arrived. The fixture builds window and messenger afresh for each test, and the messages go
 * through the fixture's ask().
 */
#include "MainWindow.h"

#include <method_codec.hpp>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace codec = embed::codec;

namespace {

// The host window around the engine's view of the host test library, and the host's end of
// the real messenger, through which the tests drive that library.
class HostWindowTest : public ::testing::Test {
protected:
    // The messenger is fetched while controller still holds the view, because the last step moves
    // controller into the window and it must not be used after that.
    HostWindowTest() {
        const EmbedProjectProperties properties{
            sizeof(EmbedProjectProperties), "assets", "icudtl.dat",
            TAVRINE_HOST_TEST_APP,          0,        nullptr};
        EmbedProjectRef project = EmbedProjectCreate(&properties);
        ViewController controller(EmbedViewControllerCreate(400, 300, project));
        EmbedProjectDestroy(project);
        messenger_ = EmbedEngineGetMessenger(EmbedViewControllerGetEngine(controller.get()));
        window_.emplace(std::move(controller));
    }

    // Sends bytes to the library and waits for its answer.
    codec::Bytes ask(const char* channel, const codec::Bytes& message) {
        struct Answer {
            bool arrived = false;
            codec::Bytes bytes;
        } answer;
        // The callback is a lambda without captures, so the answer reaches it through the target
        // pointer.
        EmbedMessengerSendWithReply(
            messenger_, channel, message.data(), message.size(),
            [](const uint8_t* data, size_t size, void* target) {
                auto* into = static_cast<Answer*>(target);
                into->bytes.assign(data, data + size);
                // Set apart from the bytes, so that an empty answer still counts as arrived.
                into->arrived = true;
            },
            &answer);
        // qWaitFor keeps the event loop running meanwhile. After 5000 ms the test is marked as
        // failed but goes on with empty bytes; a fatal ASSERT cannot stand in a function that
        // returns a value.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.arrived; }, 5000)) << channel;
        return answer.bytes;
    }

    // What the library forwarded as a call on the clipboard channel, and the host's reply.
    std::optional<codec::MethodReply> setHtml(const codec::Bytes& call) {
        return codec::decodeReply(ask("test/clipboard", call));
    }

    // Every call that reached the library on the menu channel since the last question.
    codec::Value menuCalls() { return *codec::decodeValue(ask("test/menu_calls", {})); }

    // Also checks that the bar holds a single menu, titled "File".
    QMenu* fileMenu() {
        auto* bar = window_->findChild<QMenuBar*>();
        EXPECT_NE(bar, nullptr);
        const QList<QAction*> menus = bar->actions();
        EXPECT_EQ(menus.size(), 1);
        EXPECT_EQ(menus.front()->text(), QStringLiteral("File"));
        return menus.front()->menu();
    }

    // Comes from the engine whose controller window_ holds, so it is for use only while window_
    // lives.
    EmbedMessengerRef messenger_ = nullptr;
    // Optional because the controller it takes is made in the constructor's body.
    std::optional<MainWindow> window_;
};

// Each inner pair starts with a string, so the braces build a map, not a list. The strings may
// hold malformed UTF-8, which the refusal cases rely on.
codec::Value twoStrings(const std::string& plain, const std::string& html) {
    return codec::Value{{"plain", plain}, {"html", html}};
}

// The formats are checked by themselves because text() and html() are also empty for a missing
// format, which would pass unnoticed where an empty string is expected. The ASSERT leaves only
// this helper, not the calling test.
void expectClipboard(const QString& plain, const QString& html) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat(QStringLiteral("text/plain")));
    EXPECT_TRUE(data->hasFormat(QStringLiteral("text/html")));
    EXPECT_EQ(data->text(), plain);
    EXPECT_EQ(data->html(), html);
}

} // namespace

TEST_F(HostWindowTest, SetHtmlPutsBothFormsOnTheClipboardAndSucceedsWithNull) {
    struct Case {
        std::string plain;
        std::string html;
        // Written out by hand instead of converted from plain, so a conversion that dropped the
        // leading mark \xEF\xBB\xBF would show up.
        QString plainText;
    };
    const Case cases[] = {
        {"a <b>\nzwei \xC3\xBC \xF0\x9F\x98\x80", "<p>a &lt;b&gt;</p>\n",
         QStringLiteral("a <b>\nzwei \u00FC \U0001F600")},
        {"", "<p></p>", QString()},
        // A byte order mark at the start is text like any other.
        {"\xEF\xBB\xBFkept", "", QStringLiteral("\uFEFFkept")},
    };
    for (const Case& c : cases) {
        const auto reply = setHtml(codec::encodeCall({"setHtml", twoStrings(c.plain, c.html)}));
        ASSERT_TRUE(reply) << c.plain;
        EXPECT_EQ(reply->kind, codec::ReplyKind::success) << c.plain;
        EXPECT_TRUE(reply->result.is_null());
        expectClipboard(c.plainText, QString::fromStdString(c.html));
    }
}

TEST_F(HostWindowTest, SetHtmlRefusalsFollowTheReplyTableAndLeaveTheClipboardAlone) {
    struct Case {
        const char* name;
        // The whole encoded message, so that a row can also carry bytes that are no call at all.
        codec::Bytes message;
        codec::ReplyKind kind;
        std::string code;
    };
    // This code answers arguments of the wrong shape; the next one answers two strings of which
    // one is not valid UTF-8.
    const std::string invalid = "invalid_arguments";
    const std::string failed = "clipboard_failed";
    const auto call = [](const char* method, codec::Value arguments) {
        return codec::encodeCall({method, std::move(arguments)});
    };
    // The malformed strings each break UTF-8 differently: \xC3 opens a two-byte sequence that
    // never ends, \xC0\xAF spells U+002F in two bytes where one is enough, \xED\xA0\x80 works out
    // to the surrogate U+D800, and \xFF occurs in no sequence.
    const Case cases[] = {
        {"arguments absent", call("setHtml", nullptr), codec::ReplyKind::error, invalid},
        {"a list", call("setHtml", codec::Value::array({"a", "b"})), codec::ReplyKind::error,
         invalid},
        {"plain only", call("setHtml", codec::Value{{"plain", "a"}}), codec::ReplyKind::error,
         invalid},
        {"html a number", call("setHtml", codec::Value{{"plain", "a"}, {"html", 1}}),
         codec::ReplyKind::error, invalid},
        {"html bytes",
         call("setHtml", codec::Value{{"plain", "a"}, {"html", codec::Value::binary({'<', 'p'})}}),
         codec::ReplyKind::error, invalid},
        {"plain null", call("setHtml", codec::Value{{"plain", nullptr}, {"html", "x"}}),
         codec::ReplyKind::error, invalid},
        {"method in other case", call("SetHtml", twoStrings("a", "b")),
         codec::ReplyKind::notImplemented, ""},
        {"method with a suffix", call("setHtml2", twoStrings("a", "b")),
         codec::ReplyKind::notImplemented, ""},
        {"envelope that does not decode", {0xFF, 0x00}, codec::ReplyKind::notImplemented, ""},
        {"cut-off UTF-8 in plain", call("setHtml", twoStrings("a\xC3", "b")),
         codec::ReplyKind::error, failed},
        {"overlong UTF-8 in plain", call("setHtml", twoStrings("\xC0\xAF", "b")),
         codec::ReplyKind::error, failed},
        {"encoded surrogate in plain", call("setHtml", twoStrings("\xED\xA0\x80", "b")),
         codec::ReplyKind::error, failed},
        {"invalid UTF-8 in html", call("setHtml", twoStrings("a", "<p>\xFF</p>")),
         codec::ReplyKind::error, failed},
    };
    for (const Case& c : cases) {
        // Set again for each row, so a row that did write cannot affect the next. It leaves plain
        // text only, which lets the hasHtml check below catch a half-done write.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        const auto reply = setHtml(c.message);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->kind, c.kind) << c.name;
        EXPECT_EQ(reply->code, c.code) << c.name;
        if (c.kind == codec::ReplyKind::error) {
            const char* message =
                c.code == invalid ? "Missing clipboard content" : "Could not copy content";
            EXPECT_EQ(reply->message, std::optional<std::string>(message)) << c.name;
            EXPECT_TRUE(reply->details.is_null()) << c.name;
        }
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << c.name;
        EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasHtml()) << c.name;
    }
}

TEST_F(HostWindowTest, TheFileMenuHoldsTwoItemsWhoseShortcutsAreLabelsOnly) {
    const QList<QAction*> items = fileMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("New Conversation\tCtrl+N"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("Settings...\tCtrl+,"));
    // Qt shows what follows the tab in the shortcut column, but no key sequence is set, so the
    // menu does not take these keys.
    for (const QAction* item : items) {
        EXPECT_TRUE(item->shortcuts().isEmpty()) << item->text().toStdString();
    }
}

TEST_F(HostWindowTest, EachMenuPickDeliversExactlyOneCallWithNullArguments) {
    fileMenu()->actions().at(0)->trigger();
    EXPECT_EQ(menuCalls(), codec::Value::parse(R"([["newConversation", null]])"));
    // The first question emptied the record, so only this pick may appear in the next answer.
    fileMenu()->actions().at(1)->trigger();
    EXPECT_EQ(menuCalls(), codec::Value::parse(R"([["settings", null]])"));
}

TEST_F(HostWindowTest, ShortcutKeysInTheWindowSendNothingOnTheMenuChannel) {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&*window_));
    // These are the two combinations the menu labels name; a real shortcut on either item would
    // trigger it and show up in the answer.
    QTest::keyClick(&*window_, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(&*window_, Qt::Key_Comma, Qt::ControlModifier);
    // The question travels behind anything the keys could have sent.
    EXPECT_EQ(menuCalls(), codec::Value::array());
}
