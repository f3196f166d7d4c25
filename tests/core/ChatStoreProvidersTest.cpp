/*
 * Checks how ChatStore keeps chat services, their API keys and cached model lists, and which
 * changes send an event. The tests save through a helper that waits for the asynchronous store,
 * then also look from outside: at the fake secret map, raw setting rows, direct SQL and the event
 * count. Refused or failed saves must leave those places as they were. The keychain test instead
 * uses a real secret service and searches the database files for the key.
 */
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "support/Async.h"
#include "support/FakeServicePolicy.h"
#include "support/KeychainChatStore.h"
#include "support/SecretService.h"
#include "support/WatchedChatStore.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// The leading 0 is the id of a service not stored yet. A test turns it into the stored form with
// copyWith(id), so two calls with the same arguments compare equal apart from that id.
ProviderConfig storedService(const char* name, const char* baseUrl = "https://api.example.com/v1",
                             ApiProtocol protocol = ApiProtocol::openAi) {
    return {0,
            QString::fromUtf8(name),
            QString::fromUtf8(baseUrl),
            QStringLiteral("model-a"),
            protocol,
            std::nullopt};
}

class ChatStoreProviders : public WatchedChatStoreTest {
protected:
    // Waits for the save and returns the row id. A failed save throws out of await, which is why
    // the tests can wrap this call in EXPECT_THROW.
    qint64 saved(ProviderConfig config, std::optional<QString> key = std::nullopt) {
        return await(store().saveProvider(std::move(config), std::move(key)));
    }
};

} // namespace

TEST_F(ChatStoreProviders, NewServicesGetRowIdsAndKeysUnderThoseIds) {
    EXPECT_TRUE(await(store().providers()).empty());
    ProviderConfig first = storedService("First");
    first.presetId = QStringLiteral("openai");
    const qint64 firstId = saved(first, QStringLiteral("sk-first"));
    const qint64 secondId =
        saved(storedService("Second", "https://b.example", ApiProtocol::anthropic));
    EXPECT_GT(firstId, 0);
    EXPECT_GT(secondId, firstId);
    // The entry name is built from the row id, so the key can only be filed once the row has one.
    // The second service was saved without a key and must leave no entry, not even an empty one.
    EXPECT_EQ(secrets->values,
              (std::map<QString, QString>{
                  {QStringLiteral("provider_%1").arg(firstId), QStringLiteral("sk-first")}}));
    EXPECT_EQ(await(store().apiKey(firstId)), QStringLiteral("sk-first"));
    EXPECT_EQ(await(store().apiKey(secondId)), std::nullopt);

    const auto all = await(store().providers());
    ASSERT_EQ(all.size(), 2u);
    // The service saved last comes first in the list.
    EXPECT_EQ(
        all[0],
        storedService("Second", "https://b.example", ApiProtocol::anthropic).copyWith(secondId));
    EXPECT_EQ(all[1], first.copyWith(firstId));
    // Two saves give two events; writing the first key along with its row adds none.
    EXPECT_EQ(events(), 2);
}

TEST_F(ChatStoreProviders, AnEmptyOrAbsentKeyKeepsTheStoredOne) {
    const qint64 id = saved(storedService("S"), QStringLiteral("sk-1"));
    ProviderConfig renamed = storedService("Renamed").copyWith(id);
    // An empty string counts as no key, so a rename that leaves the key field blank can't erase
    // the stored key. The same id comes back because the row is updated, not added again.
    EXPECT_EQ(saved(renamed, QString()), id);
    EXPECT_EQ(saved(renamed, std::nullopt), id);
    EXPECT_EQ(await(store().apiKey(id)), QStringLiteral("sk-1"));
    EXPECT_EQ(await(store().providers()).front().name, QStringLiteral("Renamed"));
    saved(renamed, QStringLiteral("sk-2"));
    EXPECT_EQ(await(store().apiKey(id)), QStringLiteral("sk-2"));
    // One event for the first save, two for the renames and one for the new key.
    EXPECT_EQ(events(), 4);
}

// The cache survives a save only if the base URL and protocol stay the same and no new key is
// given, since a change to any of them may change which models are on offer.
TEST_F(ChatStoreProviders, SavingKeepsOrDropsTheModelCacheByItsRules) {
    struct Case {
        const char* what;
        std::optional<QString> key;
        const char* baseUrl;
        ApiProtocol protocol;
        bool kept;
    };
    const Case cases[] = {
        {"same endpoint, no key", std::nullopt, "https://api.example.com/v1", ApiProtocol::openAi,
         true},
        {"same endpoint, empty key", QString(), "https://api.example.com/v1", ApiProtocol::openAi,
         true},
        {"same endpoint, new key", QStringLiteral("sk-new"), "https://api.example.com/v1",
         ApiProtocol::openAi, false},
        {"other base URL", std::nullopt, "https://api.example.com/v2", ApiProtocol::openAi, false},
        {"other protocol only", std::nullopt, "https://api.example.com/v1", ApiProtocol::anthropic,
         false},
    };
    for (const Case& c : cases) {
        // Each case gets a service of its own, so a cache dropped or kept in one case can't affect
        // the next.
        const ProviderConfig stored = storedService("S").copyWith(saved(storedService("S")));
        await(store().saveModelCache(stored, {QStringLiteral("m1")}));
        ASSERT_TRUE(await(store().cachedModels(stored)).has_value()) << c.what;

        ProviderConfig edited = stored;
        edited.baseUrl = QString::fromUtf8(c.baseUrl);
        edited.protocol = c.protocol;
        saved(edited, c.key);
        // Looks at the raw row because cachedModels also answers nothing when the endpoint
        // differs, which would hide a row that the save failed to drop.
        EXPECT_EQ(settingRow(QStringLiteral("model_cache_%1").arg(stored.id)).has_value(), c.kept)
            << c.what;
    }
}

TEST_F(ChatStoreProviders, ModelCacheIsSortedDeduplicatedAndTiedToItsEndpoint) {
    const ProviderConfig stored = storedService("S").copyWith(saved(storedService("S")));
    clock.setNowMs(1'700'000'123'456);
    // Blank ids are dropped and the second "a" is merged, but " b" keeps its space. The order is
    // by character code: space (0x20), then "B" (0x42), then "a" (0x61).
    await(store().saveModelCache(stored, {QStringLiteral(" b"), QStringLiteral("a"),
                                          QStringLiteral("a"), QStringLiteral("B"), QString()}));
    const auto cached = await(store().cachedModels(stored));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->models, (QStringList{" b", "B", "a"}));
    EXPECT_EQ(cached->baseUrl, stored.baseUrl);
    // The clock gives milliseconds and the cache keeps microseconds, hence the three extra zeros.
    EXPECT_EQ(cached->fetchedAtUs, 1'700'000'123'456'000);

    // Only blank ids: nothing stored, the older cache stays.
    await(store().saveModelCache(stored, {QStringLiteral("  "), QString()}));
    EXPECT_EQ(await(store().cachedModels(stored))->models, (QStringList{" b", "B", "a"}));

    // A differing base URL hides the cache when it is read but doesn't delete it: the row is still
    // there afterwards.
    ProviderConfig elsewhere = stored;
    elsewhere.baseUrl = QStringLiteral("https://other.example/v1");
    EXPECT_EQ(await(store().cachedModels(elsewhere)), std::nullopt);
    EXPECT_TRUE(settingRow(QStringLiteral("model_cache_%1").arg(stored.id)).has_value());

    // Text that can't be parsed reads as no cache rather than as an error, and the row can still
    // be deleted.
    await(store().saveSetting(QStringLiteral("model_cache_%1").arg(stored.id),
                              QStringLiteral("{damaged")));
    EXPECT_EQ(await(store().cachedModels(stored)), std::nullopt);

    await(store().deleteModelCache(stored.id));
    EXPECT_EQ(settingRow(QStringLiteral("model_cache_%1").arg(stored.id)), std::nullopt);

    // A service not stored yet has no cache.
    await(store().saveModelCache(storedService("S"), {QStringLiteral("x")}));
    EXPECT_EQ(await(store().cachedModels(storedService("S"))), std::nullopt);
    // With id 0 the row would have had this name.
    EXPECT_EQ(settingRow(QStringLiteral("model_cache_0")), std::nullopt);
}

TEST_F(ChatStoreProviders, KeysWithControlCharactersAreRefusedBeforeAnyWrite) {
    const qint64 id = saved(storedService("S"), QStringLiteral("sk-ok"));
    await(store().saveModelCache(storedService("S").copyWith(id), {QStringLiteral("m")}));
    const int before = events();
    // The first three keys hold a line break or a null character. The last has only plain letters
    // and is refused for its length of 3000.
    for (const QString& key : {QStringLiteral("sk\r\nX-Injected: 1"), QStringLiteral("sk\n"),
                               QStringLiteral("a") + QChar(0), QString(3000, u'k')}) {
        // Both paths are tried, the update of a stored service and the insert of a new one.
        EXPECT_THROW(saved(storedService("Renamed").copyWith(id), key), FormatException);
        EXPECT_THROW(saved(storedService("New"), key), FormatException);
    }
    EXPECT_EQ(await(store().providers()).size(), 1u);
    EXPECT_EQ(await(store().providers()).front().name, QStringLiteral("S"));
    EXPECT_EQ(await(store().apiKey(id)), QStringLiteral("sk-ok"));
    // An accepted new key would have dropped this cache, so its presence shows that the refusal
    // came first.
    EXPECT_TRUE(await(store().cachedModels(storedService("S").copyWith(id))).has_value());
    EXPECT_EQ(events(), before);
}

TEST_F(ChatStoreProviders, SavingAServiceThatHasGoneFailsBeforeItsKeyIsWritten) {
    const qint64 id = saved(storedService("S"));
    // Deletes the row by direct SQL, so the store isn't told and the later save still carries an
    // id that matches nothing.
    temp.query([id](SqliteConnection& connection) {
        connection.execute("DELETE FROM providers WHERE id = ?", id);
    });
    const int before = events();
    try {
        saved(storedService("S").copyWith(id), QStringLiteral("sk-late"));
        ADD_FAILURE() << "saved a deleted service";
    } catch (const FormatException& error) {
        EXPECT_EQ(error.message(), T(QStringLiteral("i18n.provider_no_longer_exists")));
    }
    // The first save had no key, so an entry here could only come from the refused one.
    EXPECT_TRUE(secrets->values.empty());
    EXPECT_TRUE(await(store().providers()).empty());
    EXPECT_EQ(events(), before);
}

TEST_F(ChatStoreProviders, ARefusalOfTheRegionalRuleWritesNothing) {
    FakeServicePolicy policy(FakeServicePolicy::Rule::refusesTheCheck);
    // The policy is installed as a pointer to a local object, so it must be taken out before the
    // test ends. EXPECT_THROW doesn't leave the function on failure, so the removal below still
    // runs.
    servicePolicy::install(&policy);
    EXPECT_THROW(saved(storedService("S"), QStringLiteral("sk")), AppException);
    servicePolicy::install(nullptr);
    EXPECT_EQ(policy.checks(), 1);
    EXPECT_TRUE(await(store().providers()).empty());
    EXPECT_TRUE(secrets->values.empty());
    EXPECT_EQ(events(), 0);
}

TEST_F(ChatStoreProviders, AFailedKeyWriteKeepsNoNewRowAndSendsNoEvent) {
    secrets->failWrites = true;
    EXPECT_THROW(saved(storedService("S"), QStringLiteral("sk")), SecretStoreException);
    // The key's name needs the row id, yet a failed key write must not leave behind a service
    // without its key.
    EXPECT_TRUE(await(store().providers()).empty());
    EXPECT_EQ(events(), 0);
    secrets->failReads = true;
    // A failed read throws instead of returning nothing, which would look like a service that has
    // no key.
    EXPECT_THROW(await(store().apiKey(1)), SecretStoreException);
}

// A stored service of a protocol this version does not know never fails the list: alone, it
// leaves the list empty.
TEST_F(ChatStoreProviders, AnUnknownStoredProtocolIsLeftOutOfTheList) {
    // Written by direct SQL because the protocol is one the store can't read back as an
    // ApiProtocol.
    temp.query([](SqliteConnection& connection) {
        connection.execute("INSERT INTO providers (name, protocol, base_url, model) "
                           "VALUES ('x', 'carrier_pigeon', 'https://a.example', 'm')");
    });
    EXPECT_TRUE(await(store().providers()).empty());
    EXPECT_EQ(await(store().unusableProviders()).size(), 1u);
}

TEST_F(ChatStoreProviders, SavingASpeechServiceSettingSendsNoEventButSelectingOneDoes) {
    saved(storedService("S"));
    await(store().saveSetting(settingsKeys::voiceProviders, QStringLiteral("[]")));
    // This one event belongs to the service saved above; the setting added none.
    EXPECT_EQ(events(), 1);
    await(store().saveSetting(settingsKeys::voiceAsrId, QStringLiteral("1")));
    EXPECT_EQ(events(), 2);
}

// The real key store: a key saved with the service reads back, secret-tool finds its entry,
// and neither the database nor its journal holds any trace of it.
using ChatStoreProvidersKeychain = KeychainChatStoreTest;

TEST_F(ChatStoreProvidersKeychain, KeysLiveInTheSecretServiceAndNeverInTheDatabase) {
    // The random part keeps entries from earlier runs from matching, and the fixed prefix gives
    // the file search below something to look for.
    const QString key = QStringLiteral("sk-trace-") + QUuid::createUuid().toString(QUuid::Id128);

    const qint64 id = await(temp.store->saveProvider(
        {0, QStringLiteral("Keyed"), QStringLiteral("https://api.example.com/v1"),
         QStringLiteral("m"), ApiProtocol::openAi, std::nullopt},
        key));
    EXPECT_EQ(await(temp.store->apiKey(id)), key);

    EXPECT_TRUE(testsupport::secretToolSearch(serviceName, secretEntries::provider(id))
                    .contains(secretEntries::provider(id)));

    bool sawTheRow = false; // the search does find what was written
    // Under write-ahead logging, recent commits may still be in the "-wal" file and not yet in the
    // main one, so both are searched.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile file(temp.databasePath() + suffix);
        if (!file.exists()) {
            continue;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        sawTheRow = sawTheRow || bytes.contains("https://api.example.com/v1");
        // Checked without printing either side, so a failure never shows the key.
        EXPECT_FALSE(bytes.contains(key.toUtf8()))
            << "key found in the database" << suffix.toStdString();
        // QString holds UTF-16, two bytes per unit: the 9-character prefix and 32 hex digits make
        // 41 units, or 82 bytes.
        const QByteArray utf16(reinterpret_cast<const char*>(key.utf16()), key.size() * 2);
        EXPECT_FALSE(bytes.contains(utf16)) << "key found as UTF-16" << suffix.toStdString();
        // Also catches a key that was stored only in part.
        EXPECT_FALSE(bytes.contains(QByteArray("sk-trace-")));
    }
    EXPECT_TRUE(sawTheRow);
    // The entry lives outside the database folder, so it has to be removed separately.
    await(keychain->remove(secretEntries::provider(id)));
}

// A service of a protocol this version does not know (a later version's) hides nothing: the
// others are listed, it is listed apart as unusable, and no save or delete of another service
// rewrites its row.
TEST_F(ChatStoreProviders, AServiceOfAnUnknownProtocolIsSetApartAndNeverRewritten) {
    const qint64 known = saved(storedService("Known"));
    auto addFuture = [](SqliteConnection& c) {
        c.execute("INSERT INTO providers (name, protocol, base_url, model) "
                  "VALUES ('Future', 'gemini_live', 'https://future.example', 'f1')");
        return c.lastInsertRowId();
    };
    const qint64 future = temp.query(addFuture);
    // Joins the inserted columns into one text, so a change to any of them shows in a single
    // comparison.
    auto rowOf = [future](SqliteConnection& c) {
        return c.queryText("SELECT name || '|' || protocol || '|' || base_url || '|' || model "
                           "FROM providers WHERE id = ?",
                           future);
    };
    const std::optional<QString> before = temp.query(rowOf);

    const auto usable = await(store().providers());
    ASSERT_EQ(usable.size(), 1u);
    EXPECT_EQ(usable[0].id, known);
    // The protocol is reported as the stored text, since no enum value stands for it.
    EXPECT_EQ(await(store().unusableProviders()),
              (std::vector<UnusableProvider>{
                  {future, QStringLiteral("Future"), QStringLiteral("gemini_live")}}));

    // A rename, an insert and a delete of other services, each a chance to touch the foreign row
    // by mistake.
    saved(storedService("Known, renamed").copyWith(known));
    saved(storedService("Another"));
    await(store().deleteProvider(known));
    EXPECT_EQ(temp.query(rowOf), before);
    EXPECT_EQ(await(store().unusableProviders()).size(), 1u);
}
