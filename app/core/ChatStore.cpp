#include "core/ChatStore.h"

#include "core/AppPaths.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

ChatStore& ChatStore::instance() {
    // Lives as long as the process; the application closes its connection at exit.
    static ChatStore* store = new ChatStore();
    return *store;
}

ChatStore::ChatStore(std::shared_ptr<DatabaseFactory> factory)
    : factory_(std::move(factory))
    , changes_(std::make_unique<ConfigurationChanges>()) {}

ChatStore::ChatStore(const QString& applicationSupportFolder)
    : ChatStore(createDesktopDatabaseFactory(applicationSupportFolder)) {}

ChatStore::~ChatStore() = default;

QCoro::Task<Database*> ChatStore::db() {
    if (database_ != nullptr) {
        co_return database_;
    }
    if (!factory_) {
        factory_ = installedDatabaseFactory();
        if (!factory_) {
            factory_ = createDesktopDatabaseFactory(appPaths::applicationSupportDir());
        }
    }
    // The factory opens the path once, so concurrent first calls share one open.
    Database* database =
        co_await factory_->openDatabase(QString::fromLatin1(databaseFileName), openOptions());
    database_ = database;
    co_return database;
}

void ChatStore::close() {
    database_ = nullptr;
    if (factory_) {
        factory_->closeAll();
    }
}

bool ChatStore::knownEmpty() const {
    if (database_ != nullptr) {
        return false;
    }
    const std::shared_ptr<DatabaseFactory> factory =
        factory_ ? factory_ : installedDatabaseFactory();
    const QString name = QString::fromLatin1(databaseFileName);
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
    sqlite3_open_v2(":memory:", &probe, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
    sqlite3_close_v2(probe);
    installDatabaseFactory(createDesktopDatabaseFactory(appPaths::applicationSupportDir()));
}

std::shared_ptr<DatabaseFactory> createDesktopDatabaseFactory(const QString& folder) {
    return std::make_shared<DatabaseFactory>(QDir(folder).filePath(QStringLiteral("databases")));
}
