// A fixture over a temporary store with fake keys and a manual clock, counting the
// configuration-change events the store sends.
#pragma once

#include "core/ChatStore.h"
#include "support/Async.h"
#include "support/FakeSecretStore.h"
#include "support/ManualClock.h"
#include "support/TempChatStore.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

class WatchedChatStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        store().setSecretStore(secrets);
        store().setClock(&clock);
        changes = std::make_unique<QSignalSpy>(&store().watchConfigurationChanges(),
                                               &ConfigurationChanges::changed);
    }

    ChatStore& store() { return *temp.store; }
    // Events are queued: they arrive once the event loop runs.
    int events() {
        QCoreApplication::processEvents();
        return static_cast<int>(changes->count());
    }
    std::optional<QString> settingRow(const QString& key) { return await(store().setting(key)); }

    TempChatStore temp;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    ManualClock clock{1'700'000'000'000};
    std::unique_ptr<QSignalSpy> changes;
};
