/*
 * Checks the foldable source list under an answer: its header, its numbered entries, the links
 * they open, the shortening of long titles and the colours. Clicks go to the real widgets, and the
 * callback given to the view collects the opened addresses. Colours are checked by painting a
 * widget and counting pixels of an exact value, so a palette has to be applied and its events
 * processed before each count. The previous palette is put back when such a test ends.
 */
#include "search/widgets/SearchSources.h"
#include "i18n/I18n.h"
#include "ui/ElidedLines.h"
#include "ui/IosColors.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The second source carries the hard cases: a title too long for two lines, and an address with a
// port and a query. Only the third fills the optional last field.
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
    // The entries exist while the list is folded; they are merely hidden, so their count can be
    // checked before opening.
    ASSERT_EQ(view.entries().size(), 3);
    for (QAbstractButton* entry : view.entries()) {
        EXPECT_FALSE(entry->isVisible());
    }

    QTest::mouseClick(view.header(), Qt::LeftButton);
    EXPECT_TRUE(view.expanded());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(view.entries()[i]->isVisible());
        // Indexes start at 0 and the visible numbers at 1, so entry 0 begins with "1. ".
        EXPECT_TRUE(view.entryTitle(i).startsWith(QString::number(i + 1) + QStringLiteral(". ")));
    }
    // The host line leaves out scheme, port, path and query, while the click below still opens the
    // full address with :8080 and ?c=d.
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
    // The run of 400 letters has no space to break at, so it must be split within the word to fill
    // two lines of 120 pixels.
    const QStringList lines =
        elidedLines(QString(400, QLatin1Char('w')) + QStringLiteral(" tail"), font, 120, 2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
    // A line break in a title becomes a space, so it cannot use up one of the two lines.
    EXPECT_EQ(elidedLines(QStringLiteral("short\ntext"), font, 300, 2),
              QStringList{QStringLiteral("short text")});

    SearchSourceEntry entry(QString(400, QLatin1Char('w')), QStringLiteral("h.example"));
    SearchSourceEntry one(QStringLiteral("a"), QStringLiteral("h.example"));
    // The long title takes two lines and the short one a single line. Everything else in the
    // entries is equal, so the heights differ by exactly one line spacing.
    EXPECT_EQ(entry.heightForWidth(120) - one.heightForWidth(120),
              QFontMetrics(entry.font()).lineSpacing());
}

namespace {

// Puts a palette into effect as the root view does, and the one before it back afterwards.
class AppliedPalette {
public:
    AppliedPalette()
        : savedColours_(IosColors::current())
        , savedPalette_(QApplication::palette()) {}
    // Restores both the app's own colours and Qt's palette, also when an ASSERT ends the test
    // early; later tests in the process share them.
    ~AppliedPalette() {
        IosColors::setCurrent(savedColours_);
        QApplication::setPalette(savedPalette_);
    }
    void apply(PaletteSkin skin, bool dark) {
        const IosPalette palette = IosColors::resolve(skin, dark);
        IosColors::setCurrent(palette);
        QApplication::setPalette(IosColors::toQPalette(palette));
        // Delivers the palette change events now, so widgets have taken the new colours before
        // their pixels are counted.
        QApplication::processEvents();
    }

private:
    IosPalette savedColours_;
    QPalette savedPalette_;
};

// How many pixels of the widget, painted now, have exactly this colour.
int pixelsOf(QWidget* widget, QRgb colour) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // pixel() returns an opaque alpha in the top byte, which the mask removes: 0xFF007AFF
            // becomes 0x007AFF and can equal the colours written in the tests.
            count += (image.pixel(x, y) & 0xFFFFFF) == colour ? 1 : 0;
        }
    }
    return count;
}

} // namespace

// Titles take the chosen skin's own accent in both appearances, the header the palette's blue
// and the host its secondary grey, read again after every change of skin or appearance.
TEST(SearchSources, ColoursFollowTheSkinAndTheAppearance) {
    AppliedPalette palette;
    palette.apply(PaletteSkin::blue, false);
    SearchSources view(threeSources(), {});
    // Large bold letters have strokes wide enough to contain pixels of the pure text colour; thin
    // ones could consist of blended edge pixels only, and an exact match would find none.
    QFont large = view.font();
    large.setPointSize(16);
    large.setBold(true);
    view.setFont(large);
    view.resize(320, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setExpanded(true);
    QApplication::processEvents();
    QWidget* entry = view.entries()[0];
    EXPECT_GT(pixelsOf(entry, 0x007AFF), 0);
    EXPECT_GT(pixelsOf(view.header(), 0x007AFF), 0);

    const struct {
        PaletteSkin skin;
        bool dark;
        QRgb title;
        QRgb header;
        QRgb host;
    } cases[] = {
        {PaletteSkin::violet, true, 0x7654D6, 0xAF8DF5, 0xAEAEB2},
        {PaletteSkin::teal, false, 0x008C83, 0x008C83, 0x8E8E93},
        {PaletteSkin::blue, true, 0x007AFF, 0x0A84FF, 0xAEAEB2},
    };
    QRgb before = 0x007AFF;
    // The same view is kept through all cases, so a colour cached at construction would show up as
    // a failure.
    for (const auto& c : cases) {
        palette.apply(c.skin, c.dark);
        EXPECT_GT(pixelsOf(entry, c.title), 0) << int(c.skin) << c.dark;
        EXPECT_GT(pixelsOf(entry, c.host), 0) << int(c.skin) << c.dark;
        EXPECT_GT(pixelsOf(view.header(), c.header), 0) << int(c.skin) << c.dark;
        // The old title colour must be gone, for example no 0x007AFF after the change to violet.
        // Should two neighbouring cases share a title colour, the check is skipped, since that
        // colour then has to remain.
        if (before != c.title) {
            EXPECT_EQ(pixelsOf(entry, before), 0) << int(c.skin) << c.dark;
        }
        before = c.title;
    }
}
