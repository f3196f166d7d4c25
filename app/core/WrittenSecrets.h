// The names of every secure-store entry the store has written, kept in the settings table (one
// row each) until all data is cleared: an entry that a failed save or deletion left without its
// service is still found and removed then.
#pragma once

#include <QCoroTask>
#include <QLatin1String>
#include <QString>

#include <vector>

class ChatStore;
class SqliteConnection;

namespace writtenSecrets {

inline constexpr QLatin1String keyPrefix{"secret_entry:"};

// Names the entry in the database, then writes the key.
QCoro::Task<> write(ChatStore& store, const QString& entry, const QString& value);
// Every entry named so far, inside a job on the store's connection.
std::vector<QString> names(SqliteConnection& connection);

} // namespace writtenSecrets
