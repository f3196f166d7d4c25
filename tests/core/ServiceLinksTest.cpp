/*
 * Covers the rules that tie search and voice services to the model services a user has set up.
 * Model services yield derived search entries, which are merged with the saved ones before one is
 * selected; separate checks decide when a model service's key may be used for search or voice. The
 * voice list is decoded from stored text, edited and encoded again, and the selected voice is
 * looked up in a fake settings store that holds such a list.
 */
#include "core/ServiceLinks.h"
#include "support/Async.h"
#include "support/FakeSettingsStore.h"
#include "voice/SelectedVoice.h"

#include <gtest/gtest.h>

using serviceLinks::ModelService;

namespace {

// The address is kept exactly as written, since the cases below turn on slashes, ports and letter
// case. The name comes from the id, so 9 gives "M9".
ModelService model(qint64 id, const char* baseUrl, bool openAi = true) {
    return {id, QStringLiteral("M%1").arg(id), QString::fromUtf8(baseUrl), openAi};
}

// Without a link the entry stands on its own; with one it names the model service it belongs to.
SearchProviderConfig saved(const char* id, std::optional<qint64> link = std::nullopt) {
    SearchProviderConfig config;
    config.id = QString::fromUtf8(id);
    config.name = config.id;
    config.service = SearchService::tavily;
    config.endpoint = QStringLiteral("https://api.tavily.com/search");
    config.textProviderId = link;
    return config;
}

// Keeps the order of the list, so comparing the result checks position as well as membership.
QStringList ids(const QList<SearchProviderConfig>& services) {
    QStringList list;
    for (const auto& service : services) {
        list.append(service.id);
    }
    return list;
}

} // namespace

TEST(ServiceLinks, DeepSeekSearchSupport) {
    // Letter case and an explicit 443 make no difference to the host, and the paths shown are
    // accepted. Another port, a query, a fragment, a user name or plain http is refused. The host
    // has to match as a whole: neither a longer name that begins with it nor the parent domain
    // counts.
    struct Case {
        const char* baseUrl;
        bool supported;
    } cases[] = {
        {"https://api.deepseek.com", true},
        {"https://api.deepseek.com/v1", true},
        {"https://API.DeepSeek.com:443/anthropic/", true},
        {"https://api.deepseek.com:8443", false},
        {"https://api.deepseek.com/?x=1", false},
        {"https://api.deepseek.com/#f", false},
        {"https://u@api.deepseek.com", false},
        {"http://api.deepseek.com", false},
        {"https://api.deepseek.com.evil.example", false},
        {"https://deepseek.com", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serviceLinks::supportsDeepSeekSearch(QString::fromUtf8(c.baseUrl)), c.supported)
            << c.baseUrl;
    }
}

TEST(ServiceLinks, DerivationAndSelection) {
    const QList<ModelService> providers = {
        model(9, "https://api.deepseek.com"), model(8, "https://api.openai.com/v1"),
        model(7, "https://api.deepseek.com/v1"), model(6, "https://api.deepseek.com:8443")};
    // Of the four, 8 has another host and 6 another port, so only 9 and 7 yield an entry, in the
    // order of the model services.
    const auto derived = serviceLinks::withDerived({}, providers);
    ASSERT_EQ(ids(derived), (QStringList{"text_9", "text_7"}));
    // The endpoint is the search service's default and not built from the model service's base
    // address; the name and the link come from the model service.
    EXPECT_EQ(json::dump(derived[0].toJson()),
              R"({"id":"text_9","name":"M9","service":"deepseek",)"
              R"("endpoint":"https://api.deepseek.com/v1/tools/search","maxResults":5,)"
              R"("detailed":false,"timeRange":"any","textProviderId":9})");

    // A saved entry linked to a model service takes the place of its derived one.
    SearchProviderConfig custom = serviceLinks::derivedFor(providers[0]);
    // Derived entries carry 5 here, so an 8 in the merged list proves that the saved copy was the
    // one kept.
    custom.maxResults = 8;
    // Saved entries come first in their own order, followed by the derived ones that no saved
    // entry replaces: "own" and "text_9" are saved, "text_7" is added.
    const auto mixed = serviceLinks::withDerived({saved("own"), custom}, providers);
    EXPECT_EQ(ids(mixed), (QStringList{"own", "text_9", "text_7"}));
    EXPECT_EQ(mixed[1].maxResults, 8);

    // With no stored choice the first linked entry wins, passing over "own". A stored empty id
    // means no service, and an id that is no longer in the list gives none instead of falling
    // back. A list with only an unlinked entry has no default either.
    EXPECT_EQ(serviceLinks::selected(mixed, std::nullopt)->id, QStringLiteral("text_9"));
    EXPECT_FALSE(serviceLinks::selected(mixed, QString()));
    EXPECT_EQ(serviceLinks::selected(mixed, QStringLiteral("own"))->id, QStringLiteral("own"));
    EXPECT_FALSE(serviceLinks::selected(mixed, QStringLiteral("gone")));
    EXPECT_FALSE(serviceLinks::selected({saved("own")}, std::nullopt));
}

TEST(ServiceLinks, SearchBorrowsAKeyOnlyForTheDeepSeekEndpoint) {
    const ModelService deepSeek = model(3, "https://api.deepseek.com");
    // Shares id 3 with the other one, so the link still matches and the refusal below can only
    // come from the address.
    const ModelService other = model(3, "https://api.example.com");
    SearchProviderConfig linked = serviceLinks::derivedFor(deepSeek);
    EXPECT_TRUE(serviceLinks::searchMayBorrowKey(linked, &deepSeek));
    EXPECT_FALSE(serviceLinks::searchMayBorrowKey(linked, nullptr));
    EXPECT_FALSE(serviceLinks::searchMayBorrowKey(linked, &other));
    // From here one field changes at a time. The model service stays the right one, yet a
    // different endpoint, or a different service at the same endpoint, is enough to withhold the
    // key.
    SearchProviderConfig moved = linked;
    moved.endpoint = QStringLiteral("https://attacker.example/v1/tools/search");
    EXPECT_FALSE(serviceLinks::searchMayBorrowKey(moved, &deepSeek));
    SearchProviderConfig tavily = linked;
    tavily.service = SearchService::tavily;
    EXPECT_FALSE(serviceLinks::searchMayBorrowKey(tavily, &deepSeek));
}

TEST(ServiceLinks, CanReuseVoiceKey) {
    // For openAi the two addresses must be equal as text, so even a trailing slash refuses, and
    // the provider's flag must be set. The mimo pair shows an equal address passing and a
    // different one failing, while doubao is refused even when they are equal. For deepseek the
    // voice address must be the exact /v1 form, but the provider may use the bare host, /v1/ or
    // /anthropic/, whatever its flag; two trailing slashes, /v2 or another port are refused.
    struct Case {
        VoiceProtocol protocol;
        const char* voiceUrl;
        ModelService provider;
        bool reuse;
    } cases[] = {
        {VoiceProtocol::openAi, "https://api.openai.com/v1", model(1, "https://api.openai.com/v1"),
         true},
        {VoiceProtocol::openAi, "https://api.openai.com/v1",
         model(1, "https://api.openai.com/v1", false), false},
        {VoiceProtocol::openAi, "https://api.openai.com/v1", model(1, "https://api.openai.com/v1/"),
         false},
        {VoiceProtocol::mimo, "https://m.example/v1", model(1, "https://m.example/v1"), true},
        {VoiceProtocol::mimo, "https://m.example/v1", model(1, "https://other.example/v1"), false},
        {VoiceProtocol::doubao, "https://d.example/v1", model(1, "https://d.example/v1"), false},
        {VoiceProtocol::deepseek, "https://api.deepseek.com/v1",
         model(1, "https://api.deepseek.com"), true},
        {VoiceProtocol::deepseek, "https://api.deepseek.com/v1",
         model(1, "https://api.deepseek.com/v1/"), true},
        {VoiceProtocol::deepseek, "https://api.deepseek.com/v1",
         model(1, "https://api.deepseek.com/anthropic/", false), true},
        {VoiceProtocol::deepseek, "https://api.deepseek.com/v1",
         model(1, "https://api.deepseek.com/anthropic//"), false},
        {VoiceProtocol::deepseek, "https://api.deepseek.com/v1",
         model(1, "https://api.deepseek.com/v2"), false},
        {VoiceProtocol::deepseek, "https://api.deepseek.com/v1",
         model(1, "https://api.deepseek.com:8443"), false},
        {VoiceProtocol::deepseek, "https://api.deepseek.com/v1/",
         model(1, "https://api.deepseek.com"), false},
        {VoiceProtocol::deepseek, "https://evil.example/v1", model(1, "https://api.deepseek.com"),
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            serviceLinks::canReuseVoiceKey(c.protocol, QString::fromUtf8(c.voiceUrl), c.provider),
            c.reuse)
            << voiceProtocol::name(c.protocol).toStdString() << " " << c.voiceUrl << " "
            << c.provider.baseUrl.toStdString();
    }
}

TEST(VoiceProviderList, UnreadableElementsAreSkippedOnReadAndKeptOnWrite) {
    const QString stored = QStringLiteral(
        R"([{"id":"a","name":"A","protocol":"openAi","baseUrl":"b","asrModel":"x","ttsModel":"y","voice":"v","textProviderId":null},)"
        R"({"id":"u","name":"U","protocol":"future","baseUrl":"b","asrModel":"x","ttsModel":"y","voice":"v"},)"
        R"(7,)"
        R"({"id":"c","name":"C","protocol":"mimo","baseUrl":"b","asrModel":"x","ttsModel":"y","voice":"v","textProviderId":2}])");
    // Two of the four elements can be read. The one with an unknown protocol and the bare 7 stay
    // in the list unseen, so that writing it back does not lose them.
    VoiceProviderList list = VoiceProviderList::decode(stored);
    const auto readable = list.readable();
    ASSERT_EQ(readable.size(), 2);
    EXPECT_EQ(readable[0].id, QStringLiteral("a"));
    EXPECT_EQ(readable[1].textProviderId, 2);

    VoiceProviderConfig replacement = readable[0];
    replacement.name = QStringLiteral("A2");
    list.remove(QStringLiteral("a"));
    list.remove(QStringLiteral("u")); // an unreadable element is nobody's to remove
    // Replacing means removing and appending, so the entry moves to the end: four elements less
    // "a" leave "u", 7 and "c", and "A2" becomes the fourth.
    list.append(replacement);
    const Json written = Json::parse(list.encode().toStdString());
    ASSERT_EQ(written.size(), 4);
    EXPECT_EQ(written[0]["protocol"], "future");
    EXPECT_EQ(written[1], 7);
    EXPECT_EQ(written[2]["id"], "c");
    EXPECT_EQ(written[3]["name"], "A2");

    // Broken JSON, an object and a string are not lists, so the whole text is given up and encodes
    // as an empty list; only elements inside a real array are kept unread.
    for (const char* damaged : {"{", "{}", "\"x\""}) {
        EXPECT_TRUE(VoiceProviderList::decode(QString::fromUtf8(damaged)).readable().isEmpty());
        EXPECT_EQ(VoiceProviderList::decode(QString::fromUtf8(damaged)).encode(), "[]");
    }
    EXPECT_TRUE(VoiceProviderList::decode(std::nullopt).readable().isEmpty());
}

TEST(VoiceProviderList, AnElementNestedTooDeepIsDroppedWithoutExhaustingTheStack) {
    // nested(3) gives "[[[]]]", so the argument is the number of arrays inside one another.
    const auto nested = [](int depth) { return QString(depth, u'[') + QString(depth, u']'); };
    const QString readable = QStringLiteral(
        R"({"id":"a","name":"A","protocol":"openAi","baseUrl":"b","asrModel":"x","ttsModel":"y","voice":"v"})");
    // The deep element sits in the middle, so the test also shows that reading carries on past it
    // to the one after. At 60000 levels, code that called itself once per level could run out of
    // stack.
    const QString stored = u'[' + readable + u',' + nested(60000) + u',' +
                           nested(VoiceProviderList::maxElementDepth) + u']';
    const VoiceProviderList list = VoiceProviderList::decode(stored);
    ASSERT_EQ(list.readable().size(), 1);
    // The element at the bound is unreadable but kept; the one past it is gone.
    const Json written = Json::parse(list.encode().toStdString());
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0]["id"], "a");
    // The two checks pin the depth to exactly maxElementDepth, so the element came back whole and
    // not cut short.
    EXPECT_TRUE(json::deeperThan(written[1], VoiceProviderList::maxElementDepth - 1));
    EXPECT_FALSE(json::deeperThan(written[1], VoiceProviderList::maxElementDepth));
}

TEST(SelectedVoice, StoredValueThenTheOnlyServiceThenNone) {
    FakeSettingsStore store;
    const QString key = QStringLiteral("voice_asr_id");
    EXPECT_FALSE(await(selectedVoiceId(store, key)));
    VoiceProviderList list;
    list.append({"v1", "V", VoiceProtocol::openAi, "b", "a", "t", "x", std::nullopt});
    store.values[QStringLiteral("voice_providers")] = list.encode();
    EXPECT_EQ(await(selectedVoiceId(store, key)), QStringLiteral("v1"));
    // An empty stored id is an answer in its own right and comes back as it is, although the list
    // still holds a single service that a missing value would fall back to.
    store.values[key] = QString();
    EXPECT_EQ(await(selectedVoiceId(store, key)), QString());
    // The key has to go entirely for the fallback to apply again. With two services in the list
    // there is no single one to take, so the result is none.
    store.values.erase(key);
    list.append({"v2", "W", VoiceProtocol::mimo, "b", "a", "t", "x", std::nullopt});
    store.values[QStringLiteral("voice_providers")] = list.encode();
    EXPECT_FALSE(await(selectedVoiceId(store, key)));
}
