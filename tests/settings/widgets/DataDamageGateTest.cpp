/*
 * Runs the gate over a store with a damaged database file, using ReadingHome as the application it
 * builds. The home view starts a read as soon as it is built, the read meets the damage, and the
 * gate then replaces the view with the damaged screen. Starting empty moves the file aside and
 * calls the builder again on a store that can be read.
 */
#include "settings/widgets/DataDamageGate.h"

#include "core/ChatStore.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"

#include "support/DamagedStore.h"
#include "support/EnglishTexts.h"
#include "support/SpinUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The application as the start-up builds it, as far as the store goes: its first view reads
// the chats at once.
struct ReadingHome {
    ChatStore* store = nullptr;
    int built = 0;
    QWidget* build() {
        ++built;
        auto* home = new QLabel(QStringLiteral("home"));
        ChatStore* reading = store;
        // The topics are thrown away: the read is there to make the store meet the damage.
        launch(logChat, "first load", [reading]() -> QCoro::Task<> {
            auto topics = reading->topics();
            (void)co_await std::move(topics);
        });
        return home;
    }
};

} // namespace

TEST(DataDamageGate, AStartOnADamagedFileShowsTheDamagedScreenWithTheCopy) {
    EnglishTexts texts;
    TempChatStore t;
    writeDamagedStore(t);
    // Taken before the gate runs, to show later that the original was not rewritten.
    const QByteArray damaged = contentOf(t.databasePath());
    ReadingHome home{t.store.get()};
    DataDamageGate gate(*t.store, [&home] { return home.build(); });
    gate.resize(900, 700);
    gate.show();

    ASSERT_TRUE(spinUntil([&] { return gate.showingDamage(); }));
    EXPECT_EQ(gate.titleText()->shownText(), QStringLiteral("The chat data is damaged"));
    const QString copy = t.store->damageCopyPath();
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_TRUE(gate.bodyText()->shownText().contains(QDir::toNativeSeparators(copy)));
    EXPECT_TRUE(gate.startEmptyButton()->isVisible());
    // Every wrapped line of the text is on screen, the copy's path with it.
    QCoreApplication::processEvents();
    const WrappedText* body = gate.bodyText();
    // Compares the height the label got with the height its text needs when wrapped at this width.
    EXPECT_GE(body->height(), body->heightForWidth(body->width())) << "the text is cut off";
    EXPECT_EQ(contentOf(t.databasePath()), damaged);
}

TEST(DataDamageGate, StartingEmptyMovesTheFileAsideAndBuildsTheApplicationAgain) {
    EnglishTexts texts;
    TempChatStore t;
    writeDamagedStore(t);
    const QByteArray damaged = contentOf(t.databasePath());
    ReadingHome home{t.store.get()};
    DataDamageGate gate(*t.store, [&home] { return home.build(); });
    gate.show();
    ASSERT_TRUE(spinUntil([&] { return gate.showingDamage(); }));

    QTest::mouseClick(gate.startEmptyButton(), Qt::LeftButton);

    EXPECT_FALSE(gate.showingDamage());
    // One build at the start and one after the click. There is no waiting in between, so the move
    // and the second build have to finish within the click.
    EXPECT_EQ(home.built, 2);
    const QStringList aside = QFileInfo(t.databasePath())
                                  .absoluteDir()
                                  .entryList({QStringLiteral("model_chat-set-aside-*.db")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(contentOf(QFileInfo(t.databasePath()).absoluteDir().filePath(aside.front())),
              damaged);
    // The new store answers with no topics, and this read must not bring the damaged screen back.
    EXPECT_TRUE(await(t.store->topics()).empty());
    EXPECT_FALSE(gate.showingDamage());
}
