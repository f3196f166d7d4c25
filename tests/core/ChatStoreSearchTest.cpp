/*
 * Drives a ChatStore through saving, listing, choosing and deleting search and speech services,
 * then compares three things: what the store returns, the raw setting rows, and the secrets held
 * apart from them. The builders below return complete configs, so a test changes just the fields
 * it is about. Store calls are coroutines that await() runs to their end, so each step sees the
 * result of the one before. Model services matter throughout, because a search or speech service
 * can link to one by id, borrow its key and disappear with it.
 */
#include "core/BaseUrl.h"
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "support/Async.h"
#include "support/FakeServicePolicy.h"
#include "support/WatchedChatStore.h"

#include <gtest/gtest.h>

namespace {

// The leading 0 stands in for an id not yet assigned; addModel() returns the real one. The name is
// the same for every address, so a test where some addresses behave differently shows that the
// address decides and not the name.
ProviderConfig modelService(const char* baseUrl, ApiProtocol protocol = ApiProtocol::openAi) {
    return {0,
            QStringLiteral("DeepSeek"),
            QString::fromUtf8(baseUrl),
            QStringLiteral("m"),
            protocol,
            std::nullopt};
}

// Sets no link to a model service, so saving it for the first time needs a key of its own. Calling
// it again with the same id describes the same service, which makes a second save an update.
SearchProviderConfig ownSearch(const char* id = "100") {
    SearchProviderConfig config;
    config.id = QString::fromUtf8(id);
    config.name = QStringLiteral("Tavily");
    config.service = SearchService::tavily;
    config.endpoint = QStringLiteral("https://api.tavily.com/search");
    return config;
}

// A link is the id of the model service whose key may be borrowed; without one the service relies
// on its own stored key.
VoiceProviderConfig voice(const char* id, VoiceProtocol protocol, const char* baseUrl,
                          std::optional<qint64> link = std::nullopt) {
    return {QString::fromUtf8(id),
            QStringLiteral("V"),
            protocol,
            QString::fromUtf8(baseUrl),
            QStringLiteral("asr"),
            QStringLiteral("tts"),
            QStringLiteral("alloy"),
            link};
}

// Turns a failure into its message so that it can be compared as a value. The marker text makes a
// task that wrongly succeeds show up as a mismatch, and an exception not derived from AppException
// passes through and fails the test.
QString taskFailure(QCoro::Task<> task) {
    try {
        await(std::move(task));
    } catch (const AppException& error) {
        return error.message();
    }
    return QStringLiteral("<no failure>");
}

class ChatStoreSearch : public WatchedChatStoreTest {
protected:
    // Writes the row as given, past the calls that handle services, which lets a test plant a
    // damaged list or a choice of its own.
    void put(const QString& key, const QString& value) { await(store().saveSetting(key, value)); }
    // Returns the id the store assigned, which later forms names such as "text_<id>" and
    // "provider_<id>".
    qint64 addModel(const char* baseUrl, ApiProtocol protocol = ApiProtocol::openAi,
                    const char* key = "sk-model") {
        return await(store().saveProvider(modelService(baseUrl, protocol), QString::fromUtf8(key)));
    }
    // Keeps the order of the store's list, so comparing the result checks order as well as
    // membership.
    QStringList searchIds() {
        QStringList ids;
        for (const auto& service : await(store().searchProviders())) {
            ids.append(service.id);
        }
        return ids;
    }
};

} // namespace

// Of the three model services just the first gives a search service: the same host on port 8443
// and another host do not, although all three share one name.
TEST_F(ChatStoreSearch, DeepSeekServicesDeriveASearchServiceThatIsChosenWhileNoneIs) {
    const qint64 id = addModel("https://api.deepseek.com");
    addModel("https://api.deepseek.com:8443");
    addModel("https://api.example.com/v1");
    // The derived id is built from the model service's id, so id 1 would give "text_1" and the
    // link can be followed back.
    const QString derived = QStringLiteral("text_") + QString::number(id);
    EXPECT_EQ(searchIds(), QStringList{derived});
    EXPECT_EQ(await(store().selectedSearchProvider())->id, derived);
    // The derived service has no secret of its own, so its key is the one saved with the model
    // service.
    EXPECT_EQ(await(store().searchApiKey(*await(store().selectedSearchProvider()))),
              QStringLiteral("sk-model"));
    // An empty row differs from an absent one. With no row the derived service is chosen by
    // default; with an empty row nothing is chosen, although the derived service still exists.
    put(settingsKeys::searchProviderId, QString());
    EXPECT_FALSE(await(store().selectedSearchProvider()));

    // Saving the derived service with other options stores it in its place.
    SearchProviderConfig custom = await(store().searchProviders()).front();
    custom.maxResults = 8;
    // The empty key is accepted because the copied config is still linked to the model service and
    // takes its key from there.
    await(store().saveSearchProvider(custom, QString()));
    const auto services = await(store().searchProviders());
    // Still one service: the stored entry has the derived id and hides the derived one instead of
    // standing beside it.
    ASSERT_EQ(services.size(), 1);
    EXPECT_EQ(services[0].maxResults, 8);
    EXPECT_TRUE(
        settingRow(settingsKeys::searchProviders)->contains(QStringLiteral("\"maxResults\":8")));
    // Saving chose it, since the choice was empty.
    EXPECT_EQ(settingRow(settingsKeys::searchProviderId), derived);
    // A copy of the borrowed key under "search_" would go stale once the model service's key
    // changed.
    EXPECT_FALSE(secrets->values.count(QStringLiteral("search_") + derived));

    // A linked service whose endpoint moved away gets no key.
    custom.endpoint = QStringLiteral("https://elsewhere.example/v1/tools/search");
    // This change is made in memory and not saved: the decision rests on the config passed in, so
    // even an unsaved endpoint cannot draw the model service's key.
    EXPECT_FALSE(await(store().searchApiKey(custom)));
}

TEST_F(ChatStoreSearch, SaveChecksInOrderAndWriteNothingOnFailure) {
    const qint64 other = addModel("https://api.example.com/v1");
    SearchProviderConfig blankName = ownSearch();
    // U+3000 is the ideographic space, so a name counts as blank by Unicode white space and not
    // just by ASCII spaces.
    blankName.name = QStringLiteral(" \u3000");
    SearchProviderConfig tooMany = ownSearch();
    // 11 results are refused, while the test above stores 8. The endpoint is wrong as well, so
    // getting the message about name and count proves that this check runs before the one on the
    // address.
    tooMany.maxResults = 11;
    tooMany.endpoint = QStringLiteral("not a url");
    SearchProviderConfig badEndpoint = ownSearch();
    badEndpoint.endpoint = QStringLiteral("http://example.com/search");
    SearchProviderConfig linkedWithoutKey = ownSearch();
    // The link leads to a model service whose address yields no search service, so there is no key
    // to borrow. The "k" passed with it in the table does not rescue the save.
    linkedWithoutKey.textProviderId = other;
    QString endpointMessage;
    // The expected text comes from validateBaseUrl() itself, so the test follows its wording. The
    // assertion after it stops the test if the address was accepted, as an empty message would
    // prove nothing.
    try {
        validateBaseUrl(badEndpoint.endpoint);
    } catch (const FormatException& error) {
        endpointMessage = error.message();
    }
    ASSERT_FALSE(endpointMessage.isEmpty());

    // The first four rows pass "k", a usable key, so it is the config that gets refused. The last
    // three pass a valid config with a key that is blank or holds a control character: a line
    // feed, or 0x7F, which is DEL.
    struct Case {
        SearchProviderConfig config;
        const char* key;
        QString message;
    } cases[] = {
        {blankName, "k", T(QStringLiteral("i18n.search_name_and_count_required"))},
        {tooMany, "k", T(QStringLiteral("i18n.search_name_and_count_required"))},
        {badEndpoint, "k", endpointMessage},
        {linkedWithoutKey, "k", T(QStringLiteral("i18n.search_text_key_unavailable"))},
        {ownSearch(), "  ", T(QStringLiteral("i18n.enter_the_search_api_key"))},
        // The secure store's own check, with the text every kind of key is refused with.
        {ownSearch(), "bad\nkey", T(QStringLiteral("i18n.api_key_has_control_characters"))},
        {ownSearch(), "bad\x7F", T(QStringLiteral("i18n.api_key_has_control_characters"))},
    };
    // All rows share one store. That works because a refused save leaves nothing behind for the
    // next row to trip over.
    for (Case& c : cases) {
        EXPECT_EQ(taskFailure(store().saveSearchProvider(c.config, QString::fromUtf8(c.key))),
                  c.message)
            << c.key;
    }
    EXPECT_EQ(taskFailure(store().saveVoiceProvider(
                  voice("v1", VoiceProtocol::openAi, "https://api.openai.com/v1"),
                  QStringLiteral("bad\nkey"))),
              T(QStringLiteral("i18n.api_key_has_control_characters")));
    // The rows must be absent, which is stricter than empty: even an "[]" written before the
    // refusal would fail here.
    EXPECT_FALSE(settingRow(settingsKeys::searchProviders));
    EXPECT_FALSE(settingRow(settingsKeys::searchProviderId));
    EXPECT_FALSE(settingRow(settingsKeys::voiceProviders));
    EXPECT_EQ(secrets->values.size(), 1u); // only the model service's key
}

TEST_F(ChatStoreSearch, AnExistingServiceKeepsItsStoredKeyWhileKindAndEndpointStay) {
    // The blanks around the key are trimmed before it is stored, as pasted keys often carry them.
    await(store().saveSearchProvider(ownSearch(), QStringLiteral("  sk-search  ")));
    EXPECT_EQ(secrets->values[QStringLiteral("search_100")], QStringLiteral("sk-search"));
    EXPECT_EQ(settingRow(settingsKeys::searchProviderId), QStringLiteral("100"));
    // The save wrote both the list and the choice, yet listeners hear of it once.
    EXPECT_EQ(events(), 1);

    SearchProviderConfig renamed = ownSearch();
    renamed.name = QStringLiteral("Renamed");
    // An empty key here means "keep the stored one". It is accepted because just the name differs
    // from the saved service.
    await(store().saveSearchProvider(renamed, QString()));
    EXPECT_EQ(await(store().searchProviders()).front().name, QStringLiteral("Renamed"));
    EXPECT_EQ(secrets->values[QStringLiteral("search_100")], QStringLiteral("sk-search"));

    SearchProviderConfig moved = ownSearch();
    // The host is unchanged and just the path differs, yet the key must be entered again: the
    // whole endpoint is compared, so a stored key does not follow a service to a new address.
    moved.endpoint = QStringLiteral("https://api.tavily.com/v2/search");
    EXPECT_EQ(taskFailure(store().saveSearchProvider(moved, QString())),
              T(QStringLiteral("i18n.enter_the_search_api_key")));

    // Another service saved later leaves the choice alone.
    await(store().saveSearchProvider(ownSearch("200"), QStringLiteral("k2")));
    EXPECT_EQ(settingRow(settingsKeys::searchProviderId), QStringLiteral("100"));
    // The rename replaced its entry instead of adding a second "100", and the new service was
    // appended after it.
    EXPECT_EQ(searchIds(), (QStringList{"100", "200"}));
}

TEST_F(ChatStoreSearch, DeletingTheChosenServiceSwitchesSearchOff) {
    await(store().saveSearchProvider(ownSearch(), QStringLiteral("k")));
    await(store().saveSearchProvider(ownSearch("200"), QStringLiteral("k2")));
    put(settingsKeys::searchEnabled, QStringLiteral("1"));
    // The saves and the put above fired events too, so the count is taken from here.
    const int before = events();
    // "200" is not the chosen service, so search stays on. The next deletion takes "100", which
    // was chosen by being saved first.
    await(store().deleteSearchProvider(QStringLiteral("200")));
    EXPECT_EQ(settingRow(settingsKeys::searchEnabled), QStringLiteral("1"));
    await(store().deleteSearchProvider(QStringLiteral("100")));
    // The choice is emptied and not handed to another service. An emptied row also keeps a derived
    // service from being picked by default.
    EXPECT_EQ(settingRow(settingsKeys::searchProviderId), QString());
    EXPECT_EQ(settingRow(settingsKeys::searchEnabled), QStringLiteral("0"));
    EXPECT_EQ(settingRow(settingsKeys::searchProviders), QStringLiteral("[]"));
    EXPECT_FALSE(secrets->values.count(QStringLiteral("search_100")));
    // At least one event for each of the two deletions; the lower bound leaves the store free to
    // fire more.
    EXPECT_GE(events() - before, 2);

    // An unknown id is no error and leaves the list as it was.
    await(store().deleteSearchProvider(QStringLiteral("never")));
    EXPECT_EQ(settingRow(settingsKeys::searchProviders), QStringLiteral("[]"));
}

TEST_F(ChatStoreSearch, ADamagedSearchListFailsEveryOperationAndStaysAsItIs) {
    // The text is valid JSON, but its element cannot be read as a search service.
    const QString damaged =
        QStringLiteral(R"([{"id":"1","name":"n","service":"bing","endpoint":"e"}])");
    put(settingsKeys::searchProviders, damaged);
    EXPECT_THROW(await(store().searchProviders()), AppException);
    EXPECT_THROW(await(store().selectedSearchProvider()), AppException);
    // Saving has to fail as well: going on with an unreadable list as if it were empty would
    // overwrite the entries in it.
    EXPECT_THROW(await(store().saveSearchProvider(ownSearch(), QStringLiteral("k"))), AppException);
    EXPECT_THROW(await(store().deleteSearchProvider(QStringLiteral("1"))), AppException);
    EXPECT_EQ(settingRow(settingsKeys::searchProviders), damaged);
}

// The speech list treats what it cannot read differently from the search list: the element is left
// out of the results but kept in the row, so saving or deleting another service does not destroy
// it.
TEST_F(ChatStoreSearch, SpeechListKeepsAnUnknownDialectElement) {
    const QString unknown = QStringLiteral(
        R"({"id":"future","name":"F","protocol":"whisperNext","baseUrl":"b","asrModel":"a","ttsModel":"t","voice":"v","textProviderId":null})");
    put(settingsKeys::voiceProviders, QLatin1Char('[') + unknown + QLatin1Char(']'));
    EXPECT_TRUE(await(store().voiceProviders()).isEmpty());

    await(store().saveVoiceProvider(voice("v1", VoiceProtocol::openAi, "https://api.openai.com/v1"),
                                    QStringLiteral(" sk-voice ")));
    const auto services = await(store().voiceProviders());
    ASSERT_EQ(services.size(), 1);
    EXPECT_EQ(services[0].id, QStringLiteral("v1"));
    EXPECT_EQ(secrets->values[QStringLiteral("voice_v1")], QStringLiteral("sk-voice"));
    // The raw row is parsed here because voiceProviders() leaves the unknown element out. Two
    // elements, with the unknown one first, show that it kept its place and "v1" was appended.
    const Json stored = Json::parse(settingRow(settingsKeys::voiceProviders)->toStdString());
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0]["protocol"], "whisperNext");

    await(store().deleteVoiceProvider(QStringLiteral("v1")));
    // The one element left is the unknown one, since "v1" was just deleted.
    EXPECT_EQ(Json::parse(settingRow(settingsKeys::voiceProviders)->toStdString()).size(), 1);
    EXPECT_FALSE(secrets->values.count(QStringLiteral("voice_v1")));

    // Not an array at all: read as empty and replaced by the next save.
    put(settingsKeys::voiceProviders, QStringLiteral("{broken"));
    EXPECT_TRUE(await(store().voiceProviders()).isEmpty());
    await(store().saveVoiceProvider(voice("v2", VoiceProtocol::mimo, "https://m.example/v1"),
                                    QStringLiteral("k")));
    EXPECT_EQ(await(store().voiceProviders()).size(), 1);
}

TEST_F(ChatStoreSearch, SaveVoiceProviderRefusedByTheRegionalRuleWritesNothing) {
    FakeServicePolicy refusing(FakeServicePolicy::Rule::refusesTheCheck);
    // The policy is global and points at a local object, so it must be uninstalled before this
    // test returns. EXPECT_THROW catches whatever is thrown, so the call that resets it is reached
    // even when the expectation fails.
    servicePolicy::install(&refusing);
    EXPECT_THROW(
        await(store().saveVoiceProvider(
            voice("v1", VoiceProtocol::openAi, "https://api.openai.com/v1"), QStringLiteral("k"))),
        AppException);
    servicePolicy::install(nullptr);
    EXPECT_FALSE(settingRow(settingsKeys::voiceProviders));
    EXPECT_TRUE(secrets->values.empty());
}

TEST_F(ChatStoreSearch, LinkedSpeechServicesBorrowAKeyOnlyWhereItMayBeReused) {
    // Each model service has a different key, so a match also tells which of them the key came
    // from.
    const qint64 openAi = addModel("https://api.openai.com/v1", ApiProtocol::openAi, "sk-oa");
    const qint64 anthropic =
        addModel("https://api.anthropic.example/v1", ApiProtocol::anthropic, "sk-an");
    const qint64 deepSeek =
        addModel("https://api.deepseek.com/anthropic", ApiProtocol::anthropic, "sk-ds");
    // In a and b the address equals the model service's, so the key is lent. c has another host,
    // and d uses a protocol that gets no borrowed key even at the same address. In e the addresses
    // match, but the model service speaks the anthropic protocol. f gets the key although path and
    // protocol differ, as both addresses are on api.deepseek.com; g leaves that host. h links to
    // an id that does not exist, which gives no key instead of an error.
    struct Case {
        VoiceProviderConfig config;
        std::optional<QString> key;
    } cases[] = {
        {voice("a", VoiceProtocol::openAi, "https://api.openai.com/v1", openAi), "sk-oa"},
        {voice("b", VoiceProtocol::mimo, "https://api.openai.com/v1", openAi), "sk-oa"},
        {voice("c", VoiceProtocol::openAi, "https://attacker.example/v1", openAi), std::nullopt},
        {voice("d", VoiceProtocol::doubao, "https://api.openai.com/v1", openAi), std::nullopt},
        {voice("e", VoiceProtocol::openAi, "https://api.anthropic.example/v1", anthropic),
         std::nullopt},
        {voice("f", VoiceProtocol::deepseek, "https://api.deepseek.com/v1", deepSeek), "sk-ds"},
        {voice("g", VoiceProtocol::deepseek, "https://evil.example/v1", deepSeek), std::nullopt},
        {voice("h", VoiceProtocol::openAi, "https://api.openai.com/v1", 9999), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(await(store().voiceApiKey(c.config)), c.key) << c.config.id.toStdString();
    }
    secrets->values[QStringLiteral("voice_own")] = QStringLiteral("sk-own");
    // The protocol refused in row d does get a key when it has one of its own, so that refusal
    // concerns borrowing.
    EXPECT_EQ(await(store().voiceApiKey(voice("own", VoiceProtocol::doubao, "https://d.example"))),
              QStringLiteral("sk-own"));

    // Saving a linked service without a key removes a key of its own.
    secrets->values[QStringLiteral("voice_a")] = QStringLiteral("old");
    // Row a is linked, and a leftover "voice_a" would compete with the borrowed key.
    await(store().saveVoiceProvider(cases[0].config, std::nullopt));
    EXPECT_FALSE(secrets->values.count(QStringLiteral("voice_a")));
}

TEST_F(ChatStoreSearch, DeletingAModelServiceTakesEverythingLinkedToIt) {
    // The service that stays is the control: its key, its speech service and its own row must
    // survive the deletion.
    const qint64 keep = addModel("https://api.example.com/v1", ApiProtocol::openAi, "sk-keep");
    const qint64 id = addModel("https://api.deepseek.com", ApiProtocol::openAi, "sk-ds");
    await(store().saveSearchProvider(ownSearch(), QStringLiteral("k")));
    // Written after the save above, because saving a search service can set the choice too.
    put(settingsKeys::searchProviderId,
        QStringLiteral("text_") + QString::number(id)); // the derived one is chosen
    put(settingsKeys::searchEnabled, QStringLiteral("1"));
    await(store().saveVoiceProvider(
        voice("v1", VoiceProtocol::deepseek, "https://api.deepseek.com/v1", id), std::nullopt));
    // Linked to the same model service as "v1" but with another protocol: the link alone decides
    // what is deleted.
    await(store().saveVoiceProvider(
        voice("v2", VoiceProtocol::openAi, "https://api.deepseek.com", id), std::nullopt));
    await(store().saveVoiceProvider(
        voice("v3", VoiceProtocol::openAi, "https://api.example.com/v1", keep), std::nullopt));
    // One choice names a service that will go and the other one that stays, so each must be judged
    // separately.
    put(settingsKeys::voiceAsrId, QStringLiteral("v1"));
    put(settingsKeys::voiceTtsId, QStringLiteral("v3"));
    await(store().saveLastChatSelection({id, QStringLiteral("m")}));
    const int before = events();

    await(store().deleteProvider(id));

    // The derived service disappears with its model service, while "100" has its own key and
    // stays.
    EXPECT_EQ(searchIds(), QStringList{QStringLiteral("100")});
    // "100" is still available but does not take over: search is switched off until the user
    // chooses again.
    EXPECT_EQ(settingRow(settingsKeys::searchProviderId), QString());
    EXPECT_EQ(settingRow(settingsKeys::searchEnabled), QStringLiteral("0"));
    const auto voices = await(store().voiceProviders());
    ASSERT_EQ(voices.size(), 1);
    EXPECT_EQ(voices[0].id, QStringLiteral("v3"));
    // The speech choice is emptied, whereas the last chat selection further down loses its row
    // altogether.
    EXPECT_EQ(settingRow(settingsKeys::voiceAsrId), QString());
    EXPECT_EQ(settingRow(settingsKeys::voiceTtsId), QStringLiteral("v3"));
    EXPECT_FALSE(settingRow(settingsKeys::lastChatSelection));
    EXPECT_FALSE(secrets->values.count(QStringLiteral("provider_") + QString::number(id)));
    EXPECT_TRUE(secrets->values.count(QStringLiteral("provider_") + QString::number(keep)));
    const auto remaining = await(store().providers());
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0].id, keep);
    EXPECT_GT(events(), before);
}
