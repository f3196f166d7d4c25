// The secret store in memory, with switches that make the next calls fail or wait.
#pragma once

#include "platform/SecretStore.h"
#include "support/HeldAnswers.h"

#include <map>

class FakeSecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(const QString& entry) override {
        // Counts failed and held reads too, whereas writes counts only the calls that got past
        // failWrites.
        ++reads;
        if (failReads) {
            throw SecretStoreException(QStringLiteral("key store locked"));
        }
        // A held read takes its result from heldReads and does not look at values, so the test
        // must supply the stored text itself. failReads is checked first and wins over holding.
        if (heldReads != nullptr) {
            auto waiting = heldReads->next();
            co_return co_await std::move(waiting);
        }
        const auto found = values.find(entry);
        co_return found == values.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    QCoro::Task<> remove(const QString& entry) override {
        if (failWrites) {
            throw SecretStoreException(QStringLiteral("key store locked"));
        }
        // Removals and stores share this counter, and removing an entry that does not exist still
        // counts.
        ++writes;
        values.erase(entry);
        co_return;
    }

    std::map<QString, QString> values;
    bool failReads = false;
    bool failWrites = false;
    // Not owned: the test keeps the object alive while reads can reach it.
    HeldAnswers<std::optional<QString>>* heldReads = nullptr; // set: reads wait for the test
    int reads = 0;
    int writes = 0;

protected:
    QCoro::Task<> store(const QString& entry, const QString& value) override {
        if (failWrites) {
            throw SecretStoreException(QStringLiteral("key store locked"));
        }
        ++writes;
        values[entry] = value;
        co_return;
    }
};
