/*
 * Checks how files shared to the app reach the chat composer over a message channel. The page asks
 * the native side for an item with "peek", imports its files into a draft and confirms with "ack",
 * after which the native side may forget the item. A check starts with the page, on a "changed"
 * call, on a poll or on a return to the foreground. The tests queue an item, trigger one such
 * check, wait for its end and compare files, draft, alerts and acknowledgements.
 */
#include "chat/ChatAttachmentActions.h"

#include "chat/IncomingShare.h"
#include "core/Json.h"
#include "support/ChatAttachmentFixture.h"
#include "support/CodecBytes.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <QCoreApplication>

#include <algorithm>
#include <deque>

namespace {

namespace codec = embed::codec;

using testsupport::u;

// The phone's side of the share channel: keeps each item until it is acknowledged, answers
// "peek" with the first one, and records the methods called.
class NativeShares final {
public:
    void install(FakeMessenger& messenger) {
        messenger.hostHandlers[IncomingShare::channelName] = [this](const QByteArray& message,
                                                                    BinaryMessenger::Reply answer) {
            const auto call = codec::decodeCall(testsupport::asCodecBytes(message));
            ASSERT_TRUE(call.has_value());
            // Recorded before the answer goes out, so count("peek") rises even when nothing is
            // waiting.
            calls.push_back(call->method);
            // A null result tells the caller that no item waits.
            Json result = nullptr;
            if (call->method == "peek" && !items.empty()) {
                // The item stays in the queue, so an unconfirmed one is offered again at the next
                // "peek".
                result = items.front();
            } else if (call->method == "ack") {
                acknowledged.push_back(call->arguments.at("id").get<std::string>());
                if (dropOnAck) {
                    // Removes by id and not from the front, as the acknowledgement names its item.
                    std::erase_if(items, [&](const Json& item) {
                        return item.at("id") == call->arguments.at("id");
                    });
                }
            }
            answer(testsupport::asMessage(codec::encodeSuccess(result)));
        };
    }
    int count(const std::string& method) const {
        return int(std::count(calls.begin(), calls.end(), method));
    }

    std::deque<Json> items;
    std::vector<std::string> calls;
    // Keeps the order and the repeats: an item confirmed twice appears twice.
    std::vector<std::string> acknowledged;
    // Off: the native side misses every acknowledgement and offers the item again.
    bool dropOnAck = true;
};

// Runs as Android, since the desktop does not look for shares, as the last test shows.
class ChatShareTest : public ChatAttachmentFixture {
public:
    ChatShareTest()
        : ChatAttachmentFixture(PlatformKind::android) {}

    // In place before a test calls start(), which makes a first check of its own.
    void SetUp() override { native.install(messenger); }

    // An item of the named files, written as sources; a name starting with '-' is missing.
    Json shareOf(const std::string& id, const QStringList& names,
                 std::optional<std::string> error = std::nullopt) {
        Json files = Json::array();
        for (const QString& name : names) {
            // For a name with '-' only the path is built and no file is written, so importing it
            // fails.
            const QString path =
                name.startsWith(QLatin1Char('-')) ? sources.filePath(name) : source(name);
            files.push_back({{"path", json::toStd(path)}, {"name", json::toStd(name)}});
        }
        // Without an error the field is sent as null rather than left out.
        return {{"id", id}, {"files", files}, {"error", error ? Json(*error) : Json(nullptr)}};
    }
    void nativeCall(const char* method) {
        messenger.deliver(IncomingShare::channelName,
                          testsupport::asMessage(codec::encodeCall({method, nullptr})),
                          [](const QByteArray&) {});
    }
    // Runs the trigger and waits until the share check it started has ended.
    void checkAfter(const std::function<void()>& trigger) {
        // Waiting on importingShare alone could succeed before the check has begun. A higher
        // "peek" count proves that one has started since the trigger.
        const int before = native.count("peek");
        trigger();
        ASSERT_TRUE(
            spinUntil([&] { return native.count("peek") > before && !fields().importingShare; }));
    }
    void poll() {
        checkAfter([&] { clock.advance(ChatAttachmentActions::sharePollMs); });
    }
    void foreground() {
        // Pausing first makes the next step a real return to the foreground.
        lifecycle.set(AppLifecycleState::paused);
        checkAfter([&] { lifecycle.set(AppLifecycleState::resumed); });
    }
    void startEmpty() {
        start();
        // The page checks once as it starts. Waiting for that one gives the tests a known count of
        // 1 to go on from.
        ASSERT_TRUE(
            spinUntil([&] { return native.count("peek") == 1 && !fields().importingShare; }));
    }

    NativeShares native;
};

} // namespace

TEST_F(ChatShareTest, AShareOntoAnEmptyComposerOpensANewChatWithItsFilesUnasked) {
    startEmpty();
    const qint64 project = await(store().saveProject(u("P"), QString(), QString()));
    // Sets a project filter and voice mode, so that the test can see the share reset both.
    state->update(ChatChange::lists, [&](ChatHomeFields& f) {
        f.projectFilter = ProjectSelection{project, false};
        f.voiceMode = true;
    });
    native.items.push_back(shareOf("s1", {u("a.txt"), u("b b.txt")}));
    checkAfter([&] { nativeCall("changed"); });

    // The composer was empty, so there is nothing to replace and no question to ask.
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_EQ(names(), (QStringList{u("a.txt"), u("b b.txt")}));
    EXPECT_EQ(fields().projectFilter, ProjectSelection::allChats());
    EXPECT_FALSE(fields().currentTopic);
    EXPECT_FALSE(fields().draftProjectId);
    EXPECT_EQ(fields().draftProviderId, fields().providers.front().id);
    EXPECT_TRUE(fields().composerText.isEmpty());
    EXPECT_FALSE(fields().voiceMode);
    EXPECT_TRUE(fields().draftReady);
    EXPECT_FALSE(fields().attaching);
    // The draft is stored as well as shown, with the files and without text.
    const ChatDraft draft = storedDraft(u("chat_draft:new:0"));
    EXPECT_EQ(draft.attachments, fields().attachments);
    EXPECT_TRUE(draft.text.isEmpty());
    EXPECT_EQ(native.acknowledged, std::vector<std::string>{"s1"});
    EXPECT_EQ(host.drawerCloses, 1);
    EXPECT_EQ(host.focusMoves.back(), ChatFocusTarget::composer);
    EXPECT_TRUE(host.snackBars.empty());
}

TEST_F(ChatShareTest, ADeclinedShareWaitsForTheNextForegroundAndOpeningReplacesTheDraft) {
    startEmpty();
    const ChatAttachment old = files.write(u("old.txt"), u("text/plain"), "old", "txt");
    // The draft is written to the store only. The page must find it there to know that a share
    // would replace something.
    setSetting(u("chat_draft:new:0"), ChatDraft{u("old words"), {old}}.encode());
    native.items.push_back(shareOf("s1", {u("a.txt")}));
    // Answers pick an action by its index: 0 is later, 1 opens the share and replaces the draft.
    host.alertAnswers = {0};
    checkAfter([&] { nativeCall("changed"); });
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].title, HostText::key(u("i18n.share_received")));
    EXPECT_EQ(host.alerts[0].text, HostText::key(u("i18n.share_replace_draft")));
    ASSERT_EQ(host.alerts[0].actions.size(), 2u);
    EXPECT_EQ(host.alerts[0].actions[0].label, HostText::key(u("i18n.share_later")));
    EXPECT_TRUE(host.alerts[0].actions[1].destructive);
    EXPECT_TRUE(native.acknowledged.empty());
    EXPECT_EQ(storedFiles().size(), 1) << "only the old draft's file";

    // Both triggers do send a "peek", as checkAfter() waits for it, but the declined item is
    // passed over.
    poll();
    checkAfter([&] { nativeCall("changed"); });
    EXPECT_EQ(host.alerts.size(), 1u) << "not offered again before the next foreground";

    host.alertAnswers = {1};
    // The return to the foreground lifts the refusal, and the same item is offered a second time.
    foreground();
    ASSERT_EQ(host.alerts.size(), 2u);
    EXPECT_EQ(names(), QStringList{u("a.txt")});
    EXPECT_TRUE(storedDraft(u("chat_draft:new:0")).text.isEmpty());
    EXPECT_FALSE(stored(old)) << "the replaced draft's files go with it";
    EXPECT_EQ(native.acknowledged, std::vector<std::string>{"s1"});
}

TEST_F(ChatShareTest, AnItemImportedBeforeIsAcknowledgedAgainWithoutASecondImport) {
    startEmpty();
    // The native side now keeps offering s1 although it has been confirmed.
    native.dropOnAck = false;
    native.items.push_back(shareOf("s1", {u("a.txt")}));
    checkAfter([&] { nativeCall("changed"); });
    ASSERT_EQ(native.acknowledged.size(), 1u);
    const QStringList stored = storedFiles();
    ASSERT_EQ(stored.size(), 1);

    poll();
    EXPECT_EQ(native.acknowledged.size(), 1u) << "seen since the foreground: not looked at";
    // The item is looked at again and recognized by its id: it is confirmed a second time, while
    // files and attachments stay as they were.
    foreground();
    EXPECT_EQ(native.acknowledged, (std::vector<std::string>{"s1", "s1"}));
    EXPECT_EQ(storedFiles(), stored);
    EXPECT_EQ(fields().attachments.size(), 1);
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(ChatShareTest, AFailedImportAsksWhetherToDropTheItem) {
    const struct {
        const char* name;
        std::optional<std::string> error;
        int answer;
        HostText text;
        bool acknowledged;
    } cases[] = {
        {"kept for later", std::nullopt, 0, HostText::key(u("i18n.attachment_unavailable")), false},
        {"deleted", std::nullopt, 1, HostText::key(u("i18n.attachment_unavailable")), true},
        {"the native side's own text", "Share too big", 1, HostText::key(u("Share too big")), true},
    };
    startEmpty();
    for (const auto& c : cases) {
        native.items.clear();
        native.acknowledged.clear();
        host.alerts.clear();
        // The case's name serves as the id, so each pass brings a new item. One good file and one
        // missing file fail together, and no copy of the good one may remain.
        native.items.push_back(shareOf(c.name, {u("ok.txt"), u("-missing.txt")}, c.error));
        host.alertAnswers = {c.answer};
        foreground();
        ASSERT_EQ(host.alerts.size(), 1u) << c.name;
        EXPECT_EQ(host.alerts[0].title, HostText::key(u("i18n.share_import_failed"))) << c.name;
        EXPECT_EQ(host.alerts[0].text, c.text) << c.name;
        EXPECT_EQ(host.alerts[0].actions[1].label, HostText::key(u("i18n.delete"))) << c.name;
        EXPECT_EQ(native.acknowledged.size(), c.acknowledged ? 1u : 0u) << c.name;
        EXPECT_TRUE(storedFiles().isEmpty()) << c.name;
        EXPECT_TRUE(fields().attachments.isEmpty()) << c.name;
        EXPECT_FALSE(fields().attaching) << c.name;
    }
}

TEST_F(ChatShareTest, WithoutANativeHandlerNothingShowsAndChecksWaitForTheForeground) {
    messenger.hostHandlers.erase(IncomingShare::channelName);
    start();
    // NativeShares records nothing here because its handler is gone, so the messages sent on the
    // channel are counted instead.
    auto peeks = [&] {
        return std::count_if(messenger.sent.begin(), messenger.sent.end(),
                             [](const FakeMessenger::Sent& sent) {
                                 return sent.channel == IncomingShare::channelName;
                             });
    };
    ASSERT_TRUE(spinUntil([&] { return peeks() == 1 && !fields().importingShare; }));
    // With the first call unanswered by a handler, three poll periods bring no further attempt.
    for (int i = 0; i < 3; ++i) {
        clock.advance(ChatAttachmentActions::sharePollMs);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(peeks(), 1);
    lifecycle.set(AppLifecycleState::paused);
    lifecycle.set(AppLifecycleState::resumed);
    // The return to the foreground allows one more attempt, which ends as quietly as the first.
    ASSERT_TRUE(spinUntil([&] { return peeks() == 2 && !fields().importingShare; }));
    EXPECT_TRUE(host.snackBars.empty());
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(ChatShareTest, AShareDuringAReplyIsTakenByThePollAfterTheReply) {
    startEmpty();
    state->update(ChatChange::turn, [](ChatHomeFields& f) {
        f.sending = true;
        f.replying = true;
    });
    native.items.push_back(shareOf("s1", {u("a.txt")}));
    nativeCall("changed");
    clock.advance(ChatAttachmentActions::sharePollMs);
    // Gives a check that had been queued the chance to run, so that the count below would show it.
    QCoreApplication::processEvents();
    // The 1 is the check made at the start; neither "changed" nor the poll added to it.
    EXPECT_EQ(native.count("peek"), 1) << "no check while the reply runs";
    state->update(ChatChange::turn, [](ChatHomeFields& f) {
        f.sending = false;
        f.replying = false;
    });
    // No new "changed" call comes after the reply; the poll alone has to find the waiting item.
    poll();
    EXPECT_EQ(native.acknowledged, std::vector<std::string>{"s1"});
    EXPECT_EQ(names(), QStringList{u("a.txt")});
}

TEST_F(ChatShareTest, WhenTheDraftCannotBeSavedTheItemStaysAndItsFilesGo) {
    startEmpty();
    type(u("typed"));
    // Drafts are kept in the settings table, so refusing inserts there makes saving the share's
    // draft fail after its files have been read.
    auto refuse = [](SqliteConnection& c) {
        c.exec("CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN "
               "SELECT RAISE(ABORT, 'refused'); END");
    };
    temp.query(refuse);
    native.items.push_back(shareOf("s1", {u("a.txt")}));
    // Agrees to replace the typed text, so that the import goes on as far as saving.
    host.alertAnswers = {1};
    checkAfter([&] { nativeCall("changed"); });
    // Without a saved draft the item must not be confirmed, or the share would be lost. Its copied
    // files are removed and the typed text stays.
    EXPECT_TRUE(native.acknowledged.empty());
    EXPECT_TRUE(storedFiles().isEmpty());
    EXPECT_TRUE(fields().attachments.isEmpty());
    EXPECT_EQ(fields().composerText, u("typed"));
    EXPECT_FALSE(fields().attaching);
}

TEST_F(ChatShareTest, TheNativeFailureIsToldAndReleaseEndsThePollAndTheHandler) {
    startEmpty();
    nativeCall("failed");
    ASSERT_TRUE(spinUntil([&] { return !host.snackBars.empty(); }));
    EXPECT_EQ(notices(), QStringList{u("i18n.share_import_failed")});
    EXPECT_TRUE(messenger.appHandlers.count(IncomingShare::channelName));
    // Takes the app's handler off the channel and ends the poll.
    state->release();
    EXPECT_FALSE(messenger.appHandlers.count(IncomingShare::channelName));
    native.items.push_back(shareOf("s1", {u("a.txt")}));
    clock.advance(3 * ChatAttachmentActions::sharePollMs);
    lifecycle.set(AppLifecycleState::resumed);
    QCoreApplication::processEvents();
    // Three poll periods and a resume later, the check from the start is still the only one,
    // although an item waits.
    EXPECT_EQ(native.count("peek"), 1);
}

namespace {
class DesktopShareTest : public ChatShareTest {
public:
    // Runs after the base constructor has chosen Android, and before the test calls start().
    DesktopShareTest() { platform::setCurrent(PlatformKind::linuxDesktop); }
};
} // namespace

TEST_F(DesktopShareTest, TheDesktopNeverLooksForShares) {
    native.items.push_back(shareOf("s1", {u("a.txt")}));
    start();
    EXPECT_FALSE(messenger.appHandlers.count(IncomingShare::channelName));
    clock.advance(5 * ChatAttachmentActions::sharePollMs);
    lifecycle.set(AppLifecycleState::paused);
    lifecycle.set(AppLifecycleState::resumed);
    // Even a direct request does nothing on the desktop: the native side receives no call at all.
    await(state->receiveShare());
    QCoreApplication::processEvents();
    EXPECT_TRUE(native.calls.empty());
    EXPECT_TRUE(fields().attachments.isEmpty());
}
