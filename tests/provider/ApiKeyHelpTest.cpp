/*
 * Checks where a user is sent to obtain an API key, and what happens when that page is opened. The
 * lookups go from an endpoint to the vendor's console page, by host for text services and by
 * dialect and host for voice services, and give none when nothing matches or a regional rule hides
 * the vendor. The second half runs openApiKeyHelp against a recording host and clipboard: it opens
 * the link, and if that fails it shows an alert from which the address can be copied.
 */
#include "provider/ApiKeyHelp.h"

#include "core/MakerSite.h"
#include "core/ProviderPreset.h"

#include "support/Async.h"
#include "support/FakeClipboard.h"
#include "support/FakePageHost.h"
#include "support/RestrictingStorefront.h"

#include <QObject>
#include <QSet>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

const ProviderPreset& preset(const char* id) {
    // The id must name a preset, because the result is dereferenced unchecked.
    return *presetById(QString::fromLatin1(id));
}

QString console(const char* id) {
    // Also unchecked: the preset must have a console page, which the first test establishes for
    // each of them.
    return *apiKeyHelp::consoleUrl(QString::fromLatin1(id));
}

TEST(ApiKeyHelp, TheGuideAndEveryPresetsConsoleAreHttpsPages) {
    EXPECT_EQ(apiKeyHelp::guideUrl(), QStringLiteral("https://") + makerSite::host +
                                          QStringLiteral("/app/tavrine/help/apikey"));
    EXPECT_EQ(apiKeyHelp::guideUrl(QStringLiteral("voice")), apiKeyHelp::guideUrl() + "#voice");
    // The exact count makes adding or dropping a preset fail here, and it has to agree with the
    // number of distinct hosts below.
    ASSERT_EQ(providerPresets().size(), 19u);
    QSet<QString> hosts;
    for (const ProviderPreset& p : providerPresets()) {
        const std::optional<QString> page = apiKeyHelp::consoleUrl(p.id);
        ASSERT_TRUE(page) << p.id.toStdString();
        const QUrl url(*page);
        EXPECT_TRUE(url.isValid() && url.scheme() == "https" && !url.host().isEmpty())
            << page->toStdString();
        hosts.insert(QUrl(p.baseUrl).host());
    }
    // No two presets share an API host, so a host names one preset.
    EXPECT_EQ(hosts.size(), 19);
    // An unknown id gives none rather than some default page.
    EXPECT_FALSE(apiKeyHelp::consoleUrl(QStringLiteral("nope")));
    for (const QString& page :
         {apiKeyHelp::miMoConsoleUrl(), apiKeyHelp::doubaoSpeechConsoleUrl()}) {
        EXPECT_EQ(QUrl(page).scheme(), "https");
    }
}

TEST(ApiKeyHelp, TextLookUpFindsThePresetOfTheHostOnly) {
    const QString openAi = preset("openai").baseUrl;     // https://api.openai.com/v1
    const QString moonshot = preset("moonshot").baseUrl; // https://api.moonshot.cn/v1
    const QString deepSeek = preset("deepseek").baseUrl; // https://api.deepseek.com
    const QString moonshotHost = QUrl(moonshot).host();
    struct Case {
        QString endpoint;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {openAi, console("openai")},
        {openAi + "/chat/completions", console("openai")},
        {deepSeek + "/", console("deepseek")},
        {"  " + moonshot + "\n", console("moonshot")},
        {"HTTPS://API.MOONSHOT.CN:443/v1?x=1#part", console("moonshot")},
        {"https://" + moonshotHost + ":8443/other", console("moonshot")},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"https://", std::nullopt},
        {"not a url", std::nullopt},
        {"http://" + moonshotHost + "/v1", std::nullopt},
        {"https://u:p@" + moonshotHost + "/v1", std::nullopt},
        {"https://u@" + moonshotHost, std::nullopt},
        {"https://" + moonshotHost + ".evil.example/v1", std::nullopt},
        {"https://evil.example/" + moonshotHost, std::nullopt},
        {"https://[::1]/v1", std::nullopt},
        {"https://[2001:db8::1]:443/v1", std::nullopt},
        {QString::fromUtf8("https://bücher.example/v1"), std::nullopt},
        {"ftp://" + moonshotHost, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textApiKeyUrlForEndpoint(c.endpoint), c.expected) << c.endpoint.toStdString();
    }
    // Every preset's own base URL finds its own page.
    for (const ProviderPreset& p : providerPresets()) {
        EXPECT_EQ(textApiKeyUrlForEndpoint(p.baseUrl), apiKeyHelp::consoleUrl(p.id))
            << p.id.toStdString();
    }
}

TEST(ApiKeyHelp, VoiceLookUpGoesByDialect) {
    const QString deepSeek = preset("deepseek").baseUrl;
    const QString openAi = preset("openai").baseUrl;
    const QString groq = preset("groq").baseUrl;
    const QString miMo = voiceProtocol::officialBaseUrl(VoiceProtocol::mimo);
    const QString doubao = voiceProtocol::officialBaseUrl(VoiceProtocol::doubao);
    struct Case {
        VoiceProtocol protocol;
        QString endpoint;
        std::optional<QString> expected;
    };
    // The dialect decides which hosts count. The openAi dialect finds the page of whichever preset
    // owns the host, here openai, groq and deepseek, while the deepseek dialect takes its own host
    // alone and gives none for openai and groq. The mimo and doubao dialects answer with speech
    // pages of their own, so the doubao text preset's address finds nothing under the doubao
    // dialect.
    const std::vector<Case> cases = {
        {VoiceProtocol::deepseek, deepSeek + "/v1", console("deepseek")},
        {VoiceProtocol::deepseek, openAi, std::nullopt},
        {VoiceProtocol::deepseek, groq, std::nullopt},
        {VoiceProtocol::deepseek, "http://api.deepseek.com/v1", std::nullopt},
        {VoiceProtocol::openAi, openAi, console("openai")},
        {VoiceProtocol::openAi, groq + "/audio", console("groq")},
        {VoiceProtocol::openAi, deepSeek, console("deepseek")},
        {VoiceProtocol::openAi, miMo, std::nullopt},
        {VoiceProtocol::mimo, miMo, apiKeyHelp::miMoConsoleUrl()},
        {VoiceProtocol::mimo, miMo + "/audio/speech", apiKeyHelp::miMoConsoleUrl()},
        {VoiceProtocol::mimo, openAi, std::nullopt},
        {VoiceProtocol::mimo, "https://u:p@" + QUrl(miMo).host(), std::nullopt},
        {VoiceProtocol::doubao, doubao, apiKeyHelp::doubaoSpeechConsoleUrl()},
        {VoiceProtocol::doubao, preset("doubao").baseUrl, std::nullopt},
        {VoiceProtocol::doubao, "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(voiceApiKeyUrlForEndpoint(c.protocol, c.endpoint), c.expected)
            << voiceProtocol::name(c.protocol).toStdString() << " " << c.endpoint.toStdString();
    }
}

TEST(ApiKeyHelp, OfficialSpeechBaseUrls) {
    EXPECT_EQ(voiceProtocol::officialBaseUrl(VoiceProtocol::openAi), preset("openai").baseUrl);
    EXPECT_EQ(QUrl(voiceProtocol::officialBaseUrl(VoiceProtocol::mimo)).path(), "/v1");
    EXPECT_EQ(QUrl(voiceProtocol::officialBaseUrl(VoiceProtocol::doubao)).path(), "");
    // The text preset's address has no version path, and the speech address is that address with
    // /v1 added.
    EXPECT_EQ(voiceProtocol::officialBaseUrl(VoiceProtocol::deepseek),
              preset("deepseek").baseUrl + "/v1");
}

TEST(ApiKeyHelp, TheRegionalRuleHidesTheVendorsConsole) {
    const QString openAi = preset("openai").baseUrl;
    ASSERT_TRUE(textApiKeyUrlForEndpoint(openAi));
    // The assertion above shows that this address has a page without the rule, so the empty
    // answers that follow are due to this object.
    const RestrictingStorefront restricted;
    EXPECT_FALSE(textApiKeyUrlForEndpoint(openAi));
    EXPECT_FALSE(voiceApiKeyUrlForEndpoint(VoiceProtocol::openAi, openAi));
    // Other vendors stay.
    EXPECT_TRUE(textApiKeyUrlForEndpoint(preset("deepseek").baseUrl));
}

class OpenApiKeyHelpTest : public testing::Test {
protected:
    void open(const QString& url) {
        // Runs the whole flow to its end, so the host must already hold an answer for each alert
        // that will be shown. The guard lets the flow notice that the page has gone.
        await(openApiKeyHelp(host, clipboard, Guard(page.get()), url));
    }

    FakePageHost host;
    FakeClipboard clipboard;
    // Held by pointer so that a test can destroy the page in the middle of a flow.
    std::unique_ptr<QObject> page = std::make_unique<QObject>();
    const QString url = console("deepseek");
};

TEST_F(OpenApiKeyHelpTest, AnOpenedLinkShowsNothingMore) {
    open(url);
    EXPECT_EQ(host.links, QStringList{url});
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(OpenApiKeyHelpTest, AFailedOpenOffersTheCopyAndCopyUrlCopies) {
    host.linksOpen = false;
    // Answers are indexes into the alert's actions: 0 is the copy action and 1 is OK, in the order
    // checked below.
    host.alertAnswers = {0};
    open(url);
    ASSERT_EQ(host.alerts.size(), 1u);
    const HostAlert& alert = host.alerts[0];
    EXPECT_EQ(alert.title, HostText::key("i18n.could_not_open_a_browser"));
    EXPECT_EQ(alert.text, HostText::plain(url));
    ASSERT_EQ(alert.actions.size(), 2u);
    EXPECT_EQ(alert.actions[0].label, HostText::key("i18n.copy_url"));
    EXPECT_EQ(alert.actions[1].label, HostText::key("i18n.ok"));
    EXPECT_EQ(clipboard.texts, QStringList{url});
}

TEST_F(OpenApiKeyHelpTest, OkOrADismissalCopiesNothing) {
    host.linksOpen = false;
    // One answer for each of the two calls: OK first, then a dismissal without choosing an action.
    host.alertAnswers = {1, std::nullopt};
    open(url);
    open(url);
    EXPECT_EQ(host.alerts.size(), 2u);
    EXPECT_TRUE(clipboard.texts.isEmpty());
}

TEST_F(OpenApiKeyHelpTest, AnAddressThatDoesNotParseNeverReachesTheOpener) {
    for (const QString& bad : {QStringLiteral("https://example.com/a b"),
                               QStringLiteral("https://example.com/\x07"), QStringLiteral("")}) {
        // Links would open here, so an alert can only come from the address being refused
        // beforehand. The alert still shows the text exactly as it was given.
        host.alertAnswers = {1};
        open(bad);
        EXPECT_EQ(host.alerts.back().text, HostText::plain(bad));
    }
    EXPECT_TRUE(host.links.isEmpty());
    EXPECT_EQ(host.alerts.size(), 3u);
}

TEST_F(OpenApiKeyHelpTest, AFailedCopyShowsTheAlertAgain) {
    host.linksOpen = false;
    clipboard.fails = true;
    // Copy is chosen first and fails, which brings the alert back; OK then ends the flow. That
    // makes two alerts for a single call.
    host.alertAnswers = {0, 1};
    open(url);
    EXPECT_EQ(host.alerts.size(), 2u);
}

TEST_F(OpenApiKeyHelpTest, ABlockedAddressDoesNothingAtAll) {
    const RestrictingStorefront restricted;
    // The vendor's console stays blocked with a query added, and so does its API address on the
    // next line. A blocked address brings no alert either, as that would show the address and
    // offer to copy it.
    open(console("openai") + "?from=" + preset("openai").baseUrl);
    open(preset("openai").baseUrl);
    EXPECT_TRUE(host.links.isEmpty());
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(OpenApiKeyHelpTest, APageClosedWhileTheAlertIsOpenStillGetsTheCopyAndNothingMore) {
    host.linksOpen = false;
    // The alert now stays unanswered until released, which leaves the flow suspended while the
    // page is destroyed.
    host.holdAnswers = true;
    clipboard.fails = false;
    auto running = openApiKeyHelp(host, clipboard, Guard(page.get()), url);
    ASSERT_EQ(host.heldCount(), 1);
    page.reset();
    // Answers the held alert with the copy action although its page no longer exists.
    ASSERT_TRUE(host.releaseHeld(0));
    await(std::move(running));
    EXPECT_EQ(clipboard.texts, QStringList{url});
    EXPECT_EQ(host.alerts.size(), 1u);

    // With the copy failing once the page has gone, the alert does not come back.
    clipboard.fails = true;
    page = std::make_unique<QObject>();
    auto failing = openApiKeyHelp(host, clipboard, Guard(page.get()), url);
    page.reset();
    ASSERT_TRUE(host.releaseHeld(0));
    await(std::move(failing));
    // One alert from each half of the test; showing it again after the failed copy would have made
    // three.
    EXPECT_EQ(host.alerts.size(), 2u);
    EXPECT_EQ(host.heldCount(), 0);
}

} // namespace
