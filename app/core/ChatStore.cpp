/*
 * Opens the database on first use, remembers when its file proved damaged, and moves such a file
 * aside so that a new one can be created. db() keeps the pointer the factory hands out, and
 * close() drops it. A damage exception goes through noteDamage, after which db() refuses to open
 * the file again until setDamagedFileAside has succeeded. Signals are queued, so listeners run
 * from the event loop and not inside the store's call.
 */
#include "core/ChatStore.h"

#include "core/AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

ChatStore& ChatStore::instance() {
    // Lives as long as the process; the application closes its connection at exit.
    static ChatStore* store = new ChatStore();
    return *store;
}

// The two signal objects belong to the thread that constructs the store, and their queued signals
// are delivered by that thread's event loop.
ChatStore::ChatStore(std::shared_ptr<DatabaseFactory> factory)
    : factory_(std::move(factory))
    , changes_(std::make_unique<ConfigurationChanges>())
    , damage_(std::make_unique<StoreDamage>()) {}

ChatStore::ChatStore(const QString& applicationSupportFolder)
    : ChatStore(createDesktopDatabaseFactory(applicationSupportFolder)) {}

ChatStore::~ChatStore() = default;

QCoro::Task<Database*> ChatStore::db() {
    if (database_ != nullptr) {
        co_return database_;
    }
    if (!factory_) {
        // Looked up at the first open and then kept, so installing another factory later does not
        // affect this store.
        factory_ = installedDatabaseFactory();
        if (!factory_) {
            factory_ = createDesktopDatabaseFactory(appPaths::applicationSupportDir());
        }
    }
    const QString name = QString::fromLatin1(databaseFileName);
    if (damageCopy_) {
        // Not opened again: each open would check and copy the file once more.
        throw DatabaseDamagedException(SQLITE_CORRUPT, factory_->pathOf(name), *damageCopy_);
    }
    try {
        // The factory opens the path once, so concurrent first calls share one open.
        Database* database = co_await factory_->openDatabase(name, openOptions());
        database_ = database;
        co_return database;
    } catch (const DatabaseDamagedException& damage) {
        // Only damage is remembered. After any other failure database_ is still null and
        // damageCopy_ unset, so the next call tries to open again.
        noteDamage(damage);
        throw;
    }
}

void ChatStore::noteDamage(const DatabaseDamagedException& damage) {
    // The first report wins: later ones neither replace the path of the copy nor emit the signal
    // again.
    if (damageCopy_) {
        return;
    }
    damageCopy_ = damage.copyPath();
    StoreDamage* signal = damage_.get();
    // The signal object is also the context of the call, so Qt discards the pending call if the
    // store is destroyed first, and the captured pointer is not used after that.
    QMetaObject::invokeMethod(
        signal, [signal] { emit signal->found(); }, Qt::QueuedConnection);
}

QString ChatStore::databasePath() const {
    return factory_ ? factory_->pathOf(QString::fromLatin1(databaseFileName)) : QString();
}

QString ChatStore::setDamagedFileAside() {
    if (!damageCopy_ || !factory_) {
        throw StateError(QStringLiteral("the store is not damaged"));
    }
    // The connection must be gone before the renames, or SQLite would still hold the files being
    // moved.
    close();
    const QString path = databasePath();
    const QFileInfo info(path);
    // The side files' suffixes are appended to this whole name, after ".db", because SQLite looks
    // for a log under the database's full name plus "-wal".
    const QString target = info.dir().filePath(
        info.completeBaseName() + QStringLiteral("-set-aside-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
        QStringLiteral(".db"));
    // The log and its index belong to the file: they go with it, or the empty store would
    // read them. A move that fails halfway is undone.
    QStringList moved;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (!QFileInfo::exists(path + suffix)) {
            continue;
        }
        // An existing target counts as a failure, so nothing set aside earlier is overwritten.
        // damageCopy_ stays set on this path, which keeps the store in the damaged state.
        if (QFileInfo::exists(target + suffix) || !QFile::rename(path + suffix, target + suffix)) {
            for (const QString& done : moved) {
                QFile::rename(target + done, path + done);
            }
            throw StateError(QStringLiteral("i18n.data_damaged_move_failed"));
        }
        moved.append(suffix);
    }
    // Cleared only after every existing file has moved; from here db() may open the path again.
    damageCopy_.reset();
    return target;
}

void ChatStore::close() {
    // The factory owns the database, so the pointer is dropped before closeAll can leave it
    // dangling.
    database_ = nullptr;
    if (factory_) {
        factory_->closeAll();
    }
}

bool ChatStore::knownEmpty() const {
    if (database_ != nullptr) {
        return false;
    }
    // A local copy, so that asking does not settle which factory the store will use.
    const std::shared_ptr<DatabaseFactory> factory =
        factory_ ? factory_ : installedDatabaseFactory();
    const QString name = QString::fromLatin1(databaseFileName);
    // A requested open may not have created its file yet, so a missing file proves nothing by
    // then.
    if (!factory || factory->requested(name)) {
        return false;
    }
    const QString path = factory->pathOf(name);
    return !QFileInfo::exists(path) && !QFileInfo::exists(path + QStringLiteral("-wal"));
}

void ChatStore::notifyConfigurationChanged() {
    ConfigurationChanges* changes = changes_.get();
    QMetaObject::invokeMethod(
        changes, [changes] { emit changes->changed(); }, Qt::QueuedConnection);
}

void configureDesktopSqlite() {
    sqlite3_initialize();
    sqlite3* probe = nullptr;
    // The result is not needed: the in-memory database only makes SQLite do its connection set-up
    // on this thread, and closing a null handle is a no-op.
    sqlite3_open_v2(":memory:", &probe, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
    sqlite3_close_v2(probe);
    installDatabaseFactory(createDesktopDatabaseFactory(appPaths::applicationSupportDir()));
}

std::shared_ptr<DatabaseFactory> createDesktopDatabaseFactory(const QString& folder) {
    return std::make_shared<DatabaseFactory>(QDir(folder).filePath(QStringLiteral("databases")));
}
