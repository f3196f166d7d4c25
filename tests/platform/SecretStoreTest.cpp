/*
 * Checks how API keys are named and stored: the entry names built for each kind of secret, the
 * rule that refuses control characters and oversized values, and two stores that apply it, one in
 * memory and one backed by the desktop Secret Service. Store calls are asynchronous, and await
 * turns each into its result or its exception. The tests against the real service skip themselves
 * where there is none, and each takes a service name of its own so that it starts without entries.
 */
#include "platform/KeychainSecretStore.h"

#include "i18n/I18n.h"
#include "support/Async.h"
#include "support/FakeSecretStore.h"
#include "support/SecretService.h"

#include <QUuid>

#include <gtest/gtest.h>

TEST(SecretEntries, NamesFollowTheKindAndId) {
    EXPECT_EQ(secretEntries::provider(12), QStringLiteral("provider_12"));
    EXPECT_EQ(secretEntries::search(QStringLiteral("1700000000000000")),
              QStringLiteral("search_1700000000000000"));
    EXPECT_EQ(secretEntries::voice(QStringLiteral("7")), QStringLiteral("voice_7"));
}

TEST(CheckStorableSecret, ControlCharactersAndOversizedValuesAreRefused) {
    // The limit counts UTF-8 bytes, not characters. U+4E2D takes three bytes, so n / 3 + 1 of them
    // always come to more than n bytes although the string is only about a third as long as the
    // limit.
    const std::pair<QString, const char*> refused[] = {
        {QStringLiteral("sk-a\rb"), "i18n.api_key_has_control_characters"},
        {QStringLiteral("sk-a\nb"), "i18n.api_key_has_control_characters"},
        {QStringLiteral("sk-a") + QChar(0) + QStringLiteral("b"),
         "i18n.api_key_has_control_characters"},
        {QStringLiteral("sk-\tab"), "i18n.api_key_has_control_characters"},
        {QStringLiteral("sk-\x7f"), "i18n.api_key_has_control_characters"},
        {QStringLiteral("sk-\u0085"), "i18n.api_key_has_control_characters"},
        {QString(maxSecretBytes + 1, u'a'), "i18n.api_key_too_long"},
        {QString(maxSecretBytes / 3 + 1, u'\u4e2d'), "i18n.api_key_too_long"},
    };
    for (const auto& [value, key] : refused) {
        try {
            checkStorableSecret(value);
            // Reached only when the call returned normally; without it an accepted value would
            // pass unnoticed.
            ADD_FAILURE() << "accepted " << key;
        } catch (const FormatException& error) {
            EXPECT_EQ(error.message(), T(QString::fromLatin1(key)));
        }
    }
    // A value of exactly the limit still passes, so the bound is inclusive; spaces inside a value
    // are allowed too.
    EXPECT_NO_THROW(checkStorableSecret(QString(maxSecretBytes, u'a')));
    EXPECT_NO_THROW(checkStorableSecret(QStringLiteral("sk-proj-AbC_123 with space")));
}

TEST(FakeSecretStore, RefusesWhatTheRealStoreRefuses) {
    FakeSecretStore store;
    EXPECT_THROW(await(store.write(QStringLiteral("provider_1"), QStringLiteral("a\nb"))),
                 FormatException);
    // The refusal has to come before the map is touched, or a rejected value would stay readable.
    EXPECT_TRUE(store.values.empty());
    await(store.write(QStringLiteral("provider_1"), QStringLiteral("k")));
    EXPECT_EQ(await(store.read(QStringLiteral("provider_1"))), QStringLiteral("k"));
}

TEST(KeychainSecretStore, WritesReadsAndDeletesInTheSecretService) {
    if (!testsupport::haveSecretService()) {
        GTEST_SKIP() << testsupport::noSecretService;
    }
    const QString service = testsupport::uniqueKeychainService();
    const QString entry = secretEntries::provider(42);
    const QString value = QStringLiteral("sk-test-") + QUuid::createUuid().toString(QUuid::Id128);
    KeychainSecretStore store(service);
    EXPECT_EQ(store.serviceName(), service);

    EXPECT_EQ(await(store.read(entry)), std::nullopt);
    await(store.write(entry, value));
    EXPECT_EQ(await(store.read(entry)), value);
    // Looks the entry up from outside the store, so a value merely remembered by the object would
    // not satisfy the test.
    EXPECT_TRUE(testsupport::secretToolSearch(service, entry).contains(entry));

    await(store.write(entry, QStringLiteral("sk-second")));
    EXPECT_EQ(await(store.read(entry)), QStringLiteral("sk-second"));
    // Another service name is another set of entries.
    EXPECT_EQ(await(KeychainSecretStore(testsupport::uniqueKeychainService()).read(entry)),
              std::nullopt);

    await(store.remove(entry));
    EXPECT_EQ(await(store.read(entry)), std::nullopt);
    EXPECT_FALSE(testsupport::secretToolSearch(service, entry).contains(entry));
    // Removing an entry that is already gone is not an error.
    EXPECT_NO_THROW(await(store.remove(entry)));
}

TEST(KeychainSecretStore, RefusedValuesNeverReachTheStore) {
    if (!testsupport::haveSecretService()) {
        GTEST_SKIP() << testsupport::noSecretService;
    }
    const QString service = testsupport::uniqueKeychainService();
    KeychainSecretStore store(service);
    EXPECT_THROW(await(store.write(QStringLiteral("voice_1"), QStringLiteral("a\r\nb"))),
                 FormatException);
    EXPECT_THROW(await(store.write(QStringLiteral("voice_1"), QString(4000, u'x'))),
                 FormatException);
    // Both refusals must leave nothing behind, not even a shortened value.
    EXPECT_EQ(await(store.read(QStringLiteral("voice_1"))), std::nullopt);
}
