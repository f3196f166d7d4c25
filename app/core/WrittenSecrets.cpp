/*
 * Records an entry's name as a settings row before its value goes to the secret store, and reads
 * the names back by their key prefix.
 */
#include "core/WrittenSecrets.h"

#include "core/ChatStore.h"
#include "core/Sqlite.h"
#include "platform/SecretStore.h"

namespace writtenSecrets {

// The parameters are copied before the first suspension.
QCoro::Task<> write(ChatStore& store, const QString& entryText, const QString& valueText) {
    const QString entry = entryText;
    const QString value = valueText;
    const QString key = keyPrefix + entry;
    auto remember = [key](SqliteConnection& connection) {
        ChatStore::putSetting(connection, key, QStringLiteral("1"));
    };
    // The row comes first: if the secret store's write then fails, names() still finds the entry.
    co_await store.run(remember);
    co_await store.secretStore().write(entry, value);
}

std::vector<QString> names(SqliteConnection& connection) {
    std::vector<QString> result;
    auto rows = connection.prepare("SELECT key FROM settings WHERE key GLOB ?");
    rows.bind(1, keyPrefix + QLatin1Char('*'));
    while (rows.step()) {
        // Cuts the prefix off again: the key "secret_entry:abc" gives "abc".
        result.push_back(rows.columnText(0).mid(keyPrefix.size()));
    }
    return result;
}

} // namespace writtenSecrets
