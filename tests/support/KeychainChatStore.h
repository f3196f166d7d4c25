// A fixture over a temporary store whose keys go to the real Secret Service, under a service
// name of its own; the test skips without a session bus. It checks where a key ended up.
#pragma once

#include "platform/KeychainSecretStore.h"
#include "support/SecretService.h"
#include "support/TempChatStore.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

class KeychainChatStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::haveSecretService()) {
            GTEST_SKIP() << testsupport::noSecretService;
        }
        temp.store->setSecretStore(keychain);
    }

    bool entryFound(const QString& entry) const {
        return testsupport::secretToolSearch(serviceName, entry).contains(entry);
    }
    // Checked without printing either side, so a failure never shows the key.
    void expectNotInDatabase(const QByteArray& secret) const {
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            QFile file(temp.databasePath() + suffix);
            if (file.open(QIODevice::ReadOnly)) {
                EXPECT_FALSE(file.readAll().contains(secret)) << suffix.toStdString();
            }
        }
    }

    TempChatStore temp;
    const QString serviceName = testsupport::uniqueKeychainService();
    std::shared_ptr<KeychainSecretStore> keychain =
        std::make_shared<KeychainSecretStore>(serviceName);
};
