#include "core/ChatStore.h"
#include "support/DamagedStore.h"
#include "support/TempChatStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

// The copies kept beside the database file.
QStringList copiesIn(const TempChatStore& t) {
    return QFileInfo(t.databasePath())
        .absoluteDir()
        .entryList({QStringLiteral("model_chat-damaged-*.db")}, QDir::Files);
}

ProviderConfig aService() {
    ProviderConfig provider;
    provider.id = 1;
    provider.name = QStringLiteral("P");
    provider.protocol = ApiProtocol::openAi;
    provider.baseUrl = QStringLiteral("https://api.example.com/v1");
    provider.model = QStringLiteral("m");
    return provider;
}

} // namespace

// Damage inside the file, which the header and the schema do not show: the store opens into the
// damaged state, a send changes not a byte, and a copy of the file is kept aside.
TEST(ChatStoreDamage, DamageInsideTheFileIsFoundAtOpenAndNothingIsWritten) {
    TempChatStore t;
    writeDamagedStore(t);
    const QByteArray damaged = contentOf(t.databasePath());

    EXPECT_THROW(await(t.store->topics()), DatabaseDamagedException);
    EXPECT_THROW(await(t.store->addMessage(1, QStringLiteral("user"), QStringLiteral("hello"),
                                           QStringLiteral("m"), aService())),
                 DatabaseDamagedException);
    EXPECT_THROW(await(t.store->saveSetting(QStringLiteral("k"), QStringLiteral("v"))),
                 DatabaseDamagedException);
    t.store.reset();

    EXPECT_EQ(contentOf(t.databasePath()), damaged);
    const QStringList copies = copiesIn(t);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(contentOf(QFileInfo(t.databasePath()).absoluteDir().filePath(copies.front())),
              damaged);
}

TEST(ChatStoreDamage, TheDamagedStateIsToldOnceAndNamesTheCopy) {
    TempChatStore t;
    writeDamagedStore(t);
    int told = 0;
    QObject::connect(&t.store->watchDamage(), &StoreDamage::found, [&told] { ++told; });

    EXPECT_THROW(await(t.store->topics()), DatabaseDamagedException);
    EXPECT_THROW(await(t.store->providers()), DatabaseDamagedException);
    QCoreApplication::processEvents();

    EXPECT_EQ(told, 1);
    ASSERT_TRUE(t.store->damaged());
    EXPECT_TRUE(QFileInfo::exists(t.store->damageCopyPath()));
    EXPECT_EQ(copiesIn(t).size(), 1) << "the file was copied more than once";
}

// SQLite may meet damage only later, in any job: from that job on nothing runs, and the file is
// copied aside at once.
TEST(ChatStoreDamage, AJobThatMeetsDamageStopsEveryLaterJob) {
    for (const int code : {SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_CORRUPT_INDEX}) {
        SCOPED_TRACE(code);
        TempChatStore t;
        await(t.store->saveSetting(QStringLiteral("k"), QStringLiteral("before")));
        auto meetsDamage = [code](SqliteConnection& c) {
            throw DatabaseException(code, QStringLiteral("database disk image is malformed"),
                                    c.fileName());
        };
        EXPECT_THROW(t.query(meetsDamage), DatabaseDamagedException);
        EXPECT_THROW(await(t.store->saveSetting(QStringLiteral("k"), QStringLiteral("after"))),
                     DatabaseDamagedException);
        EXPECT_TRUE(t.store->damaged());
        EXPECT_EQ(copiesIn(t).size(), 1);
        t.reopen();
        EXPECT_EQ(await(t.store->setting(QStringLiteral("k"))), QStringLiteral("before"));
    }
}

TEST(ChatStoreDamage, OtherFailuresLeaveTheStoreWorking) {
    TempChatStore t;
    auto busy = [](SqliteConnection& c) {
        throw DatabaseException(SQLITE_CONSTRAINT_UNIQUE, QStringLiteral("constraint"),
                                c.fileName());
    };
    EXPECT_THROW(t.query(busy), DatabaseException);
    await(t.store->saveSetting(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_FALSE(t.store->damaged());
    EXPECT_TRUE(copiesIn(t).isEmpty());
}

// Starting empty moves the damaged file aside, byte for byte, and the store goes on over a new
// file.
TEST(ChatStoreDamage, StartingEmptyMovesTheDamagedFileAsideAndOpensAFreshStore) {
    TempChatStore t;
    writeDamagedStore(t);
    const QByteArray damaged = contentOf(t.databasePath());
    EXPECT_THROW(await(t.store->topics()), DatabaseDamagedException);

    const QString aside = t.store->setDamagedFileAside();

    EXPECT_EQ(contentOf(aside), damaged);
    EXPECT_FALSE(t.store->damaged());
    EXPECT_TRUE(await(t.store->topics()).empty());
    await(t.store->saveSetting(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(await(t.store->setting(QStringLiteral("k"))), QStringLiteral("v"));
    EXPECT_EQ(contentOf(aside), damaged);
}
