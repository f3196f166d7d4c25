/*
 * Checks the key help by its rows: which ones are built, what texts they carry, and what a tap
 * leaves behind in the fake host and the fake clipboard. Each test builds the widgets through
 * apiKeyHelpSection() or apiKeyHelpRow() and owns the result itself.
 */
#include "provider/widgets/ApiKeyHelpSection.h"

#include "provider/ApiKeyHelp.h"
#include "ui/IosKit.h"

#include "support/FakeClipboard.h"
#include "support/FakePageHost.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ApiKeyHelpSectionTest : public testing::Test {
protected:
    QList<IosRow*> rowsOf(IosSection* section) { return section->findChildren<IosRow*>(); }

    // Host and clipboard come before links, which is built over them.
    FakePageHost host;
    FakeClipboard clipboard;
    ApiKeyHelpLinks links{host, clipboard};
    const QString console = *apiKeyHelp::consoleUrl(QStringLiteral("groq"));
};

TEST_F(ApiKeyHelpSectionTest, WithoutAConsoleOnlyTheGuideRowShows) {
    std::unique_ptr<IosSection> section(apiKeyHelpSection(links, "text", std::nullopt, true));
    EXPECT_EQ(section->headerText()->key(), QStringLiteral("i18n.get_api_key"));
    const QList<IosRow*> rows = rowsOf(section.get());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->titleText()->key(), QStringLiteral("i18n.api_key_guide"));
    const QString subtitle = rows[0]->subtitleText()->text();
    EXPECT_TRUE(subtitle.endsWith(QStringLiteral("/app/tavrine/help/apikey#text")));
    // The subtitle shows the address without its scheme, while a tap opens the full one.
    EXPECT_FALSE(subtitle.contains(QStringLiteral("https://")));
}

TEST_F(ApiKeyHelpSectionTest, TheConsoleRowComesFirstAndATapOpensItsAddress) {
    std::unique_ptr<IosSection> section(apiKeyHelpSection(links, "voice", console, true));
    // Given a size and shown, so that the simulated clicks land on laid-out rows.
    section->resize(500, 200);
    section->show();
    const QList<IosRow*> rows = rowsOf(section.get());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->titleText()->key(), QStringLiteral("i18n.get_an_api_key"));
    EXPECT_EQ(rows[0]->subtitleText()->text(), QString(console).remove(0, 8));
    EXPECT_TRUE(rows[1]->subtitleText()->text().endsWith(QStringLiteral("#voice")));
    QTest::mouseClick(rows[0], Qt::LeftButton);
    QTest::mouseClick(rows[1], Qt::LeftButton);
    EXPECT_EQ(host.links, (QStringList{console, apiKeyHelp::guideUrl(QStringLiteral("voice"))}));
}

TEST_F(ApiKeyHelpSectionTest, DisabledRowsTakeNoTaps) {
    std::unique_ptr<IosSection> section(apiKeyHelpSection(links, "text", console, false));
    section->resize(500, 200);
    section->show();
    // Mouse and keyboard are both tried, since either could trigger a row.
    for (IosRow* row : rowsOf(section.get())) {
        EXPECT_FALSE(row->tappable());
        QTest::mouseClick(row, Qt::LeftButton);
        QTest::keyClick(row, Qt::Key_Space);
    }
    EXPECT_TRUE(host.links.isEmpty());
}

TEST_F(ApiKeyHelpSectionTest, ARowClosedWithItsPageWhileTheAlertIsOpenTouchesNothing) {
    // The link fails to open, so the row raises an alert, which stays unanswered while the row is
    // deleted.
    host.linksOpen = false;
    host.holdAnswers = true;
    auto* row = apiKeyHelpRow(links, console, QStringLiteral("i18n.get_an_api_key"), true);
    row->resize(400, 60);
    row->show();
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_EQ(host.heldCount(), 1);
    delete row;
    ASSERT_TRUE(host.releaseHeld(0));
    // The address is in the clipboard although the row is gone, and no second alert follows.
    EXPECT_EQ(clipboard.texts, QStringList{console});
    EXPECT_EQ(host.alerts.size(), 1u);
}

} // namespace
