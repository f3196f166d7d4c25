// The shipped tables: same keys in all three, every key the code names is there, and the
// files keep the form that makes merges easy (one key per line, sorted, two-space indent).
#include "core/Json.h"
#include "i18n/I18n.h"

#include "support/EnglishTexts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>

namespace {

// These codes double as file names: "zh-TW" is read from i18n/zh-TW.json. A code added here gets
// the key and layout checks, while HoldEveryKeyTheSourceNames reads its three tables by name.
const QStringList tableCodes = {"zh", "zh-TW", "en"};

// ADD_FAILURE marks the test as failed and lets it run on; the fatal ASSERT macros of GoogleTest
// cannot be used in a function that returns a value.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

// A table that cannot be parsed becomes an empty object after the failure is noted, so callers can
// walk items() without a check of their own.
Json readTable(const QString& code) {
    const QByteArray bytes = readFile(QStringLiteral(TAVRINE_ASSETS_DIR "/i18n/%1.json").arg(code));
    const auto document = json::parse(bytes);
    if (!document || !document->is_object()) {
        ADD_FAILURE() << code.toStdString() << ".json is not a JSON object";
        return Json::object();
    }
    return *document;
}

// The set drops the file's order, so comparing two results is about membership alone.
std::set<std::string> keysOf(const Json& table) {
    std::set<std::string> keys;
    for (const auto& [key, value] : table.items()) {
        keys.insert(key);
    }
    return keys;
}

TEST(I18nTables, AllThreeHoldTheSameKeysWithNonEmptyTexts) {
    const std::set<std::string> zhKeys = keysOf(readTable("zh"));
    // Without this, tables that all came back empty would count as equal.
    EXPECT_FALSE(zhKeys.empty());
    for (const QString& code : tableCodes) {
        const Json table = readTable(code);
        EXPECT_EQ(keysOf(table), zhKeys) << code.toStdString();
        for (const auto& [key, value] : table.items()) {
            // get<std::string>() throws on a value that is not a string, so is_string() has to
            // come first.
            EXPECT_TRUE(value.is_string() && !value.get<std::string>().empty())
                << code.toStdString() << ": " << key;
            EXPECT_TRUE(QString::fromStdString(key).startsWith("i18n.")) << key;
        }
    }
}

TEST(I18nTables, AreFlatSortedAndOneKeyPerLine) {
    for (const QString& code : tableCodes) {
        const Json table = readTable(code);
        const QByteArray bytes =
            readFile(QStringLiteral(TAVRINE_ASSETS_DIR "/i18n/%1.json").arg(code));
        std::vector<std::string> keys;
        for (const auto& [key, value] : table.items()) {
            keys.push_back(key);
        }
        // The order is by byte, where '_' comes before the lower-case letters: "i18n.a_b" goes
        // before "i18n.ab".
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << code.toStdString();
        // trimmed() takes off the final newline, which would otherwise give an empty last line
        // after the closing brace.
        const QList<QByteArray> lines = bytes.trimmed().split('\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines.front(), "{");
        EXPECT_EQ(lines.back(), "}");
        // One line per key plus the two braces, so 3 keys need 5 lines. A key written twice also
        // fails, since the parsed object holds it once.
        EXPECT_EQ(static_cast<std::size_t>(lines.size()), keys.size() + 2) << code.toStdString();
        for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].startsWith("  \"i18n.")) << lines[i].toStdString();
        }
    }
}

TEST(I18nTables, HoldEveryKeyTheSourceNames) {
    const std::set<std::string> zhKeys = keysOf(readTable("zh"));
    const std::set<std::string> twKeys = keysOf(readTable("zh-TW"));
    const std::set<std::string> enKeys = keysOf(readTable("en"));
    // Both quotes belong to the pattern, so a whole literal is matched. A prefix such as
    // "i18n.day_" matches too and must then be a key itself.
    const QRegularExpression literal(QStringLiteral(R"re("(i18n\.[A-Za-z0-9_]+)")re"));
    int files = 0;
    for (const QString folder : {"app", "platform"}) {
        QDirIterator it(QStringLiteral(TAVRINE_SOURCE_DIR "/") + folder, {"*.cpp", "*.h"},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            ++files;
            const QString source = QString::fromUtf8(readFile(path));
            for (auto match = literal.globalMatch(source); match.hasNext();) {
                const std::string key = match.next().captured(1).toStdString();
                const std::string where =
                    QDir(TAVRINE_SOURCE_DIR).relativeFilePath(path).toStdString();
                EXPECT_TRUE(zhKeys.count(key)) << key << " (" << where << ") missing in zh.json";
                EXPECT_TRUE(twKeys.count(key)) << key << " (" << where << ") missing in zh-TW.json";
                EXPECT_TRUE(enKeys.count(key)) << key << " (" << where << ") missing in en.json";
            }
        }
    }
    // A wrong source folder would yield no files and let the loop pass without checking anything.
    EXPECT_GT(files, 0);
}

TEST(I18nTables, TheShippedTablesLoadFromTheAssetsFolder) {
    EnglishTexts texts;
    EXPECT_EQ(T("i18n.dark"), "Dark");
    I18n::setMode(AppLanguage::zhTW);
    EXPECT_EQ(T("i18n.follow_system"), "跟隨系統");
    I18n::setMode(AppLanguage::zh);
    EXPECT_EQ(T("i18n.follow_system"), "跟随系统");
}

} // namespace
