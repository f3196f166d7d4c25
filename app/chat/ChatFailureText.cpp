#include "chat/ChatFailureText.h"

#include "core/Errors.h"
#include "core/Logging.h"
#include "core/Sqlite.h"
#include "i18n/I18n.h"

#include <sqlite3.h>

HostText chatFailureMessage(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const DatabaseException& error) {
        if (error.primaryCode() == SQLITE_FULL) {
            // The one store failure the user can mend: the text says how.
            return HostText::key(QStringLiteral("i18n.disk_full"));
        }
        qCWarning(logChat) << "store failure shown as local data error:" << error.message();
        return HostText::key(QStringLiteral("i18n.local_data_error"));
    } catch (const AppException& error) {
        return HostText::plain(error.message());
    } catch (const std::exception& error) {
        return HostText::plain(QString::fromUtf8(error.what()));
    } catch (...) {
        return HostText::plain(QStringLiteral("unknown failure"));
    }
}

HostText chatFailureText(const QString& key, std::exception_ptr failure) {
    const HostText inner = chatFailureMessage(failure);
    // F does not look its arguments up: a key argument goes in as its text.
    return HostText::key(key, {inner.isKey ? T(inner.text) : inner.text});
}
