// The settings table: one text value per text key.
#include "core/ChatStore.h"

#include "core/SettingsKeys.h"

namespace {

constexpr std::string_view selectSetting = "SELECT value FROM settings WHERE key = ? LIMIT 1";
constexpr std::string_view replaceSetting =
    "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)";
constexpr std::string_view deleteSettingRow = "DELETE FROM settings WHERE key = ?";

} // namespace

void ChatStore::putSetting(SqliteConnection& connection, const QString& key, const QString& value) {
    connection.execute(replaceSetting, key, value);
}

std::optional<QString> ChatStore::settingValue(SqliteConnection& connection, const QString& key) {
    auto statement = connection.prepare(selectSetting);
    statement.bind(1, key);
    if (!statement.step()) {
        return std::nullopt;
    }
    // A NULL cannot be stored (NOT NULL), but a foreign writer's blob still reads as text.
    return statement.columnText(0);
}

void ChatStore::removeSetting(SqliteConnection& connection, const QString& key) {
    connection.execute(deleteSettingRow, key);
}

bool ChatStore::firesConfigurationChange(const QString& key) {
    for (QLatin1String fires : settingsKeys::configurationChangeKeys) {
        if (key == fires) {
            return true;
        }
    }
    return false;
}

// The parameters are copied before the first suspension: a caller may pass temporaries and
// await later.
QCoro::Task<std::optional<QString>> ChatStore::setting(const QString& keyText) {
    const QString key = keyText;
    auto job = [key](SqliteConnection& connection) { return settingValue(connection, key); };
    co_return co_await run(job);
}

QCoro::Task<QHash<QString, QString>> ChatStore::settings(QStringList keys) {
    auto job = [keys](SqliteConnection& connection) {
        // One read transaction: the file's read lock is taken once, not once per key, and the
        // values are those of one moment. A failure rolls it back with the job.
        connection.prepare("BEGIN").run();
        QHash<QString, QString> values;
        for (const QString& key : keys) {
            if (std::optional<QString> value = settingValue(connection, key)) {
                values.insert(key, std::move(*value));
            }
        }
        connection.prepare("COMMIT").run();
        return values;
    };
    co_return co_await run(job);
}

QCoro::Task<> ChatStore::saveSetting(const QString& keyText, const QString& valueText) {
    const QString key = keyText;
    const QString value = valueText;
    auto job = [key, value](SqliteConnection& connection) { putSetting(connection, key, value); };
    co_await run(job);
    // Only reached once the row is committed: a failed write throws past this.
    if (firesConfigurationChange(key)) {
        notifyConfigurationChanged();
    }
}

QCoro::Task<> ChatStore::deleteSetting(const QString& keyText) {
    const QString key = keyText;
    auto job = [key](SqliteConnection& connection) { removeSetting(connection, key); };
    co_await run(job);
}
