#include "core/ChatStore.h"
#include "support/TempChatStore.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>

// A writer killed with SIGKILL at arbitrary moments: after reopening, the file is sound, every
// transaction it reported committed is there, and no transaction is there in part.
TEST(ChatStoreCrash, AKilledWriterLosesNoCommittedTransactionAndLeavesNoPart) {
    TempChatStore t;
    await(t.store->db()); // the schema exists before the first child starts
    t.store.reset();

    std::set<qint64> committed;
    auto* random = QRandomGenerator::global();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        child.start(QStringLiteral(TAVRINE_CHAT_STORE_WRITER),
                    {t.dir.path(), QString::number(qint64(round) * 1'000'000)});
        ASSERT_TRUE(child.waitForStarted(10'000));
        const int wanted = 5 + int(random->bounded(40));
        QByteArray output;
        int lines = 0;
        while (lines < wanted && child.state() == QProcess::Running) {
            child.waitForReadyRead(10'000);
            output += child.readAllStandardOutput();
            lines = int(output.count('\n'));
        }
        // Somewhere inside a later transaction, most likely.
        QThread::usleep(random->bounded(3000));
        child.kill(); // SIGKILL
        ASSERT_TRUE(child.waitForFinished(10'000));
        output += child.readAllStandardOutput();
        EXPECT_EQ(child.readAllStandardError().toStdString(), "");
        ASSERT_GE(int(output.count('\n')), wanted);
        // Only complete lines count: the kill may cut the last one.
        const QByteArray complete = output.left(output.lastIndexOf('\n'));
        for (const QByteArray& line : complete.split('\n')) {
            committed.insert(line.toLongLong());
        }
    }

    t.reopen();
    const auto [integrity, partial, titles] = t.query([](SqliteConnection& c) {
        std::set<qint64> present;
        auto rows = c.prepare("SELECT title FROM topics");
        while (rows.step()) {
            present.insert(rows.columnText(0).toLongLong());
        }
        return std::make_tuple(
            c.queryText("PRAGMA integrity_check").value_or(QString()),
            c.queryInt64("SELECT count(*) FROM (SELECT t.id FROM topics t LEFT JOIN messages m "
                         "ON m.topic_id = t.id GROUP BY t.id HAVING count(m.id) != 5)")
                .value_or(-1),
            present);
    });
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(partial, 0);
    for (qint64 number : committed) {
        EXPECT_TRUE(titles.contains(number)) << "committed chat " << number << " is missing";
    }
    EXPECT_GE(titles.size(), committed.size());
}

// Two processes creating one fresh file at once. A third connection holds the file's write
// lock for a moment, as a creator does while it switches the journal, so that both find it
// locked there: each waits for it, as for any other lock, and then opens and writes.
TEST(ChatStoreProcesses, TwoProcessesCreatingOneFreshFileBothOpenIt) {
    TempChatStore t;
    QDir().mkpath(QFileInfo(t.databasePath()).absolutePath());
    auto creator = std::make_unique<SqliteConnection>(t.databasePath());
    creator->exec("BEGIN IMMEDIATE");
    std::array<QProcess, 2> children;
    for (std::size_t i = 0; i < children.size(); ++i) {
        children[i].start(QStringLiteral(TAVRINE_CHAT_STORE_WRITER),
                          {t.dir.path(), QString::number(qint64(i) * 1'000'000)});
        ASSERT_TRUE(children[i].waitForStarted(10'000));
    }
    // Time for both to reach the journal switch, well inside their busy time-out.
    QThread::msleep(1000);
    creator->exec("ROLLBACK");
    creator.reset();
    for (QProcess& child : children) {
        QByteArray output;
        while (!output.contains('\n') && child.state() == QProcess::Running) {
            child.waitForReadyRead(10'000);
            output += child.readAllStandardOutput();
        }
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(10'000);
        }
        EXPECT_EQ(child.readAllStandardError().toStdString(), "");
        EXPECT_TRUE(output.contains('\n')) << "a child wrote nothing";
    }
}
