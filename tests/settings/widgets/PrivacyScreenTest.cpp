// The data and privacy page offscreen: its rows on a desktop and on a phone, the diagnostics
// switch, the refusal and the clearing states, clearing against the real Secret Service, and its
// frames in light and dark.
#include "settings/widgets/PrivacyScreen.h"

#include "agent/AgentStore.h"
#include "core/AttachmentStore.h"
#include "core/Errors.h"
#include "core/MakerSite.h"
#include "core/SettingsKeys.h"
#include "core/UmengDiagnostics.h"
#include "platform/SecretStore.h"
#include "settings/PrivacyScreenState.h"
#include "settings/widgets/PrivacyRow.h"
#include "ui/AppTheme.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"
#include "ui/KitText.h"

#include "support/EnglishTexts.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/KeychainChatStore.h"
#include "support/ParkedDatabase.h"
#include "support/PausingAgentRunner.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/WatchedChatStore.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The answer queued in the fake host for the tests in which the clearing is meant to go ahead.
constexpr int clearAnswer = 1;

// Collects text keys rather than shown texts, so the expected lists hold whichever language is in
// force.
QStringList titles(const QList<PrivacyRow*>& rows) {
    QStringList keys;
    for (const PrivacyRow* row : rows) {
        keys.append(row->titleText()->key());
    }
    return keys;
}

// The page over a recording host; the diagnostics switch and the store are the caller's.
class PrivacyPage {
public:
    PrivacyPage(ChatStore& store, UmengDiagnostics& diagnostics, std::function<bool()> canClear)
        : screen({store,
                  [this](QWidget*) {
                      // The screen takes ownership of the host; the raw pointer is kept beside it
                      // so that a test can queue answers and read what was recorded. It is valid
                      // only as long as the screen keeps the host.
                      auto made = std::make_unique<FakePageHost>();
                      host = made.get();
                      return made;
                  }},
                 diagnostics, PrivacyRequest{std::move(canClear)}) {
        screen.resize(640, 1800);
        screen.show();
    }

    // Has to stay above screen. Members are initialized in order of declaration, so a host
    // declared below would be set back to nullptr after the screen's constructor had already
    // stored the pointer.
    FakePageHost* host = nullptr; // set while the screen is made
    PrivacyScreen screen;
};

class PrivacyScreenTest : public WatchedChatStoreTest {
protected:
    void SetUp() override {
        WatchedChatStoreTest::SetUp();
        // Points attachments at a folder inside the test's temporary directory, so clearing works
        // on files there.
        store().setAttachmentStore(std::make_shared<AttachmentStore>(attachmentsFolder()));
    }
    QString attachmentsFolder() const {
        return temp.dir.filePath(QStringLiteral("chat_attachments"));
    }
    // The diagnostics switch of the platform in force, with every outside call answered.
    std::unique_ptr<UmengDiagnostics> makeDiagnostics() {
        auto made = std::make_unique<UmengDiagnostics>(store(), messenger);
        // Answers that no choice has been stored, which is the starting point of the phone test.
        made->preferenceReader = []() -> QCoro::Task<std::optional<QString>> {
            co_return std::nullopt;
        };
        // Reads failChoose when a choice is written, not when the object is made, so a test can
        // let one click succeed and make the next one fail on the same page.
        made->writeStoredPreference = [this](QString) -> QCoro::Task<> {
            if (failChoose) {
                throw StateError(QStringLiteral("refused"));
            }
            co_return;
        };
        made->initializer = []() -> QCoro::Task<> { co_return; };
        made->collectionSwitch = [](bool) -> QCoro::Task<> { co_return; };
        return made;
    }
    // Replaces the diagnostics object that an earlier page was given by reference, so that page
    // must be gone before this is called again. The loops and blocks below see to it by keeping
    // each page local to one pass. The canClear flag is likewise read at each call, so it can be
    // flipped while a page is open.
    std::unique_ptr<PrivacyPage> open() {
        diagnostics = makeDiagnostics();
        return std::make_unique<PrivacyPage>(store(), *diagnostics, [this] { return canClear; });
    }

    FakeMessenger messenger;
    std::unique_ptr<UmengDiagnostics> diagnostics;
    bool canClear = true;
    bool failChoose = false;
};

// The eight rows that desktop and phone share, in page order. They take indexes 0 to 7, with web
// search last, so the rows that depend on the platform begin at index 8.
const QStringList commonTitles = {QStringLiteral("API Key"),
                                  QStringLiteral("i18n.chats_settings"),
                                  QStringLiteral("i18n.model_requests"),
                                  QStringLiteral("i18n.project_space"),
                                  QStringLiteral("i18n.agent_title"),
                                  QStringLiteral("i18n.memory"),
                                  QStringLiteral("i18n.attachment_privacy"),
                                  QStringLiteral("i18n.web_search")};

TEST_F(PrivacyScreenTest, OnADesktopNineRowsAndOnlyThePolicyInTheThirdSection) {
    for (const PlatformKind desktop :
         {PlatformKind::windows, PlatformKind::macOS, PlatformKind::linuxDesktop}) {
        // Comes before open() because the page and its diagnostics are built for the platform in
        // force. Being declared first it is also destroyed last, so the page is torn down under
        // the same platform.
        const PlatformGuard platform(desktop);
        auto page = open();
        QStringList expected = commonTitles;
        expected << QStringLiteral("i18n.usage_analytics");
        EXPECT_EQ(titles(page->screen.storageRows()), expected);
        // Index 7 is the web search row, whose title is common to the platforms while its
        // explanation differs: the phone test expects another key at the same index.
        EXPECT_EQ(page->screen.storageRows()[7]->explanationText()->key(),
                  QStringLiteral("i18n.when_web_search_is_enabled"));
        EXPECT_EQ(page->screen.storageRows()[8]->explanationText()->key(),
                  QStringLiteral("i18n.the_macos_app_does"));
        EXPECT_EQ(page->screen.diagnosticsSwitch(), nullptr);
        // Compares the whole list of rows found in the section, so an extra row would fail the
        // test as surely as a missing policy row.
        EXPECT_EQ(page->screen.linksSection()->findChildren<IosRow*>(),
                  QList<IosRow*>{page->screen.policyRow()});
        EXPECT_EQ(page->screen.errorText(), nullptr);
    }
}

TEST_F(PrivacyScreenTest, OnAPhoneElevenRowsAndTheDiagnosticsSwitch) {
    const PlatformGuard phone(PlatformKind::android);
    auto page = open();
    QStringList expected = commonTitles;
    // Three more rows after the eight common ones make eleven: watch data at index 8, analytics at
    // 9 and consent at 10.
    expected << QStringLiteral("i18n.watch_data") << QStringLiteral("i18n.usage_analytics")
             << QStringLiteral("i18n.umeng_consent_title");
    EXPECT_EQ(titles(page->screen.storageRows()), expected);
    EXPECT_EQ(page->screen.storageRows()[7]->explanationText()->key(),
              QStringLiteral("i18n.web_search_privacy_watch"));
    EXPECT_EQ(page->screen.storageRows()[9]->explanationText()->key(),
              QStringLiteral("i18n.android_and_ios_production_builds"));
    IosSwitch* consent = page->screen.diagnosticsSwitch();
    ASSERT_NE(consent, nullptr);
    // Without a stored choice the switch and the service differ: the switch is drawn on while
    // enabled() is still false. The first click therefore turns the switch off.
    EXPECT_FALSE(diagnostics->enabled()); // no stored choice yet
    EXPECT_TRUE(consent->isOn());
    EXPECT_EQ(consent->accessibleName(), T(QStringLiteral("i18n.umeng_consent_title")));

    QTest::mouseClick(consent, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return diagnostics->enabled() == false; }));
    EXPECT_FALSE(page->screen.diagnosticsSwitch()->isOn());

    // From here on, writing the choice throws a StateError inside the coroutine. The page has to
    // turn that into its error text, which appears later, hence the wait after the click.
    failChoose = true;
    QTest::mouseClick(page->screen.diagnosticsSwitch(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return page->screen.errorText() != nullptr; }));
    EXPECT_EQ(page->screen.errorText()->key(), QStringLiteral("i18n.umeng_start_failed"));
}

TEST_F(PrivacyScreenTest, ThePolicyRowShowsItsAddressAndOpensIt) {
    auto page = open();
    IosRow* policy = page->screen.policyRow();
    ASSERT_NE(policy->subtitleText(), nullptr);
    EXPECT_EQ(policy->subtitleText()->text(),
              QString(makerSite::host) + QStringLiteral("/app/tavrine/privacy"));
    // The address goes to the page host, which records it, so the test can compare the link
    // without opening a browser.
    QTest::mouseClick(policy, Qt::LeftButton);
    EXPECT_EQ(page->host->links, QStringList{PrivacyScreenState::policyUrl()});
}

TEST_F(PrivacyScreenTest, ABusyChatAtTheClickShowsTheRefusalWithoutAQuestion) {
    canClear = false;
    auto page = open();
    QTest::mouseClick(page->screen.clearRow(), Qt::LeftButton);
    // Checked right after the click with no wait: the refusal is decided within the click handler,
    // before a question would be asked.
    ASSERT_NE(page->screen.errorText(), nullptr);
    EXPECT_EQ(page->screen.errorText()->key(), QStringLiteral("i18n.stop_the_reply_or_wait"));
    EXPECT_TRUE(page->host->alerts.empty());
}

TEST_F(PrivacyScreenTest, WhileClearingTheRowSaysSoAndAFailureMakesItUsableAgain) {
    auto trap = [](SqliteConnection& c) {
        c.exec("CREATE TRIGGER refuse BEFORE DELETE ON settings BEGIN "
               "SELECT RAISE(ABORT, 'injected'); END");
    };
    temp.query(trap);
    // The trigger fires per row: one row to refuse.
    await(store().saveSetting(QStringLiteral("kept"), QStringLiteral("yes")));
    auto page = open();
    // One answer for the first click only. The second click, at the end, is judged by the number
    // of alerts and not by an outcome.
    page->host->alertAnswers.push_back(clearAnswer);
    {
        // Holds the store's database work back while in scope, so the clearing cannot finish and
        // the row's busy title can be read. Leaving the block lets the work run on into the
        // trigger.
        ParkedDatabase parked(store());
        QTest::mouseClick(page->screen.clearRow(), Qt::LeftButton);
        EXPECT_EQ(page->screen.clearRow()->titleText()->key(), QStringLiteral("i18n.clearing"));
    }
    ASSERT_TRUE(spinUntil([&] { return !page->screen.state().fields().clearing; }));
    EXPECT_EQ(page->screen.clearRow()->titleText()->key(),
              QStringLiteral("i18n.clear_all_local_data"));
    ASSERT_NE(page->screen.errorText(), nullptr);
    EXPECT_EQ(page->screen.errorText()->key(),
              QStringLiteral("i18n.could_not_finish_clearing_data"));
    QTest::mouseClick(page->screen.clearRow(), Qt::LeftButton);
    // One alert from the first click and one from this one. A row still locked by the failed
    // clearing would have left the count at one.
    EXPECT_EQ(page->host->alerts.size(), 2u);
}

// ---- clearing against the real Secret Service -----------------------------------------------

class PrivacyClearKeychainTest : public KeychainChatStoreTest {};

TEST_F(PrivacyClearKeychainTest, ClearingFromThePageLeavesNoTableRowKeyOrFile) {
    ChatStore& store = *temp.store;
    const QString folder = temp.dir.filePath(QStringLiteral("chat_attachments"));
    store.setAttachmentStore(std::make_shared<AttachmentStore>(folder));
    const auto model = [](const char* name) {
        // Starts with id 0 because the row does not exist yet; saveProvider returns the real id,
        // which is needed below to build the name of the secret entry.
        return ProviderConfig{0,
                              QString::fromLatin1(name),
                              QStringLiteral("https://api.deepseek.com"),
                              QStringLiteral("deepseek-chat"),
                              ApiProtocol::openAi,
                              std::nullopt};
    };
    const qint64 first = await(store.saveProvider(model("First"), QStringLiteral("sk-first")));
    const qint64 second = await(store.saveProvider(model("Second"), QStringLiteral("sk-second")));
    SearchProviderConfig search;
    search.id = QStringLiteral("7");
    search.name = QStringLiteral("Tavily");
    search.service = SearchService::tavily;
    search.endpoint = QStringLiteral("https://api.tavily.com/search");
    await(store.saveSearchProvider(search, QStringLiteral("sk-search")));
    const VoiceProviderConfig voice{
        QStringLiteral("v1"),        QStringLiteral("Speech"),
        VoiceProtocol::openAi,       QStringLiteral("https://api.openai.com/v1"),
        QStringLiteral("whisper-1"), QStringLiteral("tts-1"),
        QStringLiteral("alloy"),     std::nullopt};
    await(store.saveVoiceProvider(voice, QStringLiteral("sk-voice")));
    const qint64 chat = temp.addTopic(QStringLiteral("A chat"));
    // Writes the message straight into the table, tied to the new topic, so that the messages
    // table has something to lose.
    auto job = [chat](SqliteConnection& c) {
        c.execute("INSERT INTO messages (topic_id, role, content, created_at) VALUES "
                  "(?, 'user', 'hello', 1)",
                  chat);
    };
    temp.query(job);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(QDir(folder).filePath(QStringLiteral("photo.png")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png");
    file.close();

    // The provider names are built from the ids the database gave out, whereas the search and
    // voice names use the ids chosen above, "7" and "v1".
    const QStringList entries{secretEntries::provider(first), secretEntries::provider(second),
                              secretEntries::search(QStringLiteral("7")),
                              secretEntries::voice(QStringLiteral("v1"))};
    for (const QString& entry : entries) {
        // Proves that the secrets are really there first. Otherwise the check after clearing, that
        // they are absent, would also pass if nothing had ever been stored.
        ASSERT_TRUE(testsupport::secretToolSearch(serviceName, entry).contains(entry))
            << entry.toStdString();
    }

    FakeMessenger messenger;
    UmengDiagnostics diagnostics(store, messenger);
    PrivacyPage page(store, diagnostics, [] { return true; });
    page.host->alertAnswers.push_back(clearAnswer);
    QTest::mouseClick(page.screen.clearRow(), Qt::LeftButton);
    // Closing is the sign that the clearing has ended, so the tables, secrets and files are
    // examined only after it.
    ASSERT_TRUE(spinUntil([&] { return !page.host->closedWith.empty(); }));
    // any_cast throws if the page closed with something other than a bool, so the type of the
    // result is checked along with its value.
    EXPECT_EQ(std::any_cast<bool>(page.host->closedWith[0]), true);

    for (const char* table : {"messages", "topics", "projects", "knowledge_documents",
                              "model_prompts", "settings", "providers"}) {
        // The table name is joined into the text because SQLite binds values, not identifiers. The
        // names come from the fixed list above.
        const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
        auto counting = [sql](SqliteConnection& c) {
            auto rows = c.prepare(sql);
            // COUNT(*) without grouping yields exactly one row even for an empty table, so a
            // single step is enough before the column is read.
            rows.step();
            return rows.columnInt64(0);
        };
        EXPECT_EQ(temp.query(counting), 0) << table;
    }
    const QString left = testsupport::secretToolSearch(serviceName);
    for (const QString& entry : entries) {
        EXPECT_FALSE(left.contains(entry)) << entry.toStdString();
    }
    // The folder itself has to be gone, not just photo.png inside it.
    EXPECT_FALSE(QDir(folder).exists());
}

// ---- frames for a look by eye ---------------------------------------------------------------

class PrivacyGallery : public PrivacyScreenTest {
protected:
    void save(PrivacyPage& page, const QString& name) {
        // Lets pending layout and state changes settle, so the picture shows the page as it stands
        // after the last click.
        QApplication::processEvents();
        frames.save(page.screen.grab().toImage(), name);
    }
    const EnglishTexts english;
    // Remembers the palette from before the test, since the loop below applies a light or dark
    // theme of its own to the whole process.
    const PaletteGuard palette{IosColors::current()};
    const GalleryFrames frames{};
};

TEST_F(PrivacyGallery, OnWindowsOnAPhoneRefusedAndClearing) {
    for (const GalleryLook& look : galleryLooks) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        const QString suffix = QString::fromLatin1(look.name);
        {
            const PlatformGuard windows(PlatformKind::windows);
            auto page = open();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&page->screen));
            save(*page, QStringLiteral("privacy-windows-") + suffix);
            // The flag is flipped twice on one open page: the first click gives the refused frame,
            // and once it is true again the next click gets through to the clearing.
            canClear = false;
            QTest::mouseClick(page->screen.clearRow(), Qt::LeftButton);
            ASSERT_NE(page->screen.errorText(), nullptr);
            save(*page, QStringLiteral("privacy-refused-") + suffix);
            canClear = true;
            page->host->alertAnswers.push_back(clearAnswer);
            // Keeps the clearing unfinished while its frame is taken. Declared last in the block,
            // it is released first, before the page and the platform guard go.
            ParkedDatabase parked(store());
            QTest::mouseClick(page->screen.clearRow(), Qt::LeftButton);
            ASSERT_TRUE(page->screen.state().fields().clearing);
            save(*page, QStringLiteral("privacy-clearing-") + suffix);
        }
        {
            const PlatformGuard phone(PlatformKind::android);
            auto page = open();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&page->screen));
            save(*page, QStringLiteral("privacy-phone-") + suffix);
        }
    }
}

} // namespace
