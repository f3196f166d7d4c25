/*
 * Checks the two ways files get into a chat: dropping them, which opens a bookmark for files that
 * have one, and picking an image on a phone. Fakes record what was opened, closed and imported,
 * and in which order. The drop tests compare that record as one list, since access has to be open
 * during the import and closed again however it ends.
 */
#include "chat/AttachmentPicking.h"

#include "core/ChatAttachment.h"
#include "core/Platform.h"
#include "platform/BookmarkAccess.h"

#include "support/Async.h"
#include "support/FailureKey.h"
#include "support/FakeBookmarkAccess.h"
#include "support/FakeImagePicker.h"
#include "support/PlatformGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using testsupport::failureKey;

class DroppedImportTest : public ::testing::Test {
protected:
    // The import step: records the items it got and the bookmark calls made before it.
    DroppedImport importer() {
        // The closure holds a pointer to the fixture and must not outlive it; run awaits the whole
        // import before it returns.
        return [this](QList<DroppedItem> items) -> QCoro::Task<> {
            ++imports;
            imported = items;
            // Written to the same list as the bookmark calls, which is what makes their order
            // around the import visible.
            access.calls.append(QStringLiteral("import"));
            if (failImport) {
                throw std::runtime_error("disk full");
            }
            // Makes the lambda a coroutine, so the exception above reaches whoever awaits the
            // task.
            co_return;
        };
    }
    void run(QList<DroppedItem> items) {
        await(importDroppedChatFiles(std::move(items), importer(), access));
    }

    FakeBookmarkAccess access;
    QList<DroppedItem> imported;
    int imports = 0;
    bool failImport = false;
};

const DroppedItem file1{QStringLiteral("/tmp/a.txt"), false, QByteArrayLiteral("b1")};
const DroppedItem file2{QStringLiteral("/tmp/b.txt"), false, QByteArrayLiteral("b2")};
const DroppedItem plain{QStringLiteral("/tmp/c.txt"), false, {}};
const DroppedItem folder{QStringLiteral("/tmp/d"), true, {}};

// The folder comes second, yet not even the first file's bookmark is opened: all items are checked
// before anything starts.
TEST_F(DroppedImportTest, ANonFileAmongFilesImportsNothing) {
    EXPECT_EQ(failureKey([&] { run({file1, folder}); }), "i18n.attachment_drop_files_only");
    EXPECT_EQ(imports, 0);
    EXPECT_TRUE(access.calls.isEmpty());
}

TEST_F(DroppedImportTest, AnEmptyDropDoesNothing) {
    run({});
    EXPECT_EQ(imports, 0);
    EXPECT_TRUE(access.calls.isEmpty());
}

// The plain file has no bookmark and causes no start or stop, but it is still imported in its
// place between the other two.
TEST_F(DroppedImportTest, BookmarksOpenInOrderAndCloseInReverseAroundTheImport) {
    run({file1, plain, file2});
    EXPECT_EQ(access.calls, QStringList({"start b1", "start b2", "import", "stop b2", "stop b1"}));
    EXPECT_EQ(imported, QList<DroppedItem>({file1, plain, file2}));
}

TEST_F(DroppedImportTest, AFailingImportClosesTheBookmarksThenPassesOn) {
    failImport = true;
    // Closing b2 fails as well, and b1 must still be closed after it.
    access.failingStops = {QByteArrayLiteral("b2")};
    EXPECT_THROW(run({file1, file2}), std::runtime_error);
    EXPECT_EQ(access.calls, QStringList({"start b1", "start b2", "import", "stop b2", "stop b1"}));
}

// The refused start of b2 is recorded but gets no stop, because only bookmarks that did open are
// closed.
TEST_F(DroppedImportTest, ARefusedBookmarkClosesTheOpenedOnesAndImportsNothing) {
    access.refused = {QByteArrayLiteral("b2")};
    EXPECT_EQ(failureKey([&] { run({file1, file2}); }), "i18n.attachment_unavailable");
    EXPECT_EQ(access.calls, QStringList({"start b1", "start b2", "stop b1"}));
    EXPECT_EQ(imports, 0);
}

TEST_F(DroppedImportTest, TheDesktopAccessGrantsEverything) {
    BookmarkAccess& system = systemBookmarkAccess();
    EXPECT_TRUE(system.startAccessing(QByteArrayLiteral("b1")));
    EXPECT_NO_THROW(system.stopAccessing(QByteArrayLiteral("b1")));
}

// The guard sets the platform to iOS for as long as the fixture lives.
class PhonePickTest : public ::testing::Test {
protected:
    FakeImagePicker picker;
    PlatformGuard phone{PlatformKind::iOS};
};

// The limit is checked before the picker opens, and a negative remainder counts as full just like
// zero.
TEST_F(PhonePickTest, NoRoomLeftFailsWithoutOpeningThePicker) {
    for (const int remaining : {0, -1}) {
        EXPECT_EQ(failureKey([&] { await(pickChatImages(remaining, picker)); }),
                  "i18n.attachment_count_limit");
    }
    EXPECT_EQ(picker.opened, 0);
}

// The first call has no answer set, which stands for a cancelled pick and isn't an error. The
// second returns one image even though three would fit.
TEST_F(PhonePickTest, ACancelledPickGivesNothingAndAChoiceOneImage) {
    EXPECT_TRUE(await(pickChatImages(9, picker)).isEmpty());
    picker.answer = QStringLiteral("/photos/1.jpg");
    EXPECT_EQ(await(pickChatImages(3, picker)), QStringList({"/photos/1.jpg"}));
    EXPECT_EQ(picker.opened, 2);
}

} // namespace
