// An I/O error that the file system gives for want of space reads as a full disk, whichever
// call of SQLite's met it (the write-ahead index growing, say): the file system's errno reaches
// the connection's failure. A file system stand-in (a VFS over the default one) fails the
// existence checks that a statement's read makes once it is switched on, and reports the errno
// the case names.
#include "core/Sqlite.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace sqliteNoSpaceTest {

bool failing = false;
int reportedErrno = 0;
sqlite3_vfs* base = nullptr;
sqlite3_vfs standIn{};

int access(sqlite3_vfs*, const char* name, int flags, int* result) {
    return failing ? SQLITE_IOERR_ACCESS : base->xAccess(base, name, flags, result);
}

int lastError(sqlite3_vfs*, int, char*) {
    return failing ? reportedErrno : 0;
}

// The stand-in is the default file system while the guard lives.
class FailingFileSystem final {
public:
    explicit FailingFileSystem(int errnoValue) {
        failing = false;
        reportedErrno = errnoValue;
        base = sqlite3_vfs_find(nullptr);
        standIn = *base;
        standIn.zName = "tavrine-failing-file-system";
        standIn.xAccess = &access;
        standIn.xGetLastError = &lastError;
        sqlite3_vfs_register(&standIn, 1);
    }
    ~FailingFileSystem() {
        failing = false;
        sqlite3_vfs_unregister(&standIn);
    }
    FailingFileSystem(const FailingFileSystem&) = delete;
    FailingFileSystem& operator=(const FailingFileSystem&) = delete;

    void fail() { failing = true; }
};

} // namespace sqliteNoSpaceTest

TEST(SqliteNoSpace, AnIoErrorTheFileSystemGivesForWantOfSpaceIsAFullDisk) {
    struct Case {
        const char* name;
        int errnoValue;
        int primaryCode;
    };
    const Case cases[] = {
        {"no-space", ENOSPC, SQLITE_FULL},
        {"another-error", EIO, SQLITE_IOERR},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sqliteNoSpaceTest::FailingFileSystem fileSystem(c.errnoValue);
        SqliteConnection connection(
            dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".db")));
        connection.exec("CREATE TABLE t (x)");
        fileSystem.fail();
        try {
            connection.exec("SELECT count(*) FROM t");
            ADD_FAILURE() << "the read went through";
        } catch (const DatabaseException& error) {
            EXPECT_EQ(error.primaryCode(), c.primaryCode);
        }
    }
}
