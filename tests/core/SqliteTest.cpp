/*
 * Runs the SQLite wrapper against a real database file in a temporary directory. Values are bound
 * by their C++ type and read back by column; failures have to arrive as a DatabaseException with
 * SQLite's codes and the file's path. Further tests cover how statement texts are split, how
 * cached statements are shared between users, and how the transaction state and a read-only open
 * behave.
 */
#include "core/Sqlite.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

class SqliteTest : public ::testing::Test {
protected:
    // The order of the members matters: the path needs the directory and the connection needs the
    // path. Destruction runs backwards, so the connection closes before the directory is removed.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("wrapper.db"));
    SqliteConnection connection{path};
};

} // namespace

TEST_F(SqliteTest, TypedBindsRoundTripThroughTheirColumns) {
    connection.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n)");
    const QString text = QString::fromUtf8("héllo 你好 😀");
    // The length is given because the data starts with a zero byte; read as a C string it would be
    // empty.
    const QByteArray blob("\0\x01\xff\0", 4);
    connection.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)", std::numeric_limits<qint64>::min(),
                       2.5, text, blob, nullptr);
    // An empty optional binds NULL and a filled one its value, whereas an empty QString or
    // QByteArray stays a value.
    connection.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)", std::numeric_limits<qint64>::max(),
                       std::optional<double>(), QString(), QByteArray(), std::optional<int>(7));
    EXPECT_EQ(connection.lastInsertRowId(), 2);

    // The two typeof columns are there because an empty text or blob and a NULL can look alike
    // once read into a Qt type; SQLite's own type name tells them apart.
    auto rows =
        connection.prepare("SELECT i, r, s, b, n, typeof(s), typeof(b) FROM t ORDER BY rowid");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.columnInt64(0), std::numeric_limits<qint64>::min());
    EXPECT_EQ(rows.columnDouble(1), 2.5);
    EXPECT_EQ(rows.columnText(2), text);
    EXPECT_EQ(rows.columnBlob(3), blob);
    EXPECT_TRUE(rows.isNull(4));
    EXPECT_EQ(rows.columnOptionalInt64(4), std::nullopt);
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.columnInt64(0), std::numeric_limits<qint64>::max());
    EXPECT_TRUE(rows.isNull(1));
    // An empty QString is an empty text and an empty QByteArray an empty blob, never NULL.
    EXPECT_EQ(rows.columnText(5), QStringLiteral("text"));
    EXPECT_EQ(rows.columnText(6), QStringLiteral("blob"));
    EXPECT_EQ(rows.columnOptionalText(2), QString());
    EXPECT_EQ(rows.columnOptionalInt64(4), 7);
    EXPECT_FALSE(rows.step());
}

TEST_F(SqliteTest, ErrorsCarrySqlitesMessageAndTheFileButNoBoundValue) {
    connection.exec("CREATE TABLE t (k TEXT PRIMARY KEY)");
    const QString secret = QStringLiteral("sk-very-secret-value");
    connection.execute("INSERT INTO t VALUES (?)", secret);
    try {
        connection.execute("INSERT INTO t VALUES (?)", secret);
        FAIL() << "a duplicate key was accepted";
    } catch (const DatabaseException& error) {
        // code() is the extended result and primaryCode() its low byte: 1555 & 255 is 19,
        // SQLITE_CONSTRAINT.
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
        EXPECT_EQ(error.primaryCode(), SQLITE_CONSTRAINT);
        EXPECT_EQ(error.fileName(), path);
        EXPECT_TRUE(error.message().contains(QStringLiteral("UNIQUE constraint failed")));
        EXPECT_TRUE(error.message().contains(path));
        EXPECT_FALSE(error.message().contains(secret));
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains(secret));
    }
    EXPECT_THROW(connection.exec("SELEC 1"), DatabaseException);
    // Preparing is enough to fail, with no step, because SQLite looks up table names when it
    // compiles a statement.
    EXPECT_THROW(connection.prepare("SELECT * FROM missing"), DatabaseException);
}

TEST_F(SqliteTest, OneTextHoldsOneStatementAndAListStopsAtItsFirstFailure) {
    EXPECT_THROW(connection.exec("CREATE TABLE a (x); CREATE TABLE b (x)"), DatabaseException);
    // A count of zero shows that the text was refused before its first statement ran.
    EXPECT_EQ(connection.queryInt64("SELECT count(*) FROM sqlite_schema"), 0);
    EXPECT_THROW(
        connection.execAll({"CREATE TABLE a (x)", "CREATE TABLE a (x)", "CREATE TABLE c (x)"}),
        DatabaseException);
    // The list is not undone as a whole: "a" from the first statement stays, the second fails on
    // the duplicate name, and "c" is not reached.
    EXPECT_EQ(connection.queryText("SELECT group_concat(name) FROM sqlite_schema"),
              QStringLiteral("a"));
    // Blanks after the semicolon do not count as a second statement.
    connection.exec("CREATE TABLE d (x);  \n");
}

TEST_F(SqliteTest, CachedStatementsComeBackResetAndDoNotCollide) {
    connection.exec("CREATE TABLE t (x INTEGER)");
    for (int i = 0; i < 3; ++i) {
        connection.execute("INSERT INTO t VALUES (?)", i);
    }
    constexpr std::string_view query = "SELECT x FROM t WHERE x >= ? ORDER BY x";
    auto first = connection.prepare(query);
    first.bind(1, 1);
    ASSERT_TRUE(first.step());
    // The same text while the first is mid-way: a separate statement.
    auto second = connection.prepare(query);
    second.bind(1, 0);
    ASSERT_TRUE(second.step());
    EXPECT_EQ(second.columnInt(0), 0);
    EXPECT_EQ(first.columnInt(0), 1);
    // The right-hand side is prepared before the assignment lets go of the old statement, so both
    // earlier ones are still in use at that moment. Bound to 2, the new one yields a single row
    // out of 0, 1 and 2 and then ends.
    first = connection.prepare(query); // the old one goes back reset
    first.bind(1, 2);
    ASSERT_TRUE(first.step());
    EXPECT_EQ(first.columnInt(0), 2);
    EXPECT_FALSE(first.step());
}

TEST_F(SqliteTest, TransactionStateIsVisible) {
    EXPECT_FALSE(connection.inTransaction());
    connection.exec("BEGIN");
    EXPECT_TRUE(connection.inTransaction());
    connection.exec("ROLLBACK");
    EXPECT_FALSE(connection.inTransaction());
}

TEST(Sqlite, OpeningAMissingFileReadOnlyFailsNamingIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("absent.db"));
    try {
        // Read-only mode does not create the missing file, so the constructor itself has to throw.
        SqliteConnection connection(path, SqliteConnection::Mode::readOnly);
        FAIL();
    } catch (const DatabaseException& error) {
        EXPECT_EQ(error.primaryCode(), SQLITE_CANTOPEN);
        EXPECT_TRUE(error.message().contains(path));
    }
}
