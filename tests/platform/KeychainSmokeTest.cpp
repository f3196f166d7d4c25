// The test command runs every test inside a private D-Bus session with an unlocked
// gnome-keyring; this shows the Secret Service is there and QtKeychain reaches it.
#include <qt6keychain/keychain.h>

#include <QSignalSpy>
#include <QUuid>

#include "support/SecretService.h"

#include <gtest/gtest.h>

TEST(KeychainSmoke, AValueWrittenThroughQtKeychainReadsBack) {
    if (!testsupport::haveSecretService()) {
        GTEST_SKIP() << testsupport::noSecretService;
    }
    const QString service = QStringLiteral("TavrineTests");
    // A random key for each run keeps the test from reading a value an earlier run left behind.
    const QString key = QStringLiteral("smoke_") + QUuid::createUuid().toString(QUuid::Id128);

    QKeychain::WritePasswordJob write(service);
    // The job lives on the stack, so it must not delete itself once it finishes. The read and
    // delete jobs below need the same setting.
    write.setAutoDelete(false);
    // Without a plain-text fallback, a store that can't be used ends in an error here, not in a
    // pass.
    write.setInsecureFallback(false);
    write.setKey(key);
    write.setTextData(QStringLiteral("secret-value"));
    // The spy is connected before start() so the signal can't be missed. wait() runs the event
    // loop that the job needs, and error() has a meaning only after it.
    QSignalSpy written(&write, &QKeychain::Job::finished);
    write.start();
    ASSERT_TRUE(written.wait(10000));
    ASSERT_EQ(write.error(), QKeychain::NoError) << write.errorString().toStdString();

    QKeychain::ReadPasswordJob read(service);
    read.setAutoDelete(false);
    read.setKey(key);
    QSignalSpy done(&read, &QKeychain::Job::finished);
    read.start();
    ASSERT_TRUE(done.wait(10000));
    ASSERT_EQ(read.error(), QKeychain::NoError) << read.errorString().toStdString();
    EXPECT_EQ(read.textData(), QStringLiteral("secret-value"));

    QKeychain::DeletePasswordJob remove(service);
    remove.setAutoDelete(false);
    remove.setKey(key);
    QSignalSpy removed(&remove, &QKeychain::Job::finished);
    remove.start();
    ASSERT_TRUE(removed.wait(10000));
}
