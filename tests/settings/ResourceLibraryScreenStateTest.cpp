/*
 * Tests the state behind the library of stored chat files. Files and messages go into temporary
 * stores, load() groups them by day, and actions() asks the host for a choice and carries it out.
 * The fake host and file manager take their answers in advance and record what was shown, opened
 * or closed, which is what the tests compare. The last two tests destroy the state while an action
 * is pending and expect the action to end without failing.
 */
#include "settings/ResourceLibraryScreenState.h"

#include "core/AttachmentStore.h"
#include "core/PageRequests.h"

#include "support/Async.h"
#include "support/AttachmentFiles.h"
#include "support/FakeFileManager.h"
#include "support/FakePageHost.h"
#include "support/HeldWorkers.h"
#include "support/Pending.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::Pending;

using testsupport::ended;

class ResourceLibraryState : public testing::Test {
protected:
    ResourceLibraryState() { remake(); }

    // Builds a fresh state on the same stores and host. Tests use it to read again, since a state
    // loads only once, or to replace a state they have destroyed.
    void remake() {
        state = std::make_unique<ResourceLibraryScreenState>(
            ResourceLibraryParts{*temp.store, attachments, fileManager, tempBase.path()}, host);
    }
    // Inserts the row directly, so a test can choose the creation time and can store attachment
    // text that does not decode, as the damaged library test does.
    qint64 addMessage(qint64 topic, qint64 createdAt, std::optional<QString> files) {
        auto job = [=](SqliteConnection& c) {
            c.execute("INSERT INTO messages (topic_id, role, content, created_at, attachments) "
                      "VALUES (?, 'user', 'hi', ?, ?)",
                      topic, createdAt, files);
            return c.lastInsertRowId();
        };
        return temp.query(job);
    }
    // Writes a text file, attaches it to a message in a new topic and returns the matching library
    // record. Title, message id and the time 5000 repeat what was stored, so actions() can be
    // tested without load().
    StoredChatFile storedText(const QString& name) {
        const ChatAttachment attachment =
            files.write(name, QStringLiteral("text/plain"), "text", "txt");
        const qint64 topic = temp.addTopic(QStringLiteral("Chat"));
        const qint64 message = addMessage(topic, 5000, ChatAttachment::encode({attachment}));
        return StoredChatFile{attachment, topic, QStringLiteral("Chat"), message, 5000};
    }
    // Gives nullopt when nothing was shown, so a missing message fails the comparison; calling
    // back() on the empty list would be undefined.
    std::optional<QString> lastSnackBar() const {
        if (host->snackBars.empty()) {
            return std::nullopt;
        }
        return host->snackBars.back().text;
    }
    // Runs one action to its end. Tests that need to look at a pending action call
    // state->actions() themselves.
    void act(const StoredChatFile& file, std::optional<QRect> anchor = std::nullopt) {
        await(state->actions(file, anchor));
    }

    // Declared first, so the platform is set before the other members are built and stays set
    // until they are gone.
    PlatformGuard desktop{PlatformKind::linuxDesktop};
    TempChatStore temp;
    AttachmentFiles files;
    AttachmentStore attachments{files.folder()};
    FakeFileManager fileManager;
    QTemporaryDir tempBase;
    QTemporaryDir destination;
    // The fixture keeps its own share, so the recorded calls can still be read after the state is
    // destroyed.
    std::shared_ptr<FakePageHost> host = std::make_shared<FakePageHost>();
    std::unique_ptr<ResourceLibraryScreenState> state;
};

TEST_F(ResourceLibraryState, LoadingGroupsTheStoredFilesByDayOnce) {
    const qint64 topic = temp.addTopic(QStringLiteral("Trip"));
    const qint64 day = 86'400'000;
    const ChatAttachment a = files.write("a.txt", "text/plain", "a", "txt");
    const ChatAttachment b = files.write("b.png", "image/png", "b", "png");
    const ChatAttachment c = files.write("c.pdf", "application/pdf", "c", "pdf");
    // This is 100 * 86,400,000 + 3,600,000 = 8,643,600,000 ms. Both files of the message must
    // share one group, while the other message, ten days earlier, falls on another day in any time
    // zone.
    addMessage(topic, 100 * day + 3'600'000, ChatAttachment::encode({a, b}));
    addMessage(topic, 90 * day + 3'600'000, ChatAttachment::encode({c}));
    QSignalSpy changed(state.get(), &ResourceLibraryScreenState::changed);
    // No value means not loaded yet, which is different from loaded and empty.
    EXPECT_FALSE(state->days().has_value());
    await(state->load());
    ASSERT_TRUE(state->days().has_value());
    EXPECT_FALSE(state->failed());
    ASSERT_EQ(state->days()->size(), 2);
    ASSERT_EQ(state->days()->at(0).files.size(), 2);
    // The later day comes first, and within it the files keep their order in the message.
    EXPECT_EQ(state->days()->at(0).files[0].attachment, a);
    EXPECT_EQ(state->days()->at(0).files[1].attachment, b);
    EXPECT_EQ(state->days()->at(1).files[0].attachment, c);
    EXPECT_EQ(changed.count(), 1);
    // There is no reload.
    await(state->load());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ResourceLibraryState, AnEmptyLibraryHasNoDaysAndADamagedOneFails) {
    await(state->load());
    ASSERT_TRUE(state->days().has_value());
    EXPECT_TRUE(state->days()->isEmpty());
    EXPECT_FALSE(state->failed());

    // Valid JSON, but the name is a number, so the entry cannot be read as an attachment. This one
    // row makes the whole load fail, and days() stays without a value.
    addMessage(temp.addTopic(QStringLiteral("t")), 1, QStringLiteral("[{\"name\": 1}]"));
    remake();
    await(state->load());
    EXPECT_FALSE(state->days().has_value());
    EXPECT_TRUE(state->failed());
}

TEST_F(ResourceLibraryState, LocatingClosesThePageWithTheFileAndBackClosesItWithNothing) {
    const StoredChatFile file = storedText(QStringLiteral("notes.txt"));
    const QRect anchor(0, 300, 600, 64);
    host->libraryMenuAnswers = {LibraryMenuChoice::locate};
    act(file, anchor);
    ASSERT_EQ(host->libraryMenus.size(), 1u);
    EXPECT_EQ(host->libraryMenus[0].title, QStringLiteral("notes.txt"));
    EXPECT_EQ(host->libraryMenus[0].anchor, std::optional<QRect>(anchor));
    ASSERT_EQ(host->closedWith.size(), 1u);
    // The pointer form of any_cast gives null for another type, so a wrong kind of result is
    // caught before it is dereferenced.
    const auto* located = std::any_cast<StoredChatFile>(&host->closedWith[0]);
    ASSERT_NE(located, nullptr);
    EXPECT_EQ(*located, file);

    state->back();
    ASSERT_EQ(host->closedWith.size(), 2u);
    EXPECT_FALSE(host->closedWith[1].has_value());
}

TEST_F(ResourceLibraryState, ADismissedMenuDoesNothing) {
    // No menu answer is scripted, so the menu ends without a choice.
    act(storedText(QStringLiteral("notes.txt")));
    EXPECT_TRUE(host->closedWith.empty());
    EXPECT_TRUE(host->snackBars.empty());
    EXPECT_TRUE(fileManager.shown.isEmpty());
}

TEST_F(ResourceLibraryState, OnlyAnImageRowOpensThePreview) {
    StoredChatFile image = storedText(QStringLiteral("photo.png"));
    // Only the record says image. The bytes on disk are still plain text, so opening the preview
    // does not depend on the content.
    image.attachment.mimeType = QStringLiteral("image/png");
    state->open(storedText(QStringLiteral("notes.txt")));
    EXPECT_EQ(host->openedCount<AttachmentPreviewRequest>(), 0);
    state->open(image);
    ASSERT_EQ(host->openedCount<AttachmentPreviewRequest>(), 1);
    EXPECT_EQ(host->lastOpened<AttachmentPreviewRequest>()->attachment, image.attachment);
}

TEST_F(ResourceLibraryState, PhonesOfferLocateAndShareInAnActionList) {
    // Takes the place of the fixture's desktop platform for this test.
    const PlatformGuard phone(PlatformKind::iOS);
    // With a share sheet present the file is handed to the sheet; without one, sharing goes
    // through the save dialog, as in ShowingAndSavingSucceedQuietly.
    host->share.present = true;
    const StoredChatFile file = storedText(QStringLiteral("notes.txt"));
    // Answers for three lists in turn: 1 picks share, nullopt dismisses the list and 0 picks
    // locate. The numbers index list.entries, which does not contain the cancel button.
    host->actionListAnswers = {1, std::nullopt, 0};
    act(file, QRect(1, 2, 3, 4));
    ASSERT_EQ(host->actionLists.size(), 1u);
    const HostActionList& list = host->actionLists[0];
    EXPECT_EQ(list.title, HostText::plain(QStringLiteral("notes.txt")));
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].label, HostText::key(QStringLiteral("i18n.library_locate")));
    EXPECT_EQ(list.entries[1].label, HostText::key(QStringLiteral("i18n.share")));
    EXPECT_EQ(list.cancel, HostText::key(QStringLiteral("i18n.cancel")));
    ASSERT_EQ(host->share.shared.size(), 1u);
    EXPECT_EQ(host->share.shared[0].anchor, std::optional<QRect>(QRect(1, 2, 3, 4)));
    EXPECT_TRUE(host->libraryMenus.empty());

    act(file);
    EXPECT_TRUE(host->closedWith.empty());
    act(file);
    EXPECT_EQ(host->closedWith.size(), 1u);
}

TEST_F(ResourceLibraryState, FailedActionsShowTheirTextInTheSnackBar) {
    const StoredChatFile present = storedText(QStringLiteral("notes.txt"));
    StoredChatFile removed = storedText(QStringLiteral("gone.txt"));
    // Gone from the disk only; the record and the stored message still name the file.
    ASSERT_TRUE(QFile::remove(attachments.file(removed.attachment)));
    StoredChatFile foreign = present;
    // A name that leads out of the attachment folder gets the same text as a missing file.
    foreign.attachment.fileName = QStringLiteral("../x.txt");
    const struct {
        const char* name;
        StoredChatFile file;
        LibraryMenuChoice choice;
        bool managerStarts;
        bool sheetFails;
        const char* snackBar;
    } cases[] = {
        {"show a removed file", removed, LibraryMenuChoice::path, true, false,
         "i18n.attachment_unavailable"},
        {"show a foreign name", foreign, LibraryMenuChoice::path, true, false,
         "i18n.attachment_unavailable"},
        {"no file manager", present, LibraryMenuChoice::path, false, false,
         "i18n.library_path_failed"},
        {"share a removed file", removed, LibraryMenuChoice::share, true, false,
         "i18n.attachment_unavailable"},
        {"share a foreign name", foreign, LibraryMenuChoice::share, true, false,
         "i18n.attachment_unavailable"},
        {"the sheet fails", present, LibraryMenuChoice::share, true, true,
         "i18n.library_share_failed"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the size check below counts the messages of one action only.
        host->snackBars.clear();
        // One flag drives both fields: a share sheet is present only in the case where it has to
        // fail.
        host->share.present = c.sheetFails;
        host->share.fails = c.sheetFails;
        fileManager.starts = c.managerStarts;
        host->libraryMenuAnswers = {c.choice};
        act(c.file);
        EXPECT_EQ(lastSnackBar(), std::optional<QString>(QLatin1String(c.snackBar))) << c.name;
        EXPECT_EQ(host->snackBars.size(), 1u) << c.name;
    }
}

TEST_F(ResourceLibraryState, ShowingAndSavingSucceedQuietly) {
    const StoredChatFile file = storedText(QStringLiteral("notes.txt"));
    // Taken in order: the first act() goes to the file manager, the second to the save dialog,
    // which answers with target.
    host->libraryMenuAnswers = {LibraryMenuChoice::path, LibraryMenuChoice::share};
    const QString target = destination.filePath(QStringLiteral("saved.txt"));
    host->dialogs.savePaths = {target};
    act(file);
    act(file);
    EXPECT_EQ(fileManager.shown.size(), 1);
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_TRUE(host->snackBars.empty());
}

TEST_F(ResourceLibraryState, AChoiceMadeAfterThePageClosedDoesNothing) {
    const StoredChatFile file = storedText(QStringLiteral("notes.txt"));
    for (const LibraryMenuChoice choice :
         {LibraryMenuChoice::locate, LibraryMenuChoice::share, LibraryMenuChoice::path}) {
        remake();
        host->holdAnswers = true;
        // With answers held, the action stops at the menu and stays suspended, which leaves room
        // to destroy the state underneath it.
        Pending<bool> acting(ended(state->actions(file, std::nullopt)));
        ASSERT_EQ(host->heldCount(), 1);
        // The suspended action now outlives its state. Once resumed, it has to notice this before
        // it uses any member.
        state.reset();
        host->holdAnswers = false;
        // A path is ready, so a share that carried on would reach the dialog and leave a suggested
        // name for the check after the loop.
        host->dialogs.savePaths = {destination.filePath(QStringLiteral("never.txt"))};
        host->releaseHeld(choice);
        ASSERT_TRUE(acting.done());
        EXPECT_FALSE(acting.failed());
    }
    EXPECT_TRUE(host->closedWith.empty());
    EXPECT_TRUE(host->dialogs.suggestedNames.isEmpty());
    EXPECT_TRUE(fileManager.shown.isEmpty());
}

TEST_F(ResourceLibraryState, AShareRunsToItsEndAfterThePageClosedWithoutASnackBar) {
    const StoredChatFile file = storedText(QStringLiteral("notes.txt"));
    const QString saved = destination.filePath(QStringLiteral("saved.txt"));
    host->libraryMenuAnswers = {LibraryMenuChoice::share, LibraryMenuChoice::share};
    // The first path can be written. The second lies in a folder that was not created, so its copy
    // fails, and that failure must stay silent too once the page is gone.
    host->dialogs.savePaths = {saved, destination.filePath(QStringLiteral("gone/x.txt"))};
    for (int run = 0; run < 2; ++run) {
        remake();
        // The copy runs on a worker thread: the page closes while it is under way.
        HeldWorkers held;
        Pending<bool> acting(ended(state->actions(file, std::nullopt)));
        ASSERT_FALSE(acting.done());
        // Unlike in the test above, the choice was made while the page was open, so the copy is
        // completed and only the message is dropped.
        state.reset();
        held.release();
        // The end depends on a worker thread, so the test has to wait for it; in the menu test
        // above the action is done as soon as the answer is released.
        ASSERT_TRUE(spinUntil([&] { return acting.done(); }));
        EXPECT_FALSE(acting.failed());
    }
    EXPECT_TRUE(QFile::exists(saved));
    EXPECT_TRUE(host->snackBars.empty());
}

} // namespace
