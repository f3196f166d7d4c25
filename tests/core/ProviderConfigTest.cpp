#include "core/ProviderConfig.h"
#include "core/BaseUrl.h"
#include "core/CachedModelList.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/ProviderPreset.h"
#include "i18n/I18n.h"

#include <gtest/gtest.h>

#include <QVariantMap>

namespace {

QString t(const char* key) {
    return T(QString::fromLatin1(key));
}

// The message of the FormatException that call throws; fails the test for anything else.
template <typename Call> QString formatMessage(Call&& call) {
    try {
        call();
    } catch (const FormatException& error) {
        return error.message();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a format error: " << error.what();
        return {};
    }
    ADD_FAILURE() << "no failure";
    return {};
}

} // namespace

TEST(ApiProtocol, WireIdsRoundTripAndUnknownIdsFail) {
    EXPECT_EQ(apiProtocol::wireId(ApiProtocol::openAi), QStringLiteral("openai_chat"));
    EXPECT_EQ(apiProtocol::wireId(ApiProtocol::anthropic), QStringLiteral("anthropic_messages"));
    for (const ApiProtocol protocol : apiProtocol::all) {
        EXPECT_EQ(apiProtocol::parse(apiProtocol::wireId(protocol)), protocol);
    }
    EXPECT_EQ(apiProtocol::label(ApiProtocol::anthropic), QStringLiteral("Claude Messages"));
    for (const char* id : {"", "OPENAI_CHAT", "openai_chat ", "openai"}) {
        EXPECT_EQ(formatMessage([&] { apiProtocol::parse(QString::fromLatin1(id)); }),
                  t("i18n.unsupported_protocol"))
            << id;
    }
}

TEST(ValidateBaseUrl, AcceptedUrlsAreTrimmedOfSpaceAndTrailingSlashesOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.example.com/v1", "https://api.example.com/v1"},
        {"  https://api.example.com/v1///  ", "https://api.example.com/v1"},
        {"https://api.example.com/", "https://api.example.com"},
        {"HTTPS://API.Example.com:8443/V1/", "HTTPS://API.Example.com:8443/V1"},
        {"http://localhost:11434/v1", "http://localhost:11434/v1"},
        {"HTTP://LocalHost/v1", "HTTP://LocalHost/v1"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://10.0.2.2:1234/api/", "http://10.0.2.2:1234/api"},
        {"https://[2001:db8::1]:443/v1", "https://[2001:db8::1]:443/v1"},
        {"https://api.example.com/v1/chat%20x", "https://api.example.com/v1/chat%20x"},
        {"https://a%2D1.example/%c3%A9%25", "https://a%2D1.example/%c3%A9%25"},
        {"\xEF\xBB\xBFhttps://a.example\t", "https://a.example"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(validateBaseUrl(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
    }
}

TEST(ValidateBaseUrl, MalformedUrlsAreRefusedAsInvalid) {
    for (const char* input : {
             "",
             "   ",
             "api.example.com/v1",
             "https:",
             "https://",
             "https:///v1",
             "https:/a.b/v1",
             "https://api.example.com/v1?",
             "https://api.example.com/v1?a=1",
             "https://api.example.com/v1#",
             "https://api.example.com/#top",
             "https://user@api.example.com/v1",
             "https://user:pw@api.example.com",
             "https://@api.example.com",
             "https://api.example.com:port/v1",
             "https://api.example.com:99999",
             "https://api.exa mple.com/v1",
             "https://api.example.com/v 1",
             "https://api.example.com/v1\n/x",
             "https://api.example.com\x01/v1",
             "https://api\x7f.example.com",
             "https://[::1/v1",
             "https://a<b>.example",
             "https://api.example.com:/v1",
             "https://a.example/%zz",
             "https://a.example/%4",
             "https://a.example/v1%",
             "https://a.example/%",
             "https://a.example/%4g/v1",
             "https://a%2.example",
         }) {
        EXPECT_EQ(formatMessage([&] { validateBaseUrl(QString::fromUtf8(input)); }),
                  t("i18n.enter_a_valid_api_base"))
            << input;
    }
    // U+2028 and U+0085 inside are white space and control characters as well.
    EXPECT_EQ(formatMessage([] { validateBaseUrl(QStringLiteral("https://a.example/v1\u2028x")); }),
              t("i18n.enter_a_valid_api_base"));
    EXPECT_EQ(formatMessage([] { validateBaseUrl(QStringLiteral("https://a.example/\u0085x")); }),
              t("i18n.enter_a_valid_api_base"));
}

TEST(ValidateBaseUrl, PlainHttpAndOtherSchemesAreRefusedForOtherHosts) {
    for (const char* input : {
             "http://api.example.com/v1",
             "http://192.168.1.2:8080",
             "http://127.0.0.2",
             "http://localhost.example.com",
             "http://[::1]:8080",
             "ftp://api.example.com",
             "//api.example.com/v1",
             "ws://localhost",
             "file://localhost/etc",
         }) {
        EXPECT_EQ(formatMessage([&] { validateBaseUrl(QString::fromUtf8(input)); }),
                  t("i18n.the_api_url_must_use"))
            << input;
    }
}

TEST(ProviderConfig, RowFormRoundTripsAndLeavesTheIdToTheTable) {
    ProviderConfig config{7,
                          QStringLiteral("Mine"),
                          QStringLiteral("https://a.example/v1"),
                          QStringLiteral("m-1"),
                          ApiProtocol::anthropic,
                          std::nullopt};
    const QVariantMap row = config.toMap();
    EXPECT_FALSE(row.contains(QStringLiteral("id")));
    EXPECT_EQ(row.value(QStringLiteral("protocol")).toString(),
              QStringLiteral("anthropic_messages"));
    EXPECT_TRUE(row.value(QStringLiteral("preset_id")).isNull());
    QVariantMap stored = row;
    stored.insert(QStringLiteral("id"), 7);
    EXPECT_EQ(ProviderConfig::fromMap(stored), config);

    stored.insert(QStringLiteral("preset_id"), QStringLiteral("claude"));
    EXPECT_EQ(ProviderConfig::fromMap(stored).presetId, QStringLiteral("claude"));
    stored.insert(QStringLiteral("protocol"), QStringLiteral("gopher"));
    EXPECT_EQ(formatMessage([&] { ProviderConfig::fromMap(stored); }),
              t("i18n.unsupported_protocol"));
}

TEST(ProviderConfig, CopyWithKeepsWhatIsNotGiven) {
    const ProviderConfig config{0,
                                QStringLiteral("n"),
                                QStringLiteral("https://a.example"),
                                QStringLiteral("m"),
                                ApiProtocol::openAi,
                                QStringLiteral("openai")};
    EXPECT_EQ(config.copyWith(5).id, 5);
    EXPECT_EQ(config.copyWith(5).presetId, QStringLiteral("openai"));
    EXPECT_EQ(config.copyWith(std::nullopt, QStringLiteral("claude")).presetId,
              QStringLiteral("claude"));
    EXPECT_EQ(config.copyWith(std::nullopt, QStringLiteral("claude")).id, 0);
}

TEST(ProviderConfig, ImportJsonReadsATrimmedServiceAndItsKey) {
    const auto imported = ProviderConfig::fromImportJson(
        QStringLiteral(R"({"name": "  Work ", "protocol": "anthropic_messages",
            "baseUrl": " https://api.example.com/v1/ ", "model": " m-2 ", "apiKey": " sk-1 ",
            "presetId": "claude"})"),
        9);
    EXPECT_EQ(
        imported.config,
        (ProviderConfig{9, QStringLiteral("Work"), QStringLiteral("https://api.example.com/v1"),
                        QStringLiteral("m-2"), ApiProtocol::anthropic, QStringLiteral("claude")}));
    EXPECT_EQ(imported.apiKey, QStringLiteral("sk-1"));

    const auto bare = ProviderConfig::fromImportJson(QStringLiteral(
        R"({"name": "n", "protocol": "openai_chat", "baseUrl": "https://a.example", "model": "m",
            "presetId": "no-such-preset"})"));
    EXPECT_EQ(bare.config.id, 0);
    EXPECT_EQ(bare.config.presetId, std::nullopt);
    EXPECT_EQ(bare.apiKey, QString());
    for (const char* preset : {"7", "null", "[\"openai\"]", "\"OPENAI\""}) {
        const QString text =
            QStringLiteral(
                R"({"name": "n", "protocol": "openai_chat", "baseUrl": "https://a.example",
                "model": "m", "presetId": %1})")
                .arg(QString::fromLatin1(preset));
        EXPECT_EQ(ProviderConfig::fromImportJson(text).config.presetId, std::nullopt) << preset;
    }
}

TEST(ProviderConfig, ImportJsonFailuresCarryTheirMessagesInOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"[1, 2]", "i18n.the_configuration_must"},
        {"\"text\"", "i18n.the_configuration_must"},
        {"null", "i18n.the_configuration_must"},
        {R"({"name": " ", "model": "m", "protocol": 5, "baseUrl": 6})",
         "i18n.service_name_and_model_cannot"},
        {R"({"name": "n", "protocol": "openai_chat", "baseUrl": "https://a.example"})",
         "i18n.service_name_and_model_cannot"},
        {R"({"name": "n", "model": "m", "baseUrl": "https://a.example"})",
         "i18n.unsupported_protocol"},
        {R"({"name": "n", "model": "m", "protocol": "openai_chat"})",
         "i18n.enter_a_valid_api_base"},
        {R"({"name": "n", "model": "m", "protocol": "openai_chat", "baseUrl": "http://a.example"})",
         "i18n.the_api_url_must_use"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            formatMessage([&] { ProviderConfig::fromImportJson(QString::fromUtf8(c.first)); }),
            t(c.second))
            << c.first;
    }
}

TEST(ProviderConfig, ImportJsonTellsTypeErrorsFromFormatErrors) {
    for (const char* input : {
             R"({"name": 1, "model": "m"})",
             R"({"name": "n", "model": ["m"]})",
             R"({"name": "n", "model": "m", "apiKey": 42})",
             R"({"name": "n", "model": "m", "protocol": true, "baseUrl": "https://a.example"})",
             R"({"name": "n", "model": "m", "protocol": "openai_chat", "baseUrl": {}})",
             // null is a member of the wrong type, not an empty one.
             R"({"name": null, "model": "m"})",
             R"({"name": "n", "model": null})",
             R"({"name": "n", "model": "m", "apiKey": null})",
             R"({"name": "n", "model": "m", "protocol": null, "baseUrl": "https://a.example"})",
             R"({"name": "n", "model": "m", "protocol": "openai_chat", "baseUrl": null})",
         }) {
        EXPECT_THROW(ProviderConfig::fromImportJson(QString::fromUtf8(input)), TypeError) << input;
        EXPECT_EQ(formatMessage([&] { ProviderConfig::fromQrCode(QString::fromUtf8(input)); }),
                  t("i18n.invalid_configuration_fields"))
            << input;
    }
}

TEST(ProviderConfig, TextThatIsNotJsonFailsWithThePositionAndNoPartOfTheText) {
    const QString secret = QStringLiteral("sk-verysecret");
    const QString input = QStringLiteral("{\"apiKey\": \"%1\",\n  oops}").arg(secret);
    const QString importMessage = formatMessage([&] { ProviderConfig::fromImportJson(input); });
    EXPECT_EQ(importMessage, F(QStringLiteral("i18n.invalid_json_at"),
                               {QStringLiteral("2"), QStringLiteral("3")}));
    EXPECT_FALSE(importMessage.contains(secret));
    EXPECT_EQ(formatMessage([&] { ProviderConfig::fromQrCode(input); }), importMessage);
    EXPECT_EQ(
        formatMessage([] { ProviderConfig::fromImportJson(QString()); }),
        F(QStringLiteral("i18n.invalid_json_at"), {QStringLiteral("1"), QStringLiteral("1")}));
}

TEST(ProviderConfig, QrCodeNeedsAKey) {
    const QString withoutKey = QStringLiteral(
        R"({"name": "n", "model": "m", "protocol": "openai_chat", "baseUrl": "https://a.example"})");
    EXPECT_EQ(formatMessage([&] { ProviderConfig::fromQrCode(withoutKey); }),
              t("i18n.the_qr_code_is_missing"));
    const QString blankKey = QStringLiteral(
        R"({"name": "n", "model": "m", "protocol": "openai_chat", "baseUrl": "https://a.example",
            "apiKey": "   "})");
    EXPECT_EQ(formatMessage([&] { ProviderConfig::fromQrCode(blankKey); }),
              t("i18n.the_qr_code_is_missing"));
    const auto scanned = ProviderConfig::fromQrCode(QStringLiteral(
        R"({"name": "n", "model": "m", "protocol": "openai_chat", "baseUrl": "https://a.example",
            "apiKey": "k"})"));
    EXPECT_EQ(scanned.config.id, 0);
    EXPECT_EQ(scanned.apiKey, QStringLiteral("k"));
}

TEST(ValidateScannedApiKey, KeysAreTrimmedAndOddScansRefused) {
    EXPECT_EQ(validateScannedApiKey(QStringLiteral("  sk-abc \n")), QStringLiteral("sk-abc"));
    EXPECT_EQ(validateScannedApiKey(QStringLiteral("{not-a-config")),
              QStringLiteral("{not-a-config"));
    const std::pair<QString, const char*> cases[] = {
        {QString(), "i18n.the_qr_code_has"},
        {QStringLiteral(" \t "), "i18n.the_qr_code_has"},
        {QStringLiteral("sk-a\nb"), "i18n.the_qr_code_has"},
        {QStringLiteral("sk-a\rb"), "i18n.the_qr_code_has"},
        {QStringLiteral("sk-a") + QChar(0) + QStringLiteral("b"), "i18n.the_qr_code_has"},
        {QStringLiteral("sk\x1f"), "i18n.the_qr_code_has"},
        {QStringLiteral(R"({"name": "n"})"), "i18n.scan_api_key_qr_hint"},
        {QStringLiteral(" {} "), "i18n.scan_api_key_qr_hint"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatMessage([&] { validateScannedApiKey(c.first); }), t(c.second))
            << c.first.toStdString();
    }
}

TEST(CachedModelList, StoredFormKeepsOrderAndFloorsTheTime) {
    const CachedModelList list{QStringLiteral("https://a.example/v1"),
                               ApiProtocol::anthropic,
                               {QStringLiteral("z"), QStringLiteral("a")},
                               1'700'000'000'123'999};
    EXPECT_EQ(list.toJson(), QStringLiteral(R"({"baseUrl":"https://a.example/v1",)"
                                            R"("protocol":"anthropic_messages","models":["z","a"],)"
                                            R"("fetchedAt":1700000000123})"));
    const std::pair<qint64, qint64> times[] = {{-1, -1},    {-1000, -1}, {-1001, -2},
                                               {-1500, -2}, {999, 0},    {0, 0}};
    for (const auto& [us, ms] : times) {
        CachedModelList at = list;
        at.fetchedAtUs = us;
        const Json stored = Json::parse(at.toJson().toStdString());
        EXPECT_EQ(stored["fetchedAt"].get<qint64>(), ms) << us;
    }
    const auto back = CachedModelList::tryParse(list.toJson());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->models, list.models);
    EXPECT_EQ(back->fetchedAtUs, 1'700'000'000'123'000);
}

TEST(CachedModelList, DamagedOrForeignStoredFormsReadAsNoCache) {
    for (const char* input : {
             "",
             "not json",
             "[]",
             "{}",
             R"({"baseUrl": "u", "protocol": "openai_chat", "models": [], "fetchedAt": 1})",
             R"({"baseUrl": "u", "protocol": "openai_chat", "models": ["a", 2], "fetchedAt": 1})",
             R"({"baseUrl": "u", "protocol": "openai_chat", "models": "a", "fetchedAt": 1})",
             R"({"baseUrl": "u", "protocol": "smtp", "models": ["a"], "fetchedAt": 1})",
             R"({"baseUrl": 3, "protocol": "openai_chat", "models": ["a"], "fetchedAt": 1})",
             R"({"baseUrl": "u", "protocol": "openai_chat", "models": ["a"], "fetchedAt": 1.5})",
             R"({"baseUrl": "u", "protocol": "openai_chat", "models": ["a"], "fetchedAt": "1"})",
             R"({"baseUrl": "u", "protocol": "openai_chat", "models": ["a"]})",
             R"({"baseUrl": "u", "protocol": "openai_chat", "models": ["a"],
                 "fetchedAt": 8640000000000001})",
             R"({"baseUrl": "u", "protocol": "openai_chat", "models": ["a"],
                 "fetchedAt": 18446744073709551615})",
         }) {
        EXPECT_EQ(CachedModelList::tryParse(QString::fromUtf8(input)), std::nullopt) << input;
    }
    EXPECT_TRUE(CachedModelList::tryParse(
                    QStringLiteral(
                        R"({"baseUrl": "u", "protocol": "openai_chat", "models": ["a"],
                        "fetchedAt": -8640000000000000})"))
                    .has_value());
}

TEST(CachedModelList, MatchesOnlyTheSameEndpointAndProtocol) {
    const CachedModelList list{
        QStringLiteral("https://a.example/v1"), ApiProtocol::openAi, {QStringLiteral("m")}, 0};
    ProviderConfig config{1,
                          QStringLiteral("n"),
                          QStringLiteral("https://a.example/v1"),
                          QStringLiteral("m"),
                          ApiProtocol::openAi,
                          std::nullopt};
    EXPECT_TRUE(list.matches(config));
    config.baseUrl = QStringLiteral("https://A.example/v1");
    EXPECT_FALSE(list.matches(config));
    config.baseUrl = list.baseUrl;
    config.protocol = ApiProtocol::anthropic;
    EXPECT_FALSE(list.matches(config));
}

TEST(NormalisedModelIds, BlanksGoDuplicatesGoAndCodeUnitOrderRules) {
    const std::pair<QStringList, QStringList> cases[] = {
        {{" b", "a", "a", "B", ""}, {" b", "B", "a"}},
        {{" ", "\t", "\u3000", ""}, {}},
        {{}, {}},
        {{"a ", "a", "a "}, {"a", "a "}},
        {{"\U0001F600", "\uFFFF", "z"}, {"z", "\U0001F600", "\uFFFF"}},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalisedModelIds(input), expected) << input.join(u'|').toStdString();
    }
}
