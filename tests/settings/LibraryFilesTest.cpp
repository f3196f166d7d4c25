/*
 * Checks the helpers that prepare stored chat files for the library list: grouping by day, day
 * labels, size texts, share names and the place of the row's menu. The last test feeds groups into
 * the list model, where headers and files share one run of rows. Zone and current time are passed
 * in, so results do not hang on the machine's clock. Tests that compare translated words keep an
 * EnglishTexts alive while they run.
 */
#include "settings/LibraryFiles.h"
#include "settings/LibraryListModel.h"

#include "support/EnglishTexts.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// A zone with summer time, needed for the cases with days of 23 and 25 hours. Tests that depend on
// it check isValid first, so a system without zone data fails with a clear cause.
const QTimeZone berlin("Europe/Berlin");

// Takes wall clock time in Berlin and gives milliseconds since the epoch, the form in which the
// store keeps creation times.
qint64 at(int year, int month, int day, int hour, int minute = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), berlin).toMSecsSinceEpoch();
}

// The fixed title "chat" is what the model test reads back as the topic of a row.
StoredChatFile file(qint64 messageId, qint64 createdAt, const QString& name) {
    return StoredChatFile{
        ChatAttachment{name, name + QStringLiteral(".bin"), QStringLiteral("text/plain"), 10, 1}, 1,
        QStringLiteral("chat"), messageId, createdAt};
}

QStringList fileNames(const LibraryDay& day) {
    QStringList result;
    for (const StoredChatFile& f : day.files) {
        result.append(f.attachment.name);
    }
    return result;
}

TEST(LibraryFiles, FilesGroupByLocalDayInTheStoresOrderAndDaysKeepTheirFirstMetOrder) {
    ASSERT_TRUE(berlin.isValid());
    // The store's order: newest message first, one message's files in their stored order.
    const QList<StoredChatFile> files{
        file(9, at(2024, 3, 7, 18), QStringLiteral("later")),
        file(5, at(2024, 3, 7, 9), QStringLiteral("a")),
        file(5, at(2024, 3, 7, 9), QStringLiteral("b")),
        file(5, at(2024, 3, 7, 9), QStringLiteral("c")),
        // 23:30 in Berlin is still the 6th there, though it is the 6th 22:30 UTC.
        file(4, at(2024, 3, 6, 23, 30), QStringLiteral("late evening")),
        file(3, at(2024, 3, 6, 0, 10), QStringLiteral("just after midnight")),
        file(2, at(2023, 11, 5, 12), QStringLiteral("old"))};
    // Grouping does not sort: a day is added when its first file turns up, and files keep the
    // order they came in. Input in another order would give the days in another order.
    const QList<LibraryDay> days = groupLibraryFiles(files, berlin);
    ASSERT_EQ(days.size(), 3);
    EXPECT_EQ(fileNames(days[0]), (QStringList{"later", "a", "b", "c"}));
    // 00:10 on the 6th in Berlin is 23:10 UTC on the 5th, so grouping by UTC would tear these two
    // files apart.
    EXPECT_EQ(fileNames(days[1]), (QStringList{"late evening", "just after midnight"}));
    EXPECT_EQ(fileNames(days[2]), (QStringList{"old"}));
    // The day is kept as its midnight in the given zone, which is what the label function takes.
    EXPECT_EQ(days[0].day, QDateTime(QDate(2024, 3, 7), QTime(0, 0), berlin));
    EXPECT_EQ(days[1].day, QDateTime(QDate(2024, 3, 6), QTime(0, 0), berlin));
    EXPECT_TRUE(groupLibraryFiles({}, berlin).isEmpty());
}

TEST(LibraryFiles, DayLabelsReadTodayYesterdayOrTheDateByCalendarDay) {
    ASSERT_TRUE(berlin.isValid());
    const EnglishTexts english;
    const QString today = T(QStringLiteral("i18n.today"));
    const QString yesterday = T(QStringLiteral("i18n.yesterday"));
    // A lookup that finds no text gives the key back. Without this check the label cases could
    // pass by comparing one key with another.
    ASSERT_NE(today, QStringLiteral("i18n.today"));
    // Labels go by calendar day, not by hours passed: at 00:01 on the 7th, the 6th is already
    // yesterday. In the last case 23:30 UTC on the 6th is 00:30 on the 7th in Berlin, so now has
    // to be brought into the day's zone first. A future day gets its date, and only month and day
    // are padded to two digits.
    const struct {
        const char* name;
        QDate day;
        QDateTime now;
        QString label;
    } cases[] = {
        {"today", {2024, 3, 7}, QDateTime({2024, 3, 7}, {23, 59}, berlin), today},
        {"yesterday", {2024, 3, 6}, QDateTime({2024, 3, 7}, {0, 1}, berlin), yesterday},
        {"an older day", {2023, 11, 5}, QDateTime({2024, 3, 7}, {12, 0}, berlin), "2023-11-05"},
        {"the year unpadded", {999, 1, 2}, QDateTime({2024, 3, 7}, {12, 0}, berlin), "999-01-02"},
        {"a day in the future",
         {2024, 3, 8},
         QDateTime({2024, 3, 7}, {12, 0}, berlin),
         "2024-03-08"},
        // The midnights around a change of summer time lie 23 and 25 hours apart.
        {"yesterday across the spring change",
         {2024, 3, 31},
         QDateTime({2024, 4, 1}, {10, 0}, berlin),
         yesterday},
        {"yesterday across the autumn change",
         {2024, 10, 27},
         QDateTime({2024, 10, 28}, {10, 0}, berlin),
         yesterday},
        {"now given in another zone",
         {2024, 3, 7},
         QDateTime({2024, 3, 6}, {23, 30}, QTimeZone::utc()),
         today},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(libraryDayLabel(c.day.startOfDay(berlin), c.now), c.label) << c.name;
    }
}

TEST(LibraryFiles, SizesReadWholeKibibytesRoundedUp) {
    // Any started kibibyte counts as a whole one: 2048 bytes give 2, and 2049 give 3. Zero stays
    // 0, and large sizes keep the unit: 31457280 / 1024 = 30720.
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {{0, "0 KB"},    {1, "1 KB"},    {1024, "1 KB"},
                 {2048, "2 KB"}, {2049, "3 KB"}, {31457280, "30720 KB"}};
    for (const auto& c : cases) {
        EXPECT_EQ(librarySizeText(c.bytes), QLatin1String(c.text)) << c.bytes;
    }
}

TEST(LibraryFiles, ShareNamesAreSafeOnEveryDesktopSystem) {
    // Separators, control characters and the characters Windows forbids are removed, then blanks
    // at both ends and dots at the end. If nothing is left, as with "..", the name becomes "file".
    // Windows device names get an underscore, whatever their case, judged by the part before the
    // first dot: "Lpt9.tar.gz" counts, while "COM0" and "CONSOLE" do not. Letters of other scripts
    // stay as they are.
    const struct {
        QString name;
        QString shared;
    } cases[] = {
        {"a/b\\c.txt", "abc.txt"},
        {"..", "file"},
        {".", "file"},
        {QString::fromUtf16(u" \u0001 "), "file"},
        {QString::fromUtf16(u"\u0007\t\n"), "file"},
        {"", "file"},
        {QString::fromUtf16(u"line\nbreak.txt"), "linebreak.txt"},
        {"a:b?.txt", "ab.txt"},
        {"<x>|\"y\"*.md", "xy.md"},
        {"report. ", "report"},
        {"notes...", "notes"},
        {"CON.txt", "_CON.txt"},
        {"con", "_con"},
        {"Lpt9.tar.gz", "_Lpt9.tar.gz"},
        {"COM0.txt", "COM0.txt"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"  spaced name.pdf  ", "spaced name.pdf"},
        {QString::fromUtf16(u"\u05d3\u05d5\u05d7.pdf"),
         QString::fromUtf16(u"\u05d3\u05d5\u05d7.pdf")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(libraryShareName(c.name), c.shared) << c.name.toStdString();
    }
}

TEST(LibraryFiles, ALongShareNameIsCutToTwoHundredFiftyFiveUnitsKeepingItsExtension) {
    // 300 + 4 = 304 units. The four of ".txt" are kept, which leaves 251 for the stem.
    const QString longName = QString(300, QLatin1Char('x')) + QStringLiteral(".txt");
    const QString cut = libraryShareName(longName);
    EXPECT_EQ(cut.size(), 255);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("x.txt")));

    // A pair that would be split at the cut goes whole: the name gets one unit shorter.
    const QString pair = QString::fromUtf16(u"\U0001F600");
    // The stem may take 251 units: 250 letters and then only the first half of an emoji, which
    // takes two. That half is dropped as well, giving 250 + 4 = 254 units.
    const QString astral = QString(250, QLatin1Char('y')) + pair + pair + QStringLiteral(".txt");
    const QString astralCut = libraryShareName(astral);
    EXPECT_EQ(astralCut, QString(250, QLatin1Char('y')) + QStringLiteral(".txt"));

    const QString noExtension = QString(300, QLatin1Char('z'));
    // With no extension to keep, the stem gets all 255 units.
    EXPECT_EQ(libraryShareName(noExtension), QString(255, QLatin1Char('z')));
}

TEST(LibraryFiles, TheMenuOpensBelowTheRowAboveItNearTheBottomOrCentredAndKeepsItsMargins) {
    const QSize area(1000, 700);
    // The menu is 228 by 184, keeps 6 from the row and 16 from the edges. Below the first row: 100
    // + 64 + 6 = 170. In the second case the menu would end at 620 + 64 + 6 + 184 = 874, past 700,
    // so it goes above the row, and its left edge is held at 1000 - 228 - 16 = 756. In the last
    // case moving up gives 40 - 190 = -150, which is raised to 16.
    const struct {
        const char* name;
        std::optional<QRect> anchor;
        QPoint position;
    } cases[] = {
        {"below the row, at its left edge", QRect(100, 100, 600, 64), {100, 170}},
        {"near the bottom right: above the row, 16 from the right",
         QRect(900, 620, 300, 64),
         {1000 - 244, 620 - 184 - 6}},
        {"without an anchor: centred", std::nullopt, {(1000 - 228) / 2, (700 - 184) / 2}},
        {"left of the margin", QRect(-40, 100, 100, 64), {16, 170}},
        {"above the top when moved up", QRect(100, 40, 600, 640), {100, 16}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(libraryMenu::position(c.anchor, area), c.position) << c.name;
    }
    // An area too small for the menu: it still keeps 16 from the top-left.
    EXPECT_EQ(libraryMenu::position(QRect(0, 0, 10, 10), QSize(200, 150)), QPoint(16, 16));
    // Without an anchor near the bottom: the centred top minus the menu and the gap.
    EXPECT_EQ(libraryMenu::position(std::nullopt, QSize(1000, 200)), QPoint(386, 16));
}

TEST(LibraryFiles, TheListHoldsEachDaysHeaderBeforeItsFiles) {
    const EnglishTexts english;
    const QList<LibraryDay> days =
        groupLibraryFiles({file(3, at(2024, 3, 7, 9), QStringLiteral("a")),
                           file(3, at(2024, 3, 7, 9), QStringLiteral("b")),
                           file(2, at(2024, 3, 6, 9), QStringLiteral("c"))},
                          berlin);
    LibraryListModel model;
    model.setDays(days, QDateTime({2024, 3, 7}, {12, 0}, berlin));
    // Two headers and three files: the headers are rows 0 and 3, the files rows 1, 2 and 4.
    ASSERT_EQ(model.rowCount(), 5);
    const QStringList shown{model.index(0).data().toString(), model.index(1).data().toString(),
                            model.index(2).data().toString(), model.index(3).data().toString(),
                            model.index(4).data().toString()};
    EXPECT_EQ(shown, (QStringList{T(QStringLiteral("i18n.today")).toUpper(), "a", "b",
                                  T(QStringLiteral("i18n.yesterday")).toUpper(), "c"}));
    // A header row has no file, and neither has a row past the end, so callers have to check for
    // null before using the result.
    EXPECT_EQ(model.fileAt(0), nullptr);
    ASSERT_NE(model.fileAt(4), nullptr);
    // Message 2 belongs to "c", so the headers before it were counted when the row was turned into
    // a file.
    EXPECT_EQ(model.fileAt(4)->messageId, 2);
    EXPECT_EQ(model.fileAt(5), nullptr);
    EXPECT_TRUE(model.index(3).data(LibraryListModel::isHeaderRole).toBool());
    EXPECT_EQ(model.index(1).data(LibraryListModel::sizeRole).toString(), QStringLiteral("1 KB"));
    EXPECT_EQ(model.index(1).data(LibraryListModel::topicRole).toString(), QStringLiteral("chat"));
}

} // namespace
