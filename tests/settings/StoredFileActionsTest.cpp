/*
 * Saves, shares and shows stored chat files on real folders, while the dialogs, the share sheet
 * and the file manager are fakes that record what they were asked. A test puts bytes into the
 * attachment store with stored(), runs the action to its end with share(), then compares the
 * target folder, the temporary folder and the fakes' records. The flag host.share.present picks
 * the path: without a sheet the bytes go to the file chosen in a save dialog, with one a copy
 * under the temporary folder is handed to the sheet. A failed write or copy shows as StateError,
 * an unavailable file as AttachmentException with a text key.
 */
#include "settings/StoredFileActions.h"

#include "core/AttachmentStore.h"
#include "core/TempFolder.h"

#include "support/Async.h"
#include "support/AttachmentFiles.h"
#include "support/FakeFileManager.h"
#include "support/FakePageHost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as empty, so a comparison with non-empty bytes fails for a
// missing file too.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed when the helper returns, so the bytes are on disk before the next step reads
// them. A failed open ends this helper but not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class StoredFileActions : public testing::Test {
protected:
    StoredChatFile stored(const QString& name, const QByteArray& bytes,
                          const QString& mime = QStringLiteral("text/plain")) {
        // The 42 comes back in the path of a shared copy, whose folder is named "42-" and then the
        // stored file's name.
        return StoredChatFile{files.write(name, mime, bytes, "txt"), 4, QStringLiteral("chat"), 42,
                              1000};
    }
    // Waits for the action to finish and lets its exception through, which is what EXPECT_THROW
    // and failureKey() rely on. Copies for the sheet go below tempBase, so they vanish with the
    // fixture.
    void share(const StoredChatFile& file, std::optional<QRect> anchor = std::nullopt) {
        await(shareStoredChatFile(file, anchor, {store, host, tempBase.path()}));
    }
    QString sharedFolder() const {
        // The folder's name depends on the effective user id, so the expected path is worked out
        // for whichever account runs the tests.
        return QDir(tempBase.path())
            .filePath(tempFolder::nameFor(QString::number(::geteuid())) +
                      QStringLiteral("/shared-chat-files"));
    }
    // The key of the AttachmentException the call fails with, or none.
    template <typename Call> std::optional<QString> failureKey(Call call) {
        // Other exception types are not caught here, so a StateError would fail the test instead
        // of passing for a missing key.
        try {
            call();
        } catch (const AttachmentException& error) {
            return error.key();
        }
        return std::nullopt;
    }

    // Must stay above the store, which is built from this object's folder.
    AttachmentFiles files;
    AttachmentStore store{files.folder()};
    FakePageHost host;
    QTemporaryDir tempBase;
    QTemporaryDir destination;
    // 13 bytes of text and 100,000 of filling, so a copy that stops after a small first block
    // differs from the original.
    const QByteArray bytes = QByteArray("stored bytes ") + QByteArray(100'000, 'x');
};

TEST_F(StoredFileActions, OnTheDesktopTheSaveDialogProposesTheSafeNameAndGetsTheStoredBytes) {
    // The name holds both kinds of path separator. Dropping them turns a/b\c.txt into abc.txt,
    // which cannot lead the dialog into another folder.
    const StoredChatFile file = stored(QStringLiteral("a/b\\c.txt"), bytes);
    const QString target = destination.filePath(QStringLiteral("chosen.txt"));
    host.dialogs.savePaths = {target};
    share(file);
    EXPECT_EQ(host.dialogs.suggestedNames, QStringList{QStringLiteral("abc.txt")});
    EXPECT_EQ(contentOf(target), bytes);
    EXPECT_TRUE(host.share.shared.empty());
    // No copy of the private file is left in the temporary folder.
    EXPECT_FALSE(QFileInfo::exists(sharedFolder()));
    EXPECT_EQ(QDir(destination.path()).entryList(QDir::Files), QStringList{"chosen.txt"});
}

TEST_F(StoredFileActions, ACancelledSaveWritesNothing) {
    const StoredChatFile file = stored(QStringLiteral("notes.txt"), bytes);
    // No save path was queued, and the fake dialog takes that as a cancel. The one suggested name
    // shows that the dialog was really asked.
    share(file);
    EXPECT_EQ(host.dialogs.suggestedNames.size(), 1);
    EXPECT_TRUE(QDir(destination.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(sharedFolder()));
}

TEST_F(StoredFileActions, SavingOverAnExistingFileReplacesItWhole) {
    const StoredChatFile file = stored(QStringLiteral("notes.txt"), bytes);
    const QString target = destination.filePath(QStringLiteral("notes.txt"));
    writeFile(target, "older content");
    host.dialogs.savePaths = {target};
    share(file);
    EXPECT_EQ(contentOf(target), bytes);
    // Hidden files are listed as well, so a leftover working file beside the target would be
    // noticed.
    EXPECT_EQ(QDir(destination.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"notes.txt"});
}

TEST_F(StoredFileActions, AFailedSaveLeavesTheOldFileWholeAndFailsPlainly) {
    const StoredChatFile file = stored(QStringLiteral("notes.txt"), bytes);
    const QString folder = destination.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString target = QDir(folder).filePath(QStringLiteral("notes.txt"));
    writeFile(target, "older content");
    // Mode 0500 allows reading and entering the folder but not creating or renaming entries in it.
    // The old file itself stays writable, so a save that wrote straight into it would succeed and
    // fail this test.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
    if (::geteuid() == 0) {
        // Root writes anywhere; a target whose folder has gone fails the same way.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        host.dialogs.savePaths = {destination.filePath(QStringLiteral("gone/notes.txt"))};
    } else {
        host.dialogs.savePaths = {target};
    }
    EXPECT_THROW(share(file), StateError);
    // Without write permission the temporary directory could not remove the file inside at the end
    // of the test.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    EXPECT_EQ(contentOf(target), QByteArray("older content"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"notes.txt"});
}

// Covers a source that cannot be opened and one that fails later. Reading /proc/self/mem starts at
// address zero, which is normally not mapped, so the open succeeds and the read does not.
TEST_F(StoredFileActions, TheCopyIntoADestinationKeepsTheOldFileWhenTheSourceCannotBeRead) {
    const QString target = destination.filePath(QStringLiteral("kept.txt"));
    writeFile(target, "older content");
    EXPECT_THROW(copyFileInto(destination.filePath(QStringLiteral("missing")), target), StateError);
    EXPECT_EQ(contentOf(target), QByteArray("older content"));
    // A source that opens but fails on its first read: the copy has begun when it fails.
    EXPECT_THROW(copyFileInto(QStringLiteral("/proc/self/mem"), target), StateError);
    EXPECT_EQ(contentOf(target), QByteArray("older content"));
    EXPECT_EQ(QDir(destination.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"kept.txt"});
}

TEST_F(StoredFileActions, WithAShareSheetTheCopyLandsInItsOwnFolderAndReachesTheSheet) {
    host.share.present = true;
    const StoredChatFile file =
        stored(QStringLiteral("CON.txt"), bytes, QStringLiteral("application/pdf"));
    const QRect anchor(10, 20, 300, 64);
    share(file, anchor);
    // CON is a reserved device name on Windows, hence the underscore in front. The folder carries
    // the number and the stored name, so two files with the same visible name do not meet.
    const QString expected = sharedFolder() + QStringLiteral("/42-") + file.attachment.fileName +
                             QStringLiteral("/_CON.txt");
    ASSERT_EQ(host.share.shared.size(), 1u);
    EXPECT_EQ(host.share.shared[0].path, expected);
    EXPECT_EQ(host.share.shared[0].mimeType, QStringLiteral("application/pdf"));
    EXPECT_EQ(host.share.shared[0].anchor, std::optional<QRect>(anchor));
    EXPECT_EQ(host.share.shared[0].bytes, bytes);
    EXPECT_TRUE(host.dialogs.suggestedNames.isEmpty());

    // Shared again: the same folder, the copy replaced by the stored file's bytes.
    writeFile(expected, "stale");
    share(file);
    ASSERT_EQ(host.share.shared.size(), 2u);
    EXPECT_EQ(host.share.shared[1].path, expected);
    EXPECT_EQ(contentOf(expected), bytes);
    // A second share that made a new folder would leave two here.
    EXPECT_EQ(QDir(sharedFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(StoredFileActions, AMissingOrForeignStoredFileIsUnavailableForSharingAndShowing) {
    StoredChatFile removed = stored(QStringLiteral("gone.txt"), bytes);
    // The record stays while its bytes are gone.
    ASSERT_TRUE(QFile::remove(store.file(removed.attachment)));
    StoredChatFile foreign = removed;
    // This name climbs out of the store's folder and must be refused like a missing file.
    foreign.attachment.fileName = QStringLiteral("../../etc/passwd");
    FakeFileManager manager;
    for (const StoredChatFile& file : {removed, foreign}) {
        // Runs with and without a share sheet, because the file has to be checked on both paths
        // before a dialog or sheet is reached.
        for (const bool sheet : {false, true}) {
            host.share.present = sheet;
            EXPECT_EQ(failureKey([&] { share(file); }),
                      std::optional<QString>(QStringLiteral("i18n.attachment_unavailable")));
        }
        EXPECT_EQ(failureKey([&] { await(revealStoredChatFile(file, store, manager)); }),
                  std::optional<QString>(QStringLiteral("i18n.attachment_unavailable")));
    }
    EXPECT_TRUE(host.dialogs.suggestedNames.isEmpty());
    EXPECT_TRUE(host.share.shared.empty());
    EXPECT_TRUE(manager.shown.isEmpty());
}

TEST_F(StoredFileActions, ShowingHandsTheFileManagerTheAbsolutePath) {
    const StoredChatFile file = stored(QStringLiteral("notes.txt"), bytes);
    FakeFileManager manager;
    await(revealStoredChatFile(file, store, manager));
    EXPECT_EQ(manager.shown,
              QStringList{QFileInfo(store.file(file.attachment)).absoluteFilePath()});

    // The fake now reports that it could not start, which gives a different key from that of a
    // missing file.
    manager.starts = false;
    EXPECT_EQ(failureKey([&] { await(revealStoredChatFile(file, store, manager)); }),
              std::optional<QString>(QStringLiteral("i18n.library_path_failed")));
}

} // namespace
