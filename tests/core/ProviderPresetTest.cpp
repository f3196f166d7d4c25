/*
 * Checks the provider preset table and the lookups built on it: by id, from a saved service back
 * to its preset, and the list that remains once a service policy has been asked. Tests that need
 * translated names use the RealTables fixture, which reads the language files from the assets
 * directory; the rest work on the table alone. The I18n texts and the installed policy are shared
 * by the whole process, so a test that depends on them sets them itself, and the policy is taken
 * out again before the test ends.
 */
#include "core/ProviderPreset.h"
#include "core/BaseUrl.h"
#include "core/ServicePolicy.h"
#include "core/VendorHosts.h"
#include "i18n/I18n.h"
#include "support/EnglishTexts.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSvgRenderer>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>

namespace {

// Reads one language file into a JSON object. A file that cannot be opened fails the test but does
// not stop it: the object comes back empty, and lookups in it then give empty strings.
QJsonObject loadTable(const QString& code) {
    QFile file(QStringLiteral(TAVRINE_ASSETS_DIR "/i18n/") + code + QStringLiteral(".json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << code.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The real language tables, loaded as the application loads them.
class RealTables : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* code : {"zh", "zh-TW", "en"}) {
            tables[QString::fromLatin1(code)] = loadTable(QString::fromLatin1(code));
        }
    }

    EnglishTexts texts;
    // Keyed by language code, so the tests can compare a preset's key with its text in a chosen
    // language.
    std::map<QString, QJsonObject> tables;
};

// Builds a saved service with filler values for what the matching tests do not vary. Leaving out
// the preset id is what sends the lookup to the URL and name.
ProviderConfig presetService(const QString& name, const QString& baseUrl,
                             std::optional<QString> presetId = std::nullopt) {
    return {3, name, baseUrl, QStringLiteral("m"), ApiProtocol::openAi, std::move(presetId)};
}

// Blocks by two different routes, so the test shows that both the preset id and the default model
// reach the policy.
class BlockingPolicy final : public ServicePolicy {
public:
    bool blocks(const QString& baseUrl, const QString& model,
                const QString& presetId) const override {
        // The question is recorded before it is answered, as id, model and URL, which is not the
        // order of the parameters.
        asked.push_back(presetId + QLatin1Char('|') + model + QLatin1Char('|') + baseUrl);
        return presetId == QStringLiteral("openai") || model.startsWith(QStringLiteral("~openai/"));
    }
    QCoro::Task<> requireAllowed(const QString&, const QString&, const QString&) override {
        // Makes the function a coroutine that finishes at once, so awaiting it allows the request.
        co_return;
    }
    mutable QStringList asked;
};

} // namespace

TEST(ProviderPresets, NineteenOfficialHttpsEndpointsInTableOrder) {
    const QStringList ids = {"openai",  "claude",      "gemini",     "deepseek", "glm",
                             "qwen",    "doubao",      "baidu",      "hunyuan",  "moonshot",
                             "minimax", "siliconflow", "openrouter", "grok",     "groq",
                             "mistral", "perplexity",  "together",   "fireworks"};
    const auto& presets = providerPresets();
    // Stops the test on a wrong size, because the loop indexes ids by position in the table.
    ASSERT_EQ(presets.size(), 19u);
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const ProviderPreset& preset = presets[i];
        EXPECT_EQ(preset.id, ids[static_cast<qsizetype>(i)]);
        // The URL must already be in the form validation gives back, since matching a service to a
        // preset compares URLs exactly.
        EXPECT_EQ(validateBaseUrl(preset.baseUrl), preset.baseUrl) << preset.id.toStdString();
        const QUrl url(preset.baseUrl);
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        // QUrl gives -1 when the URL names no port, so this rules out even an explicit 443.
        EXPECT_EQ(url.port(), -1);
        EXPECT_FALSE(preset.baseUrl.endsWith(u'/'));
        EXPECT_FALSE(preset.defaultModel.isEmpty());
        EXPECT_EQ(preset.protocol, preset.id == QStringLiteral("claude") ? ApiProtocol::anthropic
                                                                         : ApiProtocol::openAi);
        EXPECT_EQ(preset.iconAsset(),
                  QStringLiteral("assets/provider_icons/%1.svg").arg(preset.id));
        // Compares addresses: the lookup must return the table's own entry, not a copy. Two
        // entries with the same id would fail here too, as one id can lead to only one of them.
        EXPECT_EQ(presetById(preset.id), &preset);
    }
    // Ids are case-sensitive, and an unknown one gives null.
    EXPECT_EQ(presetById(QStringLiteral("OpenAI")), nullptr);
    EXPECT_EQ(QUrl(presetById(QStringLiteral("deepseek"))->baseUrl).path(), QString());
    EXPECT_EQ(QUrl(presetById(QStringLiteral("perplexity"))->baseUrl).path(), QString());
    EXPECT_EQ(QUrl(presetById(QStringLiteral("gemini"))->baseUrl).path(),
              QStringLiteral("/v1beta/openai"));
    EXPECT_EQ(deepSeekApiHost(), QUrl(presetById(QStringLiteral("deepseek"))->baseUrl).host());
}

TEST(ProviderPresets, EveryIconIsAValidSvg) {
    for (const ProviderPreset& preset : providerPresets()) {
        const QString path = QStringLiteral(TAVRINE_SOURCE_DIR "/") + preset.iconAsset();
        QSvgRenderer renderer(path);
        EXPECT_TRUE(renderer.isValid()) << path.toStdString();
    }
}

TEST_F(RealTables, LocalisedPresetNamesExistInAllThreeTables) {
    for (const ProviderPreset& preset : providerPresets()) {
        if (!preset.name.startsWith(QStringLiteral("i18n."))) {
            continue;
        }
        for (const auto& [code, table] : tables) {
            // A missing key and a blank text both read as an empty string, so either one fails.
            EXPECT_FALSE(table.value(preset.name).toString().isEmpty())
                << code.toStdString() << " " << preset.name.toStdString();
        }
    }
}

TEST_F(RealTables, PresetForProviderFollowsThePresetIdThenUrlAndName) {
    const QString deepseek = presetById(QStringLiteral("deepseek"))->baseUrl;
    const QString qwen = presetById(QStringLiteral("qwen"))->baseUrl;
    struct Case {
        ProviderConfig config;
        std::optional<QString> expected;
    };
    // A preset id settles the matter alone: "openai" wins over a foreign URL, and the unknown
    // "gone" gives no preset even though name and URL fit DeepSeek. Without an id, both URL and
    // name must match exactly, so another case, an added word or a trailing slash is enough to
    // miss.
    const Case cases[] = {
        {presetService(QStringLiteral("x"), QStringLiteral("https://elsewhere.example"),
                       QStringLiteral("openai")),
         QStringLiteral("openai")},
        {presetService(QStringLiteral("DeepSeek"), deepseek, QStringLiteral("gone")), std::nullopt},
        {presetService(QStringLiteral("DeepSeek"), deepseek), QStringLiteral("deepseek")},
        {presetService(QStringLiteral("deepseek"), deepseek), std::nullopt},
        {presetService(QStringLiteral("My DeepSeek"), deepseek), std::nullopt},
        {presetService(QStringLiteral("DeepSeek"), deepseek + QLatin1Char('/')), std::nullopt},
        // A localised preset name matches by its key and by its text in every language.
        {presetService(QStringLiteral("i18n.qwen"), qwen), QStringLiteral("qwen")},
        {presetService(tables["zh"].value(QStringLiteral("i18n.qwen")).toString(), qwen),
         QStringLiteral("qwen")},
        {presetService(tables["zh-TW"].value(QStringLiteral("i18n.qwen")).toString(), qwen),
         QStringLiteral("qwen")},
        {presetService(tables["en"].value(QStringLiteral("i18n.qwen")).toString(), qwen),
         QStringLiteral("qwen")},
        {presetService(tables["en"].value(QStringLiteral("i18n.qwen")).toString(), deepseek),
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto preset = presetForProvider(c.config);
        EXPECT_EQ(preset ? std::optional<QString>(preset->id) : std::nullopt, c.expected)
            << c.config.name.toStdString() << " " << c.config.baseUrl.toStdString();
    }
    // If the two texts were equal, the cases above could pass with only one language consulted.
    EXPECT_NE(tables["zh"].value(QStringLiteral("i18n.qwen")).toString(),
              tables["en"].value(QStringLiteral("i18n.qwen")).toString());
}

TEST(ProviderPresets, WithoutTablesANameMatchesOnlyAsWritten) {
    // Clears texts an earlier test may have loaded, so that the key "i18n.qwen" matches only as
    // the literal name in the table.
    I18n::resetForTesting();
    const QString qwen = presetById(QStringLiteral("qwen"))->baseUrl;
    EXPECT_TRUE(presetForProvider(presetService(QStringLiteral("i18n.qwen"), qwen)).has_value());
    EXPECT_FALSE(presetForProvider(presetService(QStringLiteral("Qwen"), qwen)).has_value());
}

TEST(ProviderPresets, AvailablePresetsLeaveOutWhatThePolicyBlocks) {
    // With no policy installed nothing is left out, and the order stays that of the table.
    EXPECT_EQ(availableProviderPresets(), providerPresets());
    BlockingPolicy policy;
    servicePolicy::install(&policy);
    const auto available = availableProviderPresets();
    // The policy is a local object, so it is uninstalled before the first ASSERT, which could
    // leave the test early and leave the process pointing at a dead object.
    servicePolicy::install(nullptr);
    // 19 presets less two: openai goes by its id, openrouter by a default model that starts with
    // "~openai/".
    ASSERT_EQ(available.size(), 17u);
    EXPECT_EQ(available.front().id, QStringLiteral("claude"));
    for (const ProviderPreset& preset : available) {
        EXPECT_NE(preset.id, QStringLiteral("openai"));
        EXPECT_NE(preset.id, QStringLiteral("openrouter"));
    }
    // The list must hold this whole string, which pins down which value was passed as id, model
    // and URL.
    EXPECT_TRUE(policy.asked.contains(QStringLiteral("deepseek|deepseek-flash|https://") +
                                      vendorHosts::deepSeek));
}
