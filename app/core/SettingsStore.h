// The key/value settings of the application: the small interface that preferences, drafts and
// the service stores need, so that each can be tested over an in-memory fake.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The stored value, or nullopt when there is no row (an empty value is a value).
    virtual QCoro::Task<std::optional<QString>> setting(const QString& key) = 0;
    // The values of those keys that have a row, read together (one read of the store).
    virtual QCoro::Task<QHash<QString, QString>> settings(QStringList keys) = 0;
    // Inserts or replaces the row; a failed write throws and changes nothing.
    virtual QCoro::Task<> saveSetting(const QString& key, const QString& value) = 0;
    virtual QCoro::Task<> deleteSetting(const QString& key) = 0;

    // True only when the store certainly holds no settings and can tell so without opening
    // anything (a profile whose database was never created). A read could then only answer
    // nullopt; callers on the start-up path skip it rather than create the store for it.
    virtual bool knownEmpty() const { return false; }
};
