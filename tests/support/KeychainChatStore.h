// A fixture over a temporary store whose keys go to the real Secret Service, under a service
// name of its own; the test skips without a session bus.
#pragma once

#include "platform/KeychainSecretStore.h"
#include "support/SecretService.h"
#include "support/TempChatStore.h"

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

    TempChatStore temp;
    const QString serviceName = testsupport::uniqueKeychainService();
    std::shared_ptr<KeychainSecretStore> keychain =
        std::make_shared<KeychainSecretStore>(serviceName);
};
