// The two search settings pages offscreen: what each shows for its state and where a click goes,
// and their frames in light and dark for a look by eye.
#include "search/widgets/SearchServiceEditor.h"
#include "search/widgets/SearchSettingsScreen.h"

#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "search/SearchClient.h"
#include "search/SearchSettingsScreenState.h"
#include "ui/AppTheme.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"
#include "ui/KitGlyph.h"
#include "ui/WidgetPageHost.h"

#include "support/EnglishTexts.h"
#include "support/FakeClipboard.h"
#include "support/FakeLinkOpener.h"
#include "support/FakePageHost.h"
#include "support/LoopbackServer.h"
#include "support/SpinUntil.h"
#include "support/WatchedChatStore.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testsupport::LoopbackServer;
using testsupport::Reply;

namespace {

// Drives the settings list and the service editor with simulated clicks and reads the result from
// their rows, their fields and the state object behind each page. The fixture builds a page's
// parts in two ways: with a recording fake host, whose queued answers stand in for the user's
// choices, or with the widget host, which shows real overlays. Loading and answers arrive through
// the event loop, so tests spin until the state has changed before they check it. The gallery
// tests reuse the fixture and save grabbed images. The configuration built here carries an id, so
// the editor opens it as an existing service.
SearchProviderConfig tavily(const char* id = "7") {
    SearchProviderConfig config;
    config.id = QString::fromLatin1(id);
    config.name = QStringLiteral("Work search");
    config.service = SearchService::tavily;
    config.endpoint = QStringLiteral("https://api.tavily.com/search");
    config.detailed = true;
    return config;
}

class SearchSettingsPagesTest : public WatchedChatStoreTest {
protected:
    // Pages whose host is a recording fake (the last one made is host()).
    SearchPageParts fakeParts() {
        // The fake is handed over as a unique_ptr and host_ keeps only a borrowed pointer. It is
        // usable only as long as the page that received the fake, and making another page from
        // these parts redirects it.
        return {store(), clipboard, clients(), [this](QWidget*) {
                    auto made = std::make_unique<FakePageHost>();
                    host_ = made.get();
                    return made;
                }};
    }
    // Pages shown through the widget host, as the application shows them.
    SearchPageParts windowParts() {
        // The widget host gets the page itself plus the fixture's page table, link opener and
        // clipboard. Pages are locals or heap objects of a test body, so they are gone before
        // these members are destroyed.
        return {store(), clipboard, clients(), [this](QWidget* page) {
                    return std::make_unique<WidgetPageHost>(page, pages, links, clipboard,
                                                            systemTimers());
                }};
    }
    // Gives each client the loopback server's certificate authority, without which an HTTPS
    // request to that local server would fail its certificate check. Configuration and key are
    // moved into the client, one new client per call.
    SearchClientFactory clients() {
        return [](SearchProviderConfig config, QString key) {
            SearchClientOptions options{
                .http = {.timeouts = {}, .caCertificatesPem = LoopbackServer::caCertificatePem()}};
            return std::make_unique<SearchClient>(std::move(config), std::move(key), options);
        };
    }
    // Dereferences host_ unchecked, so a page must have been built from fakeParts() first; until
    // then the pointer is null.
    FakePageHost& host() { return *host_; }
    // Saves the model with id 0 and returns the number the store answers with. A search service
    // that carries this number in textProviderId is linked to the model.
    qint64 addDeepSeekModel() {
        ProviderConfig model{0,
                             QStringLiteral("DeepSeek chat"),
                             QStringLiteral("https://api.deepseek.com"),
                             QStringLiteral("deepseek-chat"),
                             ApiProtocol::openAi,
                             std::nullopt};
        return await(store().saveProvider(model, QStringLiteral("sk-model")));
    }
    // The service the store derives for the DeepSeek model service.
    SearchProviderConfig derivedService() { return await(store().searchProviders()).back(); }
    // Compares text keys, not translated words, so the expected lists hold whatever language is
    // loaded. A name typed by the user, such as "Work search", is its own key.
    static QStringList titles(const QList<IosRow*>& rows) {
        QStringList list;
        for (IosRow* row : rows) {
            list.append(row->titleText()->key());
        }
        return list;
    }
    // Asks whether the widget would be visible inside its window, so a row hidden by the page
    // counts as hidden even though its window is shown. A null widget, meaning one the page did
    // not create, also gives false.
    static bool shown(QWidget* widget) {
        return widget != nullptr && widget->isVisibleTo(widget->window());
    }

    FakeClipboard clipboard;
    FakeLinkOpener links;
    PageTable pages;
    FakePageHost* host_ = nullptr;
};

TEST_F(SearchSettingsPagesTest, TheListShowsTheServicesTheDefaultAndItsCheckMark) {
    // Only a text model is saved here, yet "DeepSeek chat" is expected among the search services
    // below: the store derives that row from the model.
    addDeepSeekModel();
    await(store().saveSearchProvider(tavily(), QStringLiteral("k")));
    // The value "7" is the id that tavily() uses by default, which makes "Work search" the default
    // service and puts the check mark on rows[1] alone.
    await(store().saveSetting(settingsKeys::searchProviderId, QStringLiteral("7")));
    SearchSettingsScreen screen(fakeParts());
    screen.resize(600, 900);
    screen.show();
    ASSERT_TRUE(spinUntil([&] { return !screen.state().fields().loading; }));
    // Lets events posted by the load, such as layout requests, run before rows are read and
    // clicked.
    QApplication::processEvents();
    const QList<IosRow*> rows = screen.rows();
    EXPECT_EQ(titles(rows), (QStringList{"i18n.default_search_service", "Work search",
                                         "DeepSeek chat", "i18n.add_search_service"}));
    EXPECT_EQ(rows[1]->findChildren<KitGlyph*>(QStringLiteral("ios-check-mark")).size(), 1);
    EXPECT_TRUE(rows[2]->findChildren<KitGlyph*>(QStringLiteral("ios-check-mark")).isEmpty());
    // The row's title is the first elided text and its detail line the second, hence the size
    // check before index 1 is read.
    const QList<ElidedText*> values = rows[2]->findChildren<ElidedText*>();
    ASSERT_GE(values.size(), 2);
    EXPECT_EQ(values[1]->text(), QStringLiteral("DeepSeek · i18n.reuse_text_provider"));

    QTest::mouseClick(rows[0], Qt::LeftButton);
    ASSERT_EQ(host().actionLists.size(), 1u);
    // The sheet has three entries although only two services exist.
    EXPECT_EQ(host().actionLists[0].entries.size(), 3u);
    // Rows are fetched again, so the click does not depend on pointers taken before the sheet was
    // opened.
    QTest::mouseClick(screen.rows()[3], Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return host().openedCount<SearchServiceEditorRequest>() == 1; }));
    // A request without a configuration asks the editor for a new service; an existing one would
    // be carried in the request.
    EXPECT_FALSE(host().lastOpened<SearchServiceEditorRequest>()->config);
}

TEST_F(SearchSettingsPagesTest, AnUnreadableListShowsTheErrorRowAndTheOthersStillWork) {
    // Writes broken text straight into the setting that holds the services, past
    // saveSearchProvider, so that reading the list fails.
    await(store().saveSetting(settingsKeys::searchProviders, QStringLiteral("no json")));
    SearchSettingsScreen screen(fakeParts());
    screen.resize(600, 900);
    screen.show();
    ASSERT_TRUE(spinUntil([&] { return !screen.state().fields().loading; }));
    QApplication::processEvents();
    EXPECT_EQ(titles(screen.rows()),
              (QStringList{"i18n.could_not_read_search_settings", "i18n.default_search_service",
                           "i18n.add_search_service"}));
    // With no service rows and the error row on top, the add row sits at index 2. Its click must
    // still reach the host after the failed read.
    QTest::mouseClick(screen.rows()[2], Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return host().openedCount<SearchServiceEditorRequest>() == 1; }));
}

TEST_F(SearchSettingsPagesTest, AddingABochaServiceShowsTheKeyFieldAndNoDetailedSwitch) {
    // No configuration means a new service, which starts out as Bocha.
    SearchServiceEditor editor(fakeParts(), std::nullopt);
    editor.resize(600, 1400);
    editor.show();
    EXPECT_EQ(editor.keyField()->labelText()->key(), QStringLiteral("API Key"));
    EXPECT_TRUE(editor.keyField()->obscured());
    // Two kinds of absence are checked: the detailed row exists but is hidden, because a change of
    // kind can bring it back, while the delete row is not created at all for a new service.
    EXPECT_FALSE(shown(editor.detailedRow()));
    EXPECT_EQ(editor.deleteRow(), nullptr);
    EXPECT_EQ(editor.nameField()->text(), QStringLiteral("i18n.bocha"));
    EXPECT_EQ(editor.optionsSection()->footerText()->key(),
              QStringLiteral("i18n.more_results_and_detailed_search"));

    // The answer has to be queued before the click, since the fake host replies from this list.
    // Index 3 is the DeepSeek entry of the kind sheet.
    host().actionListAnswers = {3};
    QTest::mouseClick(editor.kindRow(), Qt::LeftButton);
    ASSERT_TRUE(
        spinUntil([&] { return editor.state().fields().form.service == SearchService::deepseek; }));
    // The name was still the one the form had filled in for Bocha, and it changes together with
    // the kind and the endpoint.
    EXPECT_EQ(editor.nameField()->text(), QStringLiteral("DeepSeek"));
    EXPECT_EQ(editor.endpointField()->text(), searchService::deepSeekSearchEndpoint());
    EXPECT_TRUE(shown(editor.detailedRow()));
    EXPECT_EQ(editor.optionsSection()->footerText()->key(),
              QStringLiteral("i18n.deepseek_search_options"));
    QTest::mouseClick(editor.detailedSwitch(), Qt::LeftButton);
    EXPECT_TRUE(editor.state().fields().form.detailed);

    // Typing goes to the inner line edit, whose cursor stands at the end after its text was set,
    // so "DeepSeek" becomes "DeepSeek!". This shows that keystrokes reach the form and not only
    // the field.
    QTest::keyClicks(editor.nameField()->edit(), QStringLiteral("!"));
    EXPECT_EQ(editor.state().fields().form.name, QStringLiteral("DeepSeek!"));
}

TEST_F(SearchSettingsPagesTest, EditingOffersTheDeleteAndTheKeptKey) {
    SearchServiceEditor editor(fakeParts(), tavily());
    editor.resize(600, 1400);
    editor.show();
    // For an existing service the label tells the user that an empty key field leaves the stored
    // key alone.
    EXPECT_EQ(editor.keyField()->labelText()->key(),
              QStringLiteral("i18n.api_key_blank_keeps_current"));
    ASSERT_NE(editor.deleteRow(), nullptr);
    EXPECT_TRUE(shown(editor.detailedRow()));
    EXPECT_TRUE(editor.detailedSwitch()->isOn());
    // Answer 0 picks the first action of the alert. The test checks that the click raised exactly
    // one confirmation with the right title, not what the deletion then does.
    host().alertAnswers = {0};
    QTest::mouseClick(editor.deleteRow(), Qt::LeftButton);
    ASSERT_EQ(host().alerts.size(), 1u);
    EXPECT_EQ(host().alerts[0].title,
              HostText::key(QStringLiteral("i18n.delete_search_service_confirm")));
}

TEST_F(SearchSettingsPagesTest, ALinkedServiceOffersNoKindKeyConsoleOrDelete) {
    // The model must be saved first: derivedService() takes the last entry of the store's list,
    // which would be empty without it.
    addDeepSeekModel();
    SearchServiceEditor editor(fakeParts(), derivedService());
    editor.resize(600, 1400);
    editor.show();
    // A linked service uses the key of its text model, so the key field is not created at all; the
    // endpoint stays visible but read-only.
    EXPECT_EQ(editor.keyField(), nullptr);
    EXPECT_EQ(editor.deleteRow(), nullptr);
    EXPECT_FALSE(editor.kindRow()->tappable());
    EXPECT_TRUE(editor.endpointField()->edit()->isReadOnly());
    const QStringList rows = titles(editor.findChildren<IosRow*>());
    EXPECT_FALSE(rows.contains(QStringLiteral("i18n.get_an_api_key")));
    EXPECT_TRUE(rows.contains(QStringLiteral("i18n.reuse_text_provider")));
    // Only the beginning is compared, because more text follows the line break in the same footer.
    EXPECT_TRUE(editor.pricingSection()->footerText()->key().startsWith(
        QStringLiteral("i18n.search_reuses_text_key\n")));
    // The model's name is looked up asynchronously and is empty at first. The checks above do not
    // depend on it.
    ASSERT_TRUE(spinUntil([&] { return editor.state().fields().textProviderName.has_value(); }));
}

TEST_F(SearchSettingsPagesTest, DuringATestEveryActionIsInactive) {
    LoopbackServer server(LoopbackServer::Https);
    // The server sends the response head and then nothing more, which keeps the connection test in
    // flight and the page busy for as long as the checks need.
    server.enqueue(Reply().sendHead().stall());
    // Held by pointer so that the test can destroy the editor in the middle of the request.
    auto editor = std::make_unique<SearchServiceEditor>(fakeParts(), std::nullopt);
    editor->resize(600, 1400);
    editor->show();
    editor->endpointField()->setText(QString::fromLatin1(server.url("/search")));
    editor->keyField()->setText(QStringLiteral("sk-live"));
    QTest::mouseClick(editor->testRow(), Qt::LeftButton);
    // Checked without spinning: the page must be busy by the time the click returns, or a quick
    // second click could start another request.
    ASSERT_TRUE(editor->state().fields().busy);
    EXPECT_EQ(editor->testRow()->titleText()->key(), QStringLiteral("i18n.please_wait"));
    EXPECT_FALSE(shown(editor->saveButton()));
    EXPECT_FALSE(editor->kindRow()->isEnabled());
    EXPECT_FALSE(editor->nameField()->isEnabled());
    // isEnabledTo also takes disabled parents below the editor into account, so the eye button
    // counts as inactive when only the field around it was disabled.
    EXPECT_FALSE(editor->keyField()->eyeButton()->isEnabledTo(editor.get()));
    // A click on the busy row must do nothing; the request count of 1 at the end proves it.
    QTest::mouseClick(editor->testRow(), Qt::LeftButton);
    // The request has to arrive before the editor goes, otherwise there would be no stalled
    // connection for the server to see closing.
    ASSERT_TRUE(spinUntil([&] { return !server.requests().isEmpty(); }));
    // Destroying the page must abandon its request. The server notices this as one peer leaving
    // during the stall.
    editor.reset();
    ASSERT_TRUE(spinUntil([&] { return server.peersLeftDuringStall() == 1; }));
    EXPECT_EQ(server.requests().size(), 1);
}

// ---- frames for a look by eye ---------------------------------------------------------------

class SearchSettingsGallery : public SearchSettingsPagesTest {
protected:
    // Pending layout and paint events are run first, so the image shows the settled page.
    void save(QWidget& window, const QString& name) {
        QApplication::processEvents();
        frames.save(window.grab().toImage(), name);
    }
    const EnglishTexts english;
    // Built from the colours in effect before the test body applies its first look.
    const PaletteGuard palette{IosColors::current()};
    const GalleryFrames frames{};
};

TEST_F(SearchSettingsGallery, TheListWithItsDefaultSheet) {
    const qint64 model = addDeepSeekModel();
    await(store().saveSearchProvider(tavily(), QStringLiteral("k")));
    // A second id keeps this entry from replacing the Tavily one; the fields that matter are then
    // overwritten to make it a DeepSeek service tied to the first model.
    SearchProviderConfig linked = tavily("9");
    linked.name = QStringLiteral("Linked DeepSeek");
    linked.service = SearchService::deepseek;
    linked.endpoint = searchService::deepSeekSearchEndpoint();
    linked.textProviderId = model;
    await(store().saveSearchProvider(linked, QString()));
    addDeepSeekModel(); // a second one, whose service is derived
    for (const GalleryLook& look : galleryLooks) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        QWidget window;
        window.resize(640, 860);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        // The screen is made after the theme is applied, once per look. The layout gives it to the
        // window on the stack, which deletes it at the end of the round.
        auto* screen = new SearchSettingsScreen(windowParts());
        column->addWidget(screen);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(spinUntil([&] { return !screen->state().fields().loading; }));
        // Three services: Tavily, the linked DeepSeek and the one derived for the second model.
        // The first model adds none, because a saved service already links to it.
        EXPECT_EQ(screen->state().fields().services.size(), 3);
        save(window, QStringLiteral("search-list-") + look.name);
        QTest::mouseClick(screen->rows()[0], Qt::LeftButton);
        // The sheet appears as a real child of the window here, which needs windowParts(); the
        // fake host would only record it.
        ASSERT_TRUE(spinUntil([&] { return window.findChild<ModalOverlay*>() != nullptr; }));
        save(window, QStringLiteral("search-default-sheet-") + look.name);
    }
}

TEST_F(SearchSettingsGallery, TheEditorAddingEditingLinkedAndTesting) {
    addDeepSeekModel();
    const SearchProviderConfig derived = derivedService();
    LoopbackServer server(LoopbackServer::Https);
    // The stalled reply is bound to the path, not queued once, because the testing shot sends a
    // request in every look.
    server.route("/search", Reply().sendHead().stall());
    for (const GalleryLook& look : galleryLooks) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        // An ASSERT inside this lambda leaves only the lambda, so after a failed shot the
        // remaining ones are still taken.
        const auto shot = [&](std::optional<SearchProviderConfig> config, const char* name,
                              bool testing) {
            QWidget window;
            window.resize(640, 1500);
            auto* column = new QVBoxLayout(&window);
            column->setContentsMargins(0, 0, 0, 0);
            auto* editor = new SearchServiceEditor(windowParts(), std::move(config));
            column->addWidget(editor);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            // Waits for the model's name, so that a linked editor is not captured while the name
            // is still missing.
            if (editor->state().linked()) {
                ASSERT_TRUE(spinUntil(
                    [&] { return editor->state().fields().textProviderName.has_value(); }));
            }
            if (testing) {
                editor->endpointField()->setText(QString::fromLatin1(server.url("/search")));
                editor->keyField()->setText(QStringLiteral("sk-live"));
                QTest::mouseClick(editor->testRow(), Qt::LeftButton);
                // The image is taken while the request hangs; the window then goes out of scope
                // and takes the editor and its request with it.
                ASSERT_TRUE(editor->state().fields().busy);
            }
            save(window, QString::fromLatin1(name) + QLatin1Char('-') + look.name);
        };
        shot(std::nullopt, "search-editor-add-bocha", false);
        shot(tavily(), "search-editor-edit-tavily", false);
        shot(derived, "search-editor-linked", false);
        shot(std::nullopt, "search-editor-testing", true);
    }
}

} // namespace
