/*
 * Follows attachments into and out of the chat composer: picked in a dialog or phone sheet,
 * dropped on the window, or removed again. Each test scripts the dialogs and host, calls the
 * action on a real chat state, and then compares the shown list, the saved draft, the files on
 * disk and the notices given. These must agree: an import succeeds for all files or leaves none,
 * and a file is deleted after the draft has stopped naming it. Busy states are raised directly in
 * the fields to check which actions are refused.
 */
#include "chat/ChatAttachmentActions.h"

#include "core/AttachmentStore.h"
#include "support/ChatAttachmentFixture.h"
#include "support/SpinUntil.h"
#include "support/TestImages.h"
#include "support/Utf8.h"

#include <QFile>

#include <sys/stat.h>

#include <functional>

namespace {

using testsupport::u;

// Opens with a PDF header, so the content agrees with the .pdf names it is stored under.
const QByteArray pdfBytes = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

// Fixture that starts a chat state with scripted dialogs and can count state changes, which shows
// whether several files were added in one step or one by one.
class ChatAttachmentActionsTest : public ChatAttachmentFixture {
public:
    void SetUp() override { start(); }

    // Counts the state changes of each group from now on.
    void countChanges() {
        // The connection belongs to the present state object. After a test swaps in another state,
        // the counters no longer follow, so counting has to begin on the state being tested.
        QObject::connect(state.get(), &ChatHomeState::changed, [this](ChatChanges groups) {
            composerChanges += groups.testFlag(ChatChange::composer) ? 1 : 0;
            // Counts busy changes seen while the attaching flag is up, not the lowering of the
            // flag. One import that raises it once thus gives 1.
            if (groups.testFlag(ChatChange::busy) && fields().attaching) {
                ++attachingRaised;
            }
        });
    }

    int composerChanges = 0;
    int attachingRaised = 0;
};

// A condition raised on the state or the host.
struct Busy {
    const char* name;
    // Takes the fixture as an argument, so that one list of conditions can be applied to whichever
    // state the fixture holds at that moment.
    std::function<void(ChatAttachmentActionsTest&)> raise;
};

// The conditions under which both picking and dropping are refused. Tests loop over this list, so
// a new busy flag added here is checked for all of them.
std::vector<Busy> controllerBusy() {
    // Builds a raiser from a pointer to a member, because most conditions are one boolean of the
    // fields reported under the same change group.
    auto flag = [](bool ChatHomeFields::*field) {
        return [field](ChatAttachmentActionsTest& t) {
            t.state->update(ChatChange::busy, [field](ChatHomeFields& f) { f.*field = true; });
        };
    };
    return {
        {"sending", flag(&ChatHomeFields::sending)},
        {"replying", flag(&ChatHomeFields::replying)},
        {"switching", flag(&ChatHomeFields::switching)},
        {"attaching", flag(&ChatHomeFields::attaching)},
        {"recording", flag(&ChatHomeFields::isRecording)},
        {"transcribing", flag(&ChatHomeFields::transcribing)},
        {"draft not ready",
         [](ChatAttachmentActionsTest& t) {
             // Kept apart from the others as it is a flag that must be false to block, and it is
             // reported with the composer's changes.
             t.state->update(ChatChange::composer, [](ChatHomeFields& f) { f.draftReady = false; });
         }},
    };
}

} // namespace

// Both separators count on every platform, and mixed paths are cut at the last one of either kind:
// the fourth row ends in a backslash segment followed by a slash and still gives the bare file
// name.
TEST(ChatAttachmentNames, ADisplayNameIsTheLastSegmentAfterEitherSeparator) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {R"(C:\Users\u\a b.pdf)", "a b.pdf"}, {"C:/Users/u/a b.pdf", "a b.pdf"},
        {"/home/u/a b.pdf", "a b.pdf"},       {R"(C:\Users/u\mixed/a b.pdf)", "a b.pdf"},
        {"plain.txt", "plain.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatAttachmentActions::displayName(u(c.path)), u(c.name)) << c.path;
    }
}

// ---- Picking ----

TEST_F(ChatAttachmentActionsTest, APickImportsTheChosenFileOnceAndSavesTheDraft) {
    // Voice mode is on at the start so that the test can see the import switch the composer back
    // to text.
    state->update(ChatChange::composer, [](ChatHomeFields& f) { f.voiceMode = true; });
    dialogs.picked = {source(u("a b.pdf"), pdfBytes)};
    // Counting starts after the voice mode update above, which is itself a composer change and
    // would make the expected 1 a 2.
    countChanges();
    await(state->pickAttachment());

    EXPECT_EQ(dialogs.pickCalls, 1);
    EXPECT_EQ(names(), QStringList{u("a b.pdf")});
    EXPECT_EQ(fields().attachments.front().mimeType, u("application/pdf"));
    EXPECT_FALSE(fields().voiceMode);
    EXPECT_FALSE(fields().attaching);
    EXPECT_EQ(attachingRaised, 1);
    EXPECT_EQ(composerChanges, 1) << "appended in one state change";
    // The draft in the database must already equal the shown list when the pick returns, so a
    // restart right after it would not lose the attachment.
    EXPECT_EQ(storedDraft().attachments, fields().attachments);
    EXPECT_TRUE(stored(fields().attachments.front()));
    ASSERT_FALSE(host.focusMoves.empty());
    // The first focus move clears the focus, before any dialog result is handled.
    EXPECT_EQ(host.focusMoves.front(), ChatFocusTarget::none);
    EXPECT_TRUE(host.snackBars.empty());
}

TEST_F(ChatAttachmentActionsTest, WithNineHeldAPickTellsTheLimitAndOpensNoDialog) {
    hold(AttachmentStore::selectionCountLimit);
    // A file is scripted although none may be asked for. If the dialog were opened, the call count
    // and the attachment list would both give it away.
    dialogs.picked = {source(u("x.txt"))};
    countChanges();
    await(state->pickAttachment());
    EXPECT_EQ(dialogs.pickCalls, 0);
    EXPECT_EQ(notices(), QStringList{u("i18n.attachment_count_limit")});
    EXPECT_EQ(attachingRaised, 0);
    EXPECT_EQ(fields().attachments.size(), AttachmentStore::selectionCountLimit);
}

// The rows share one state, which works because each outcome leaves no attachment, no file and no
// raised flag for the next.
TEST_F(ChatAttachmentActionsTest, ACancelledOrFailedPickChangesNothingAndSaysWhy) {
    const struct {
        const char* name;
        std::function<void(ChatAttachmentActionsTest&)> script;
        QStringList notices;
    } cases[] = {
        {"cancelled", [](ChatAttachmentActionsTest&) {}, {}},
        {"an empty file",
         [](ChatAttachmentActionsTest& t) { t.dialogs.picked = {t.source(u("empty.txt"), "")}; },
         {u("i18n.attachment_empty")}},
        {"a file gone since the dialog",
         [](ChatAttachmentActionsTest& t) {
             // A path in the source folder at which no file was created, as if it had vanished
             // between the choice and the import.
             t.dialogs.picked = {t.sources.filePath(u("gone.txt"))};
         },
         {u("i18n.attachment_unavailable")}},
    };
    for (const auto& c : cases) {
        // Notices accumulate on the host, so they are cleared for each row to compare with that
        // row's list alone.
        host.snackBars.clear();
        c.script(*this);
        await(state->pickAttachment());
        EXPECT_EQ(notices(), c.notices) << c.name;
        EXPECT_TRUE(fields().attachments.isEmpty()) << c.name;
        EXPECT_TRUE(storedFiles().isEmpty()) << c.name;
        EXPECT_FALSE(fields().attaching) << c.name;
    }
}

TEST_F(ChatAttachmentActionsTest, APickWithoutAFileDialogTellsThePickFailed) {
    // The replacement state is built from the plain dependencies, which bring no file dialog. The
    // old state is released before the new one takes over the shared database.
    ChatHomeDeps built = deps();
    state->release();
    state = ChatHomeState::create(std::move(built));
    made.push_back(state);
    await(state->load());
    await(state->pickAttachment());
    EXPECT_EQ(notices(), QStringList{u("i18n.attachment_pick_failed")});
    // The failure path must lower the flag too; left up, it would refuse every later pick and
    // drop.
    EXPECT_FALSE(fields().attaching);
}

TEST_F(ChatAttachmentActionsTest, PicksAndDropsWhileBusyAreRefusedSilently) {
    const QString path = source(u("a.txt"));
    for (const Busy& busy : controllerBusy()) {
        // Raised on a loaded, idle state, so the refusal is due to this one condition.
        busy.raise(*this);
        dialogs.picked = {path};
        await(state->pickAttachment());
        await(state->dropAttachments({item(path)}));
        // The counter is not reset between passes, so 0 here means that no condition so far has
        // let the dialog open.
        EXPECT_EQ(dialogs.pickCalls, 0) << busy.name;
        EXPECT_TRUE(host.snackBars.empty()) << busy.name;
        EXPECT_TRUE(storedFiles().isEmpty()) << busy.name;
        EXPECT_TRUE(fields().attachments.isEmpty()) << busy.name;
        // A new state replaces the busy one, which saves undoing each condition in its own way.
        makeAttachingState();
        await(state->load());
    }
}

TEST_F(ChatAttachmentActionsTest, OnPhonesTheSheetOffersCameraImagesAndFiles) {
    const QString png = source(u("p.png"), testimages::encode(testimages::photo(8, 8, 0), "PNG"));
    const QString text = source(u("t.txt"));
    const struct {
        const char* name;
        // Index into the three entries of the sheet: 0 is the camera, 1 the images, 2 the files.
        // Empty means the sheet was dismissed.
        std::optional<int> choice;
        std::optional<QString> camera, image, file;
        qsizetype added;
        QStringList notices;
    } cases[] = {
        {"cancelled", std::nullopt, {}, {}, {}, 0, {}},
        {"a photo", 0, png, {}, {}, 1, {}},
        {"no photo taken", 0, std::nullopt, {}, {}, 0, {}},
        {"an image", 1, {}, png, {}, 1, {}},
        {"images take images only", 1, {}, text, {}, 0, {u("i18n.attachment_unsupported_type")}},
        {"a file", 2, {}, {}, text, 1, {}},
    };
    PlatformGuard phone(PlatformKind::android);
    for (const auto& c : cases) {
        makeAttachingState();
        await(state->load());
        // Two attachments are held beforehand, so the size check also shows that a failed or
        // cancelled choice leaves the earlier ones in place: 2 + 0 stays 2, and 2 + 1 gives 3.
        hold(2);
        host.snackBars.clear();
        host.actionLists.clear();
        host.actionListAnswers = {c.choice};
        camera.answer = c.camera;
        images.answer = c.image;
        images.opened = 0;
        // For rows without a file this queues an empty answer, so a file dialog opened by mistake
        // would act as cancelled.
        dialogs.picked = {c.file};
        await(state->pickAttachment());

        ASSERT_EQ(host.actionLists.size(), 1u) << c.name;
        const HostActionList& sheet = host.actionLists.front();
        EXPECT_EQ(sheet.title, HostText::key(u("i18n.attachment_add"))) << c.name;
        EXPECT_EQ(sheet.message, HostText::key(u("i18n.attachment_formats"))) << c.name;
        ASSERT_EQ(sheet.entries.size(), 3u) << c.name;
        EXPECT_EQ(sheet.entries[0].label, HostText::key(u("i18n.attachment_camera"))) << c.name;
        EXPECT_EQ(sheet.entries[1].label, HostText::key(u("i18n.attachment_images"))) << c.name;
        EXPECT_EQ(sheet.entries[2].label, HostText::key(u("i18n.attachment_files"))) << c.name;
        EXPECT_EQ(sheet.cancel, HostText::key(u("i18n.cancel"))) << c.name;
        ASSERT_EQ(fields().attachments.size(), 2 + c.added) << c.name;
        if (c.added > 0) {
            const bool image = fields().attachments.back().mimeType.startsWith(u("image/"));
            // The new attachment is the last one, since imports are appended. Camera and image
            // choices must give an image type, the file choice a type that is not an image.
            EXPECT_EQ(image, *c.choice != 2) << c.name;
        }
        EXPECT_EQ(notices(), c.notices) << c.name;
        EXPECT_FALSE(fields().attaching) << c.name;
    }
}

TEST_F(ChatAttachmentActionsTest, TheLastFreePlaceTakesOneImage) {
    PlatformGuard phone(PlatformKind::android);
    // Eight of nine places are taken. The image fits and fills the list exactly, so the limit
    // counts as allowed and the refusal begins with one more.
    hold(AttachmentStore::selectionCountLimit - 1);
    images.answer = source(u("p.png"), testimages::encode(testimages::photo(8, 8, 0), "PNG"));
    host.actionListAnswers = {1};
    await(state->pickAttachment());
    EXPECT_EQ(images.opened, 1) << "one place left";
    EXPECT_EQ(fields().attachments.size(), AttachmentStore::selectionCountLimit);
}

// ---- Dropping ----

TEST_F(ChatAttachmentActionsTest, DroppedFilesAreImportedInOrderInOneChangeAndSaved) {
    // The middle file has another type than its neighbours, so an import that grouped files by
    // type would break the expected order.
    const QList<DroppedItem> dropped{item(source(u("one.txt"))),
                                     item(source(u("two.pdf"), pdfBytes)),
                                     item(source(u("three.txt")))};
    countChanges();
    await(state->dropAttachments(dropped));
    EXPECT_EQ(names(), (QStringList{u("one.txt"), u("two.pdf"), u("three.txt")}));
    // One change for three files means the list never shows a partly finished drop.
    EXPECT_EQ(composerChanges, 1);
    EXPECT_EQ(storedDraft().attachments, fields().attachments);
    EXPECT_EQ(storedFiles().size(), 3);
    EXPECT_TRUE(host.snackBars.empty());
    ASSERT_FALSE(host.focusMoves.empty());
    // After a drop the focus ends in the composer, so the user can go on typing.
    EXPECT_EQ(host.focusMoves.back(), ChatFocusTarget::composer);
    EXPECT_FALSE(fields().attaching);
}

TEST_F(ChatAttachmentActionsTest, AFailedDropLeavesNothingBehindAndTellsWhy) {
    // A named pipe exists and has a path, but is no regular file. Opening one for reading normally
    // blocks until a writer appears, so the import has to turn it down without waiting for data.
    const QString fifo = sources.filePath(u("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = source(u("huge.txt"));
    // Resizing gives the file its length without writing content from the test. One byte over the
    // limit is the smallest size that must be refused.
    ASSERT_TRUE(QFile::resize(huge, AttachmentStore::fileReadLimit + 1));
    // The path comes from a real file that is removed before the drop, so it is well formed and
    // fails just because nothing is there.
    const QString deleted = source(u("deleted.txt"));
    ASSERT_TRUE(QFile::remove(deleted));
    // Three held whose sizes fill the total: one more small file goes over it.
    ChatAttachment large{u("large.bin"), u("00000000-0000-4000-8000-000000000000.bin"),
                         u("application/octet-stream"), AttachmentStore::fileReadLimit, 4096};

    const struct {
        const char* name;
        // Number of attachments held before the drop. With 7 held, the two good files make 9 and
        // the extra one would be the tenth.
        int held;
        // Fills the total size instead of the number of places. The bad list of that row is empty,
        // since the two good files alone go over the total.
        bool nearTotal;
        QList<DroppedItem> bad;
        QString notice;
    } cases[] = {
        {"a folder",
         0,
         false,
         {item(folder(u("dir")), true)},
         u("i18n.attachment_drop_files_only")},
        {"a file deleted since the drop",
         0,
         false,
         {item(deleted)},
         u("i18n.attachment_unavailable")},
        {"an unreadable file", 0, false, {item(fifo)}, u("i18n.attachment_unavailable")},
        {"an empty file", 0, false, {item(source(u("empty.txt"), ""))}, u("i18n.attachment_empty")},
        {"a file over the size cap", 0, false, {item(huge)}, u("i18n.attachment_too_large")},
        {"over the total", 0, true, {}, u("i18n.attachment_total_limit")},
        {"a tenth attachment",
         7,
         false,
         {item(source(u("tenth.txt")))},
         u("i18n.attachment_count_limit")},
    };
    for (const auto& c : cases) {
        makeAttachingState();
        await(state->load());
        host.snackBars.clear();
        hold(c.held);
        if (c.nearTotal) {
            state->update(ChatChange::composer, [&](ChatHomeFields& f) {
                // Set in the fields without files behind them, as the total is checked from the
                // recorded sizes. Three entries leave the count limit far away, so it cannot be
                // the cause of the refusal.
                f.attachments = {large, large, large};
            });
        }
        const QList<ChatAttachment> before = fields().attachments;
        // Taken after the setup, so held files count as already present and any difference later
        // comes from the drop.
        const QStringList filesBefore = storedFiles();
        // Two valid files come before the bad one. An import that stored files as it went and
        // stopped at the failure would leave these two behind, which the comparison of the folder
        // would show.
        QList<DroppedItem> dropped{item(source(u("ok1.txt"))), item(source(u("ok2.txt")))};
        dropped.append(c.bad);
        await(state->dropAttachments(dropped));
        EXPECT_EQ(notices(), QStringList{c.notice}) << c.name;
        EXPECT_EQ(fields().attachments, before) << c.name;
        EXPECT_EQ(storedFiles(), filesBefore) << c.name << ": nothing half-imported on disk";
        EXPECT_FALSE(fields().attaching) << c.name;
        EXPECT_EQ(host.focusMoves.back(), ChatFocusTarget::composer) << c.name;
    }
}

// Seven and three make ten, one too many. The drop is refused as a whole; the two files that would
// still fit are not taken.
TEST_F(ChatAttachmentActionsTest, ThreeDroppedOntoSevenImportNothing) {
    hold(7);
    const QStringList before = storedFiles();
    await(state->dropAttachments(
        {item(source(u("a.txt"))), item(source(u("b.txt"))), item(source(u("c.txt")))}));
    EXPECT_EQ(notices(), QStringList{u("i18n.attachment_count_limit")});
    EXPECT_EQ(storedFiles(), before);
    EXPECT_EQ(fields().attachments.size(), 7);
}

// These conditions lie outside the composer's own busy flags. The drop is refused without a
// notice, as the user is looking at another page or at a chat that is not there yet.
TEST_F(ChatAttachmentActionsTest, ADropIsRefusedWhileAPageLiesOverTheChatOrBeforeTheFirstLoad) {
    const QString path = source(u("a.txt"));
    const struct {
        const char* name;
        std::function<void(ChatAttachmentActionsTest&)> raise;
    } cases[] = {
        {"a page in the detail area",
         [](ChatAttachmentActionsTest& t) { t.host.pageAboveChatNow = true; }},
        {"a dialog over the main page",
         [](ChatAttachmentActionsTest& t) { t.host.pageAboveMainNow = true; }},
        {"the first load",
         [](ChatAttachmentActionsTest& t) {
             t.state->update(ChatChange::busy, [](ChatHomeFields& f) { f.initialLoading = true; });
         }},
    };
    for (const auto& c : cases) {
        c.raise(*this);
        await(state->dropAttachments({item(path)}));
        EXPECT_TRUE(storedFiles().isEmpty()) << c.name;
        EXPECT_TRUE(fields().attachments.isEmpty()) << c.name;
        EXPECT_TRUE(host.snackBars.empty()) << c.name;
        // All three conditions are lowered after each row, so the next row tests its own condition
        // on the same state.
        host.pageAboveChatNow = false;
        host.pageAboveMainNow = false;
        state->update(ChatChange::busy, [](ChatHomeFields& f) { f.initialLoading = false; });
    }
}

TEST_F(ChatAttachmentActionsTest, TheDropTargetTakesDropsOnlyWhenTheChatIsIdle) {
    EXPECT_TRUE(state->canDropAttachments());
    host.pageAboveChatNow = true;
    // The target stays on here, although the previous test shows that the drop itself is then
    // refused. The two checks are separate, and one does not replace the other.
    EXPECT_TRUE(state->canDropAttachments()) << "a page in the detail area leaves it on";
    host.pageAboveChatNow = false;
    host.pageAboveMainNow = true;
    EXPECT_FALSE(state->canDropAttachments()) << "under a dialog";
    host.pageAboveMainNow = false;
    for (const Busy& busy : controllerBusy()) {
        busy.raise(*this);
        EXPECT_FALSE(state->canDropAttachments()) << busy.name;
        makeAttachingState();
        await(state->load());
    }
    // A new state counts as busy until its first load has finished, so the same state answers
    // differently before and after the await.
    makeAttachingState();
    EXPECT_FALSE(state->canDropAttachments()) << "during the first load";
    await(state->load());
    EXPECT_TRUE(state->canDropAttachments());
    {
        // The guard lives in its own block, so the platform is back to normal for the last check
        // and a false answer there comes from the release.
        PlatformGuard phone(PlatformKind::android);
        EXPECT_FALSE(state->canDropAttachments()) << "phones have no drop target";
    }
    state->release();
    EXPECT_FALSE(state->canDropAttachments()) << "the screen is gone";
}

TEST_F(ChatAttachmentActionsTest, FilesImportedWhenTheScreenGoesAwayMidDropAreDeleted) {
    QList<DroppedItem> dropped;
    for (int i = 0; i < 3; ++i) {
        dropped.append(item(source(QStringLiteral("f%1.pdf").arg(i), pdfBytes)));
    }
    // The drop begins at the call and runs until it first has to wait. Releasing the state on the
    // next line therefore falls into the middle of the import.
    auto dropping = state->dropAttachments(dropped);
    state->release();
    // The await lets the import run to its end, including the deletion of what it had stored; the
    // folder is checked after that.
    await(std::move(dropping));
    EXPECT_TRUE(storedFiles().isEmpty());
    EXPECT_TRUE(fields().attachments.isEmpty());
    EXPECT_TRUE(host.snackBars.empty());
    // No draft was written either. A saved one would name files that have just been deleted.
    EXPECT_FALSE(storedSetting(chatDraftKey()));
}

// ---- Removing ----

TEST_F(ChatAttachmentActionsTest, RemovingSavesTheDraftWithoutItThenDeletesItsFile) {
    // Both files come in through a real drop, so they are on disk and in the saved draft before
    // one is removed.
    await(state->dropAttachments({item(source(u("a.txt"))), item(source(u("b.txt")))}));
    const ChatAttachment first = fields().attachments.front();
    const ChatAttachment second = fields().attachments.back();
    await(state->removeAttachment(first));
    EXPECT_EQ(fields().attachments, QList<ChatAttachment>{second});
    // The saved draft and the shown list lose the entry together, while the other attachment keeps
    // its place and its file.
    EXPECT_EQ(storedDraft().attachments, QList<ChatAttachment>{second});
    EXPECT_FALSE(stored(first));
    EXPECT_TRUE(stored(second));
    EXPECT_TRUE(host.snackBars.empty());
}

TEST_F(ChatAttachmentActionsTest, WhenTheDraftCannotBeSavedTheRemovedFileStays) {
    await(state->dropAttachments({item(source(u("a.txt")))}));
    const ChatAttachment held = fields().attachments.front();
    // Triggers make the database itself abort every insert, update and delete on the settings
    // table, where the draft is kept. Reading still works, so the stored draft can be examined
    // afterwards.
    auto refuse = [](SqliteConnection& c) {
        for (const char* when : {"INSERT", "UPDATE", "DELETE"}) {
            c.exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON settings BEGIN "
                                  "SELECT RAISE(ABORT, 'refused'); END")
                       .arg(QLatin1String(when))
                       .toStdString());
        }
    };
    temp.query(refuse);
    await(state->removeAttachment(held));
    // The stored draft still names this file. Deleting it after the failed save would leave an
    // attachment without content at the next load, so the file has to stay.
    EXPECT_TRUE(stored(held));
    EXPECT_EQ(storedDraft().attachments, QList<ChatAttachment>{held});
    EXPECT_EQ(notices(), QStringList{u("i18n.draft_save_failed")});
}

TEST_F(ChatAttachmentActionsTest, AFailedDeletionTellsTheCleanupIsPending) {
    // The stored name does not have the form of the names the store gives out, a UUID with an
    // extension, so the deletion fails without any need to damage the disk.
    const ChatAttachment foreign{u("x.txt"), u("not-a-stored-name.txt"), u("text/plain"), 4, 10};
    state->update(ChatChange::composer, [&](ChatHomeFields& f) { f.attachments = {foreign}; });
    await(state->removeAttachment(foreign));
    // The removal itself stands: the attachment leaves the composer, and the notice concerns just
    // the file that could not be cleaned up.
    EXPECT_TRUE(fields().attachments.isEmpty());
    EXPECT_EQ(notices(), QStringList{u("i18n.attachment_cleanup_pending")});
}

TEST_F(ChatAttachmentActionsTest, ARemovalWhileTheComposerHidesItsButtonsIsRefused) {
    await(state->dropAttachments({item(source(u("a.txt")))}));
    const ChatAttachment held = fields().attachments.front();
    const struct {
        const char* name;
        // A pointer to the field and its blocking value, since three of the flags block when true
        // and the last one when false.
        bool ChatHomeFields::*field;
        bool value;
    } cases[] = {
        {"sending", &ChatHomeFields::sending, true},
        {"switching", &ChatHomeFields::switching, true},
        {"attaching", &ChatHomeFields::attaching, true},
        {"draft not ready", &ChatHomeFields::draftReady, false},
    };
    for (const auto& c : cases) {
        state->update(ChatChange::busy, [&](ChatHomeFields& f) { f.*c.field = c.value; });
        await(state->removeAttachment(held));
        EXPECT_EQ(fields().attachments, QList<ChatAttachment>{held}) << c.name;
        EXPECT_TRUE(stored(held)) << c.name;
        // Puts the flag back to the opposite value, which is its idle state in every row, so that
        // the next row is refused for its own reason.
        state->update(ChatChange::busy, [&](ChatHomeFields& f) { f.*c.field = !c.value; });
    }
}
