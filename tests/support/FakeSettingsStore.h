// Settings in memory, with a switch that makes the next writes fail.
#pragma once

#include "core/Errors.h"
#include "core/SettingsStore.h"

#include <map>

// Answers from the values map without suspending, so a test can seed or inspect that map directly.
// Both read counters count calls, whether or not a key was found, whereas writes counts only the
// saves and deletes that went through: with failWrites set, the throw comes before the map or the
// counter changes.
class FakeSettingsStore final : public SettingsStore {
public:
    QCoro::Task<std::optional<QString>> setting(const QString& key) override {
        ++reads;
        const auto found = values.find(key);
        co_return found == values.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    QCoro::Task<QHash<QString, QString>> settings(QStringList keys) override {
        ++batchReads;
        QHash<QString, QString> found;
        for (const QString& key : keys) {
            if (const auto value = values.find(key); value != values.end()) {
                // Keys without a stored value are left out of the result, not mapped to an empty
                // string.
                found.insert(key, value->second);
            }
        }
        co_return found;
    }
    QCoro::Task<> saveSetting(const QString& key, const QString& value) override {
        if (failWrites) {
            throw StateError(QStringLiteral("disk I/O error"));
        }
        ++writes;
        values[key] = value;
        co_return;
    }
    QCoro::Task<> deleteSetting(const QString& key) override {
        if (failWrites) {
            throw StateError(QStringLiteral("disk I/O error"));
        }
        ++writes;
        values.erase(key);
        co_return;
    }

    std::map<QString, QString> values;
    bool failWrites = false;
    int reads = 0;
    int batchReads = 0;
    int writes = 0;
};
