/*
 * Exercises the choice of a language from codes and platform locales, then the lookup of texts in
 * translation tables. The lookup tests share a fixture that points appPaths at a temporary folder
 * and resets the global I18n state, so nothing loaded by one test reaches the next. Their usual
 * path is to write the JSON tables, await I18n::load(), and read texts with T() or filled-in
 * templates with F(). Tables have to be on disk before the first load, because a later one does
 * not read them again.
 */
#include "i18n/I18n.h"

#include "core/AppPaths.h"
#include "core/Errors.h"

#include "support/Async.h"
#include "support/FakeSystemAppearance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// locales stands in order of preference. primary settles the rows where no locale is Chinese or
// English: with fr-FR and de-DE, "EN" gives en despite its case, while "fr" ends at zh.
struct LocaleCase {
    QStringList locales;
    QString primary;
    AppLanguage expected;
};

TEST(AppLanguage, ResolvesSystemFromThePlatformLocales) {
    // The first Chinese or English locale wins, so de-DE, en-US, zh-TW gives en. Traditional
    // Chinese follows from the Hant script or from the regions TW, HK and MO, with a hyphen or an
    // underscore.
    const std::vector<LocaleCase> cases = {
        {{"fr-FR", "zh-Hant-HK"}, "fr", AppLanguage::zhTW},
        {{"fr-FR", "de-DE"}, "fr", AppLanguage::zh},
        {{"fr-FR", "de-DE"}, "EN", AppLanguage::en},
        {{"en-GB"}, "en", AppLanguage::en},
        {{"zh-CN"}, "zh", AppLanguage::zh},
        {{"zh-MO"}, "zh", AppLanguage::zhTW},
        {{"zh-TW"}, "zh", AppLanguage::zhTW},
        {{"zh_HK"}, "zh", AppLanguage::zhTW},
        {{"zh-Hans-CN", "en-US"}, "zh", AppLanguage::zh},
        {{"de-DE", "en-US", "zh-TW"}, "de", AppLanguage::en},
        {{}, "ja", AppLanguage::zh},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appLanguage::resolveLocales(c.locales, c.primary), c.expected)
            << c.locales.join(',').toStdString();
    }
}

TEST(AppLanguage, ResolveKeepsAChosenLanguageAndAsksThePlatformForSystem) {
    // Nothing hands the fake to resolve(), so it has to be alive while the system choice is
    // resolved.
    FakeSystemAppearance platform;
    platform.locales = {"en-AU"};
    EXPECT_EQ(appLanguage::resolve(AppLanguage::zhTW), AppLanguage::zhTW);
    EXPECT_EQ(appLanguage::resolve(AppLanguage::system), AppLanguage::en);
}

TEST(AppLanguage, FromCodeComparesCodesAndNamesExactly) {
    EXPECT_EQ(appLanguage::fromCode("zhTW"), AppLanguage::zhTW);
    EXPECT_EQ(appLanguage::fromCode("zh-TW"), AppLanguage::zhTW);
    EXPECT_EQ(appLanguage::fromCode("zh"), AppLanguage::zh);
    EXPECT_EQ(appLanguage::fromCode("en"), AppLanguage::en);
    EXPECT_EQ(appLanguage::fromCode("system"), AppLanguage::system);
    // Wrong case, a leading space and an empty code are not repaired; they fall back to system.
    EXPECT_EQ(appLanguage::fromCode("ZH"), AppLanguage::system);
    EXPECT_EQ(appLanguage::fromCode(" en"), AppLanguage::system);
    EXPECT_EQ(appLanguage::fromCode(""), AppLanguage::system);
    // A language whose own code is not accepted back by fromCode() fails here.
    for (const AppLanguage language : appLanguage::all) {
        EXPECT_EQ(appLanguage::fromCode(appLanguage::code(language)), language);
    }
}

class I18nTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("i18n");
        // The old folders have to be taken before configure() replaces them, as TearDown puts them
        // back.
        saved = appPaths::folders();
        appPaths::configure({dir.path(), dir.path(), dir.path()});
        I18n::resetForTesting();
    }
    void TearDown() override {
        I18n::resetForTesting();
        appPaths::configure(saved);
    }
    // Opening with WriteOnly empties an existing file, so a second write for the same code
    // replaces the table. The file is closed on return, before a load reads it.
    void write(const QString& code, const QByteArray& bytes) {
        QFile file(dir.filePath("i18n/" + code + ".json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The gaps are deliberate: zh-TW has a single key and en has a blank text, so lookups must
    // fall back to zh. The values in en that are not strings serve the printed-form test.
    void writeAll() {
        write("zh", R"({"i18n.hello": "你好", "i18n.only_zh": "仅简体", "i18n.blank_en": "简体",
                        "i18n.pair": "{0} 和 {1}", "i18n.count": "共 {0} 条"})");
        write("zh-TW", R"({"i18n.hello": "你好（繁）"})");
        write("en", R"({"i18n.hello": "Hello", "i18n.blank_en": "", "i18n.pair": "{0} and {1}",
                        "i18n.number": 42, "i18n.flag": true, "i18n.nothing": null,
                        "i18n.fraction": 1.5})");
    }

    QTemporaryDir dir;
    appPaths::Folders saved;
    FakeSystemAppearance platform;
};

TEST_F(I18nTest, EveryLookupReturnsItsKeyBeforeLoading) {
    EXPECT_FALSE(I18n::loaded());
    EXPECT_EQ(T("i18n.hello"), "i18n.hello");
    EXPECT_EQ(F("i18n.pair", {"a", "b"}), "i18n.pair");
}

TEST_F(I18nTest, LookupFallsBackToSimplifiedChineseThenToTheKey) {
    writeAll();
    await(I18n::load(AppLanguage::en));
    EXPECT_TRUE(I18n::loaded());
    EXPECT_EQ(I18n::mode(), AppLanguage::en);
    EXPECT_EQ(T("i18n.hello"), "Hello");
    // The en table has this key with an empty text, which counts as missing.
    EXPECT_EQ(T("i18n.blank_en"), "简体");
    EXPECT_EQ(T("i18n.only_zh"), "仅简体");
    EXPECT_EQ(T("i18n.in_no_table"), "i18n.in_no_table");
    EXPECT_EQ(T("plain text"), "plain text");
    I18n::setMode(AppLanguage::zhTW);
    EXPECT_EQ(T("i18n.hello"), "你好（繁）");
    EXPECT_EQ(T("i18n.only_zh"), "仅简体");
}

TEST_F(I18nTest, NonTextValuesBecomeTheirPrintedForm) {
    writeAll();
    await(I18n::load(AppLanguage::en));
    EXPECT_EQ(T("i18n.number"), "42");
    EXPECT_EQ(T("i18n.flag"), "true");
    EXPECT_EQ(T("i18n.nothing"), "null");
    EXPECT_EQ(T("i18n.fraction"), "1.5");
}

TEST_F(I18nTest, SystemModeFollowsThePlatformWhenItsLocalesChange) {
    writeAll();
    platform.locales = {"en-US"};
    await(I18n::load(AppLanguage::system));
    EXPECT_EQ(I18n::current(), AppLanguage::en);
    EXPECT_EQ(T("i18n.hello"), "Hello");
    // New locales are taken up through followPlatform(), which resolves the system choice again
    // without another load.
    platform.locales = {"zh-Hant-TW"};
    I18n::followPlatform();
    EXPECT_EQ(I18n::current(), AppLanguage::zhTW);
    EXPECT_EQ(T("i18n.hello"), "你好（繁）");
    // A chosen language does not follow.
    I18n::setMode(AppLanguage::en);
    platform.locales = {"zh-CN"};
    I18n::followPlatform();
    EXPECT_EQ(T("i18n.hello"), "Hello");
}

TEST_F(I18nTest, LookupsOnOtherThreadsGiveAWholeTextWhileTheLanguageChanges) {
    writeAll();
    await(I18n::load(AppLanguage::en));
    // The readers may meet any of the three languages, so each greeting is right. The pair has two
    // forms, because zh-TW lacks it and takes the one from zh.
    const QStringList hellos = {"Hello", "你好", "你好（繁）"};
    const QStringList pairs = {"x and y", "x 和 y"};
    constexpr int readerCount = 4;
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < readerCount; ++i) {
        readers.emplace_back([&] {
            started.fetch_add(1);
            while (!stop.load()) {
                if (!hellos.contains(T("i18n.hello")) ||
                    !pairs.contains(F("i18n.pair", {"x", "y"})) || T("i18n.only_zh") != "仅简体") {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    // Without this wait the 400 rounds could be over before a reader has made its first lookup.
    while (started.load() < readerCount) {
        std::this_thread::yield();
    }
    // The UI thread picks languages and the platform's locales move under the system choice.
    const AppLanguage choices[] = {AppLanguage::zhTW, AppLanguage::system, AppLanguage::en,
                                   AppLanguage::zh};
    // The system choice falls on rounds 1, 5, 9 and so on. In round 1 it is set while the locales
    // are still en-US from round 0; then they become zh-Hant-TW and followPlatform() moves the
    // language.
    for (int round = 0; round < 400; ++round) {
        I18n::setMode(choices[round % 4]);
        platform.setLocales(round % 2 == 0 ? QStringList{"en-US"} : QStringList{"zh-Hant-TW"},
                            "en");
        I18n::followPlatform();
    }
    // The readers loop until this flag is set, so it must come before the joins.
    stop.store(true);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(I18nTest, PlaceholdersAreFilledOneAfterAnother) {
    writeAll();
    await(I18n::load(AppLanguage::en));
    EXPECT_EQ(F("i18n.pair", {"x", "y"}), "x and y");
    // An argument carrying a later placeholder has it filled in turn.
    EXPECT_EQ(F("i18n.pair", {"<{1}>", "y"}), "<y> and y");
    // A placeholder without an argument stays in the text.
    EXPECT_EQ(F("i18n.pair", {"x"}), "x and {1}");
    EXPECT_EQ(F("i18n.count", {QString::number(12)}), "共 12 条");
    // The key is in no table, so it serves as its own template, and both places of {0} are filled.
    EXPECT_EQ(F("{0}{0}", {"ab"}), "abab");
}

TEST_F(I18nTest, ALaterLoadOnlyChangesTheMode) {
    writeAll();
    await(I18n::load(AppLanguage::en));
    write("en", R"({"i18n.hello": "Changed"})");
    // The en file has changed on disk, yet this load keeps the tables in memory and switches the
    // mode; "Hello" below proves it.
    await(I18n::load(AppLanguage::zh));
    EXPECT_EQ(I18n::mode(), AppLanguage::zh);
    I18n::setMode(AppLanguage::en);
    EXPECT_EQ(T("i18n.hello"), "Hello");
}

// The zh table is read before zh-TW, so it stays usable after the failure, and loaded() is already
// true.
TEST_F(I18nTest, AMissingTableFailsNamingTheFileAndKeepsTheTablesBeforeIt) {
    write("zh", R"({"i18n.hello": "你好"})");
    try {
        await(I18n::load(AppLanguage::en));
        FAIL() << "load should fail";
    } catch (const AppException& error) {
        EXPECT_TRUE(error.message().contains("i18n/zh-TW.json")) << error.what();
    }
    EXPECT_TRUE(I18n::loaded());
    EXPECT_EQ(T("i18n.hello"), "你好");
}

TEST_F(I18nTest, ATableThatIsNotAJsonObjectFailsNamingTheFile) {
    // An array, a cut-off object, a bare string and bytes that are not UTF-8.
    for (const QByteArray& bad : {QByteArray("[1, 2]"), QByteArray("{\"a\": "),
                                  QByteArray("\"text\""), QByteArray("\xff\xfe")}) {
        // Without the reset, a load after the first round would change the mode and leave the bad
        // file unread.
        I18n::resetForTesting();
        writeAll();
        write("en", bad);
        try {
            await(I18n::load(AppLanguage::en));
            ADD_FAILURE() << "load should fail on " << bad.toStdString();
        } catch (const AppException& error) {
            EXPECT_TRUE(error.message().contains("i18n/en.json")) << error.what();
        }
        EXPECT_EQ(T("i18n.hello"), "你好");
    }
}

} // namespace
