#include "search/widgets/SearchSources.h"
#include "i18n/I18n.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QList<SearchSource> threeSources() {
    return {
        {QStringLiteral("First page"), QStringLiteral("https://one.example/a"), QStringLiteral("e"),
         std::nullopt},
        {QStringLiteral("A very long second title that goes on and on and on and on, far beyond "
                        "the two lines that an entry shows, and then some more words still"),
         QStringLiteral("http://two.example:8080/b?c=d"), QStringLiteral("e"), std::nullopt},
        {QStringLiteral("Third"), QStringLiteral("https://three.example/"), QStringLiteral("e"),
         QStringLiteral("2025")},
    };
}

} // namespace

TEST(SearchSources, HeaderFoldsTheNumberedListOpenAndEntriesOpenTheirLinks) {
    QStringList opened;
    SearchSources view(threeSources(), [&](const QString& url) { opened.append(url); });
    view.resize(260, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    EXPECT_EQ(view.headerText(), T(QStringLiteral("i18n.search_sources")) + QStringLiteral(" · 3"));
    EXPECT_FALSE(view.expanded());
    ASSERT_EQ(view.entries().size(), 3);
    for (QAbstractButton* entry : view.entries()) {
        EXPECT_FALSE(entry->isVisible());
    }

    QTest::mouseClick(view.header(), Qt::LeftButton);
    EXPECT_TRUE(view.expanded());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(view.entries()[i]->isVisible());
        EXPECT_TRUE(view.entryTitle(i).startsWith(QString::number(i + 1) + QStringLiteral(". ")));
    }
    EXPECT_EQ(view.entryHost(1), QStringLiteral("two.example"));

    QTest::mouseClick(view.entries()[1], Qt::LeftButton);
    QTest::mouseClick(view.entries()[2], Qt::LeftButton);
    EXPECT_EQ(opened, (QStringList{QStringLiteral("http://two.example:8080/b?c=d"),
                                   QStringLiteral("https://three.example/")}));

    QTest::mouseClick(view.header(), Qt::LeftButton);
    EXPECT_FALSE(view.expanded());
    EXPECT_FALSE(view.entries()[0]->isVisible());
}

TEST(SearchSources, LongTitlesStopAtTwoLinesWithAnEllipsis) {
    QFont font;
    const QStringList lines =
        elidedLines(QString(400, QLatin1Char('w')) + QStringLiteral(" tail"), font, 120, 2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
    EXPECT_EQ(elidedLines(QStringLiteral("short\ntext"), font, 300, 2),
              QStringList{QStringLiteral("short text")});

    SearchSourceEntry entry(QString(400, QLatin1Char('w')), QStringLiteral("h.example"));
    SearchSourceEntry one(QStringLiteral("a"), QStringLiteral("h.example"));
    EXPECT_EQ(entry.heightForWidth(120) - one.heightForWidth(120),
              QFontMetrics(entry.font()).lineSpacing());
}
