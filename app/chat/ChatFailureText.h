// The texts an error card shows for a failure. A store failure never shows SQLite's message or
// the database's path: it becomes "i18n.local_data_error" and its real text goes to the log, or
// "i18n.disk_full" when the disk is full.
#pragma once

#include "core/PageHost.h"

#include <QString>

#include <exception>

// The failure's own text: an application failure's message, a store failure's key, or the
// exception's description.
HostText chatFailureMessage(std::exception_ptr failure);
// The key filled with the failure's own text, as F(key, [text]).
HostText chatFailureText(const QString& key, std::exception_ptr failure);
