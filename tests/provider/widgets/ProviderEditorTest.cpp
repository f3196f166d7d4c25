/*
 * Drives the provider editor as a user would, by keys and clicks on its real widgets inside a page
 * stack. The parts handed to the page connect it to a temporary store, a model client that talks
 * to a loopback HTTPS server, and either the widget host with the real model picker or a fake host
 * with scripted answers. What the page does is read back from its fields, its state, the store and
 * the results collected when it closes. Network replies and host answers arrive through the event
 * loop, so tests wait for them with spinUntil.
 */
#include "provider/widgets/ProviderEditor.h"

#include "api/ModelApiClient.h"
#include "chat/ModelCatalogState.h"
#include "chat/widgets/ModelCatalog.h"
#include "chat/widgets/ModelPicker.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/ProviderPreset.h"
#include "provider/ApiKeyHelp.h"
#include "ui/AppTheme.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosSegmented.h"
#include "ui/WidgetPageHost.h"

#include "support/EnglishTexts.h"
#include "support/FakeClipboard.h"
#include "support/FakeLinkOpener.h"
#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/LoopbackServer.h"
#include "support/ManualClock.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/widgets/GalleryFrames.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using testsupport::LoopbackServer;
using testsupport::Reply;

// The page on a desktop page stack. Its host is the widget host over a table with the real
// model picker, or a recording fake when a test scripts the answers.
class ProviderEditorTest : public testing::Test {
protected:
    // The table knows one request, the model picker, which the widget host needs to open the real
    // one. The stack is shown because isVisible() is true only for widgets whose ancestors are
    // shown too.
    ProviderEditorTest() {
        temp.store->setSecretStore(std::make_shared<FakeSecretStore>());
        pages.add<ModelPickerRequest>([this](const ModelPickerRequest& request) {
            return appPageRoute<QString>([this, request] {
                return new ModelPicker(request.models, request.refresh, request.fetchedAt, clock);
            });
        });
        stack.resize(1100, 760);
        stack.show();
    }

    // Called afresh for each page. Its lambdas capture the fixture, whose members therefore have
    // to outlive the page.
    ProviderEditorParts parts(bool fakeHost = false) {
        return {*temp.store, clipboard, clock,
                [this](const ProviderConfig& config, const QString& apiKey) {
                    http::HttpClientOptions options;
                    // The loopback server speaks HTTPS with its own certificate, so the client has
                    // to be given the authority that signed it or every request would fail.
                    options.caCertificatesPem = LoopbackServer::caCertificatePem();
                    return std::make_unique<ModelApiClient>(config, apiKey, &attachments, options);
                },
                [this, fakeHost](QWidget* page) -> std::unique_ptr<PageHost> {
                    if (fakeHost) {
                        auto made = std::make_unique<FakePageHost>();
                        // The page takes ownership of the host; fake only borrows it. The pointer
                        // is valid while that page lives and is null until a page with a fake host
                        // has been opened.
                        fake = made.get();
                        return made;
                    }
                    return std::make_unique<WidgetPageHost>(page, pages, links, clipboard, clock);
                }};
    }
    // Pushes the page and returns it as the top of the stack, or null if another kind of page is
    // there. When the page closes, its answer is appended to results; a page left without an
    // answer adds an empty optional.
    ProviderEditor* open(std::optional<ProviderPreset> preset = std::nullopt,
                         std::optional<ProviderConfig> config = std::nullopt,
                         bool fakeHost = false) {
        stack.push(ProviderEditor::route(std::move(preset), std::move(config), parts(fakeHost)),
                   nullptr, [this](std::optional<bool> result) { results.push_back(result); });
        QApplication::processEvents();
        return qobject_cast<ProviderEditor*>(stack.topPage());
    }
    QString url() const { return QString::fromUtf8(server.url("/v1")); }
    // Selects the old text so that the first key replaces it, then sends one key event per
    // character, as real typing would. An empty text sends no key and so leaves the field
    // unchanged.
    static void type(IosTextField* field, const QString& text) {
        field->edit()->selectAll();
        QTest::keyClicks(field->edit(), text);
    }

    // First among the members, so the platform is set before any page or widget is built.
    PlatformGuard desktop{PlatformKind::linuxDesktop};
    TempChatStore temp;
    PageTable pages;
    FakeLinkOpener links;
    FakeClipboard clipboard;
    ManualClock clock;
    // Has to precede the attachment store, which takes its path from this folder.
    QTemporaryDir folder;
    AttachmentStore attachments{folder.filePath(QStringLiteral("attachments"))};
    LoopbackServer server{LoopbackServer::Https};
    FakePageHost* fake = nullptr;
    std::vector<std::optional<bool>> results;
    // Last, so it is destroyed first: pages still on it can use the store, the server and the
    // results until they are gone.
    PageStack stack{new QWidget};
};

TEST_F(ProviderEditorTest, TheFormShowsThePresetAndForwardsEveryEdit) {
    const ProviderPreset deepseek = *presetById(QStringLiteral("deepseek"));
    ProviderEditor* page = open(deepseek);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->findChild<IosAppBar*>()->titleText()->key(),
              QStringLiteral("i18n.add_a_model_service"));
    EXPECT_TRUE(page->formSection()->isVisible());
    EXPECT_FALSE(page->jsonSection()->isVisible());
    EXPECT_EQ(page->baseUrlField()->text(), deepseek.baseUrl);
    EXPECT_EQ(page->modelField()->text(), deepseek.defaultModel);
    // A new service asks for a key; an existing one shows a different hint, since its key may
    // stay.
    EXPECT_EQ(page->keyField()->edit()->placeholderText(), T("i18n.paste_key"));
    EXPECT_EQ(page->baseUrlField()->edit()->placeholderText(),
              QStringLiteral("https://api.example.com/v1"));
    EXPECT_TRUE(page->keyField()->obscured());
    EXPECT_EQ(page->protocolValue()->key(), apiProtocol::label(ApiProtocol::openAi));
    // Neither scan entry exists on the desktop.
    EXPECT_EQ(page->keyScanButton(), nullptr);
    EXPECT_EQ(page->jsonScanRow(), nullptr);

    // The key help follows the base URL as it is typed.
    const auto helpRows = [page] { return page->helpSection()->findChildren<IosRow*>().size(); };
    EXPECT_EQ(helpRows(), 2); // the console and the guide
    type(page->baseUrlField(), QStringLiteral("https://api.example.com/v1"));
    EXPECT_EQ(page->state().baseUrl(), QStringLiteral("https://api.example.com/v1"));
    // The address typed above belongs to no known console, so only the guide row is left.
    EXPECT_EQ(helpRows(), 1);
    type(page->keyField(), QStringLiteral("sk-typed"));
    EXPECT_EQ(page->state().key(), QStringLiteral("sk-typed"));
    // The eye changes the state, and the field follows it.
    QTest::mouseClick(page->keyField()->eyeButton(), Qt::LeftButton);
    EXPECT_FALSE(page->state().obscureKey());
    EXPECT_FALSE(page->keyField()->obscured());

    // JSON mode: the text from the form, the help from its "baseUrl".
    IosSegmentedControl* modes = page->modeSwitch();
    // Segment 0 is the form and segment 1 is the JSON text.
    QTest::mouseClick(modes, Qt::LeftButton, {}, modes->segmentRect(1).center());
    EXPECT_TRUE(page->state().jsonMode());
    EXPECT_FALSE(page->formSection()->isVisible());
    EXPECT_TRUE(page->jsonSection()->isVisible());
    EXPECT_TRUE(page->jsonArea()->text().contains(QStringLiteral("\"apiKey\": \"sk-typed\"")));
    // Builds {"baseUrl":"..."} around the preset's address. The known address brings the console
    // row back, so the count goes from one to two.
    page->jsonArea()->setText(QStringLiteral(R"({"baseUrl":")") + deepseek.baseUrl +
                              QStringLiteral(R"("})"));
    EXPECT_EQ(page->state().json(), page->jsonArea()->text());
    EXPECT_EQ(helpRows(), 2);

    QTest::mouseClick(page->findChild<IosAppBar*>()->findChild<IosNavButton*>(), Qt::LeftButton);
    ASSERT_EQ(results.size(), 1u);
    // Leaving by the back button gives no value at all, which is different from the answer false.
    EXPECT_FALSE(results[0].has_value());
}

TEST_F(ProviderEditorTest, ScanEntriesExistWhereScanningDoesAndRunTheScan) {
    for (const PlatformKind desktopKind : {PlatformKind::windows, PlatformKind::linuxDesktop}) {
        const PlatformGuard platform(desktopKind);
        // Built without the stack, since only the presence of the entries matters here.
        ProviderEditor page({}, parts());
        EXPECT_EQ(page.keyScanButton(), nullptr);
        EXPECT_EQ(page.jsonScanRow(), nullptr);
        EXPECT_EQ(page.keyField()->findChildren<IosNavButton*>().size(), 1); // the eye only
    }
    // Set before open(), so that the page is built for a platform that scans.
    const PlatformGuard macOS(PlatformKind::macOS);
    ProviderEditor* page = open(std::nullopt, std::nullopt, true);
    ASSERT_NE(page->keyScanButton(), nullptr);
    ASSERT_NE(page->jsonScanRow(), nullptr);
    // Queued before the click, because the scan asks the host for its answer as soon as it starts.
    fake->pageAnswers.push_back(QStringLiteral("sk-scanned"));
    QTest::mouseClick(page->keyScanButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([page] { return page->keyField()->text() == "sk-scanned"; }));

    // The scan row belongs to the JSON section, which is hidden in form mode.
    page->state().switchMode(true);
    fake->pageAnswers.push_back(QStringLiteral("sk-row"));
    QTest::mouseClick(page->jsonScanRow(), Qt::LeftButton);
    // The same scan request, but here the key goes into the JSON text instead of the key field.
    ASSERT_TRUE(spinUntil(
        [page] { return page->jsonArea()->text().contains(QStringLiteral("\"sk-row\"")); }));
    EXPECT_EQ(fake->openedCount<ProviderKeyScanRequest>(), 2);
}

TEST_F(ProviderEditorTest, WhileBusyTheRowTakesNoTapsAndTheButtonWaits) {
    ProviderEditor* page = open(std::nullopt, std::nullopt, true);
    type(page->nameField(), QStringLiteral("Svc"));
    type(page->baseUrlField(), url());
    type(page->modelField(), QStringLiteral("m"));
    type(page->keyField(), QStringLiteral("sk-1"));
    // The delayed reply keeps the request running, so that the checks right after the click meet
    // the page while it is busy.
    server.enqueue(Reply::json(200, R"({"data":[{"id":"a"}]})").delayHead(300));
    // Without this the picker would be answered at once and the idle state behind it could not be
    // observed.
    fake->holdAnswers = true;
    QTest::mouseClick(page->modelsRow(), Qt::LeftButton);
    EXPECT_TRUE(page->state().busy());
    EXPECT_FALSE(page->modelsRow()->isEnabled());
    EXPECT_FALSE(page->saveButton()->isEnabled());
    EXPECT_EQ(page->saveButton()->text(), T("i18n.please_wait"));
    // A held question means the list has arrived and the picker has been asked for.
    ASSERT_TRUE(spinUntil([this] { return fake->heldCount() == 1; }));
    // The picker is open: the page is idle again.
    EXPECT_TRUE(page->modelsRow()->isEnabled());
    EXPECT_EQ(page->saveButton()->text(), T("i18n.save_and_connect"));
    // The picker answers with a model id, which the page puts into its model field.
    fake->releaseHeld(QStringLiteral("a"));
    ASSERT_TRUE(spinUntil([page] { return page->modelField()->text() == "a"; }));
}

// The chat's recovery action opens the page through its request with the chat's service; the
// real picker and its refresh answer over loopback, and a save closes the page with true.
TEST_F(ProviderEditorTest, TheChatsServiceIsEditedThroughTheRealPickerAndSaved) {
    ProviderConfig config{
        0, QStringLiteral("Chat's"), url(), QStringLiteral("m"), ApiProtocol::openAi, std::nullopt};
    // The id from the store makes this an edit of that row; with id 0 the page would not refer to
    // a stored service.
    config.id = await(temp.store->saveProvider(config, QStringLiteral("sk-chat")));
    ProviderEditor* page = open(std::nullopt, config);
    EXPECT_EQ(page->findChild<IosAppBar*>()->titleText()->key(),
              QStringLiteral("i18n.edit_service"));
    EXPECT_EQ(page->keyField()->edit()->placeholderText(), T("i18n.leave_blank_to_keep_current"));
    // The stored key is not put into the field. The save further down leaves it blank as well.
    EXPECT_TRUE(page->keyField()->text().isEmpty());

    server.enqueue(Reply::json(200, R"({"data":[{"id":"b"},{"id":"a"}]})"));
    QTest::mouseClick(page->modelsRow(), Qt::LeftButton);
    ModelPicker* picker = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (picker = qobject_cast<ModelPicker*>(stack.topPage())); }));
    // The server sent b before a, so the list has been sorted on its way to the picker.
    EXPECT_EQ(picker->state()->models(), QStringList({"a", "b"}));
    server.enqueue(Reply::json(200, R"({"data":[{"id":"c"},{"id":"a"}]})"));
    QTest::mouseClick(picker->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] {
        // The old list also has two entries, so the size alone would be true too early; the new
        // entry c is what shows that the refresh has arrived.
        return picker->state()->models().size() == 2 && picker->state()->models().contains("c");
    }));
    ModelCatalog* catalog = picker->catalog();
    int row = -1;
    // The row is searched by its shown text rather than taken from the model list, so the test
    // does not depend on how the catalog arranges its rows.
    for (int i = 0; i < catalog->state()->rowCount(); ++i) {
        if (catalog->state()->index(i).data(Qt::DisplayRole).toString() == "c") {
            row = i;
        }
    }
    // Without a match row stays -1, and the click below would have no target.
    ASSERT_GE(row, 0);
    QTest::mouseClick(catalog->viewport(), Qt::LeftButton, {}, catalog->rowRect(row).center());
    // Choosing a model closes the picker, and the editor is on top again with its model replaced.
    ASSERT_TRUE(spinUntil([&] { return stack.topPage() == page; }));
    EXPECT_EQ(page->modelField()->text(), QStringLiteral("c"));

    // From the keyboard and then by a click: one save.
    QTest::keyClick(page->saveButton(), Qt::Key_Space);
    // Arrives while the save started by the key is under way and must not start a second one.
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !results.empty(); }));
    // Exactly one result, true, so the page closed once.
    EXPECT_EQ(results, std::vector<std::optional<bool>>{true});
    const std::vector<ProviderConfig> stored = await(temp.store->providers());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].model, QStringLiteral("c"));
    const std::optional<CachedModelList> cache = await(temp.store->cachedModels(stored[0]));
    ASSERT_TRUE(cache);
    // The cached list is that of the refresh, sorted; the b of the first reply is gone.
    EXPECT_EQ(cache->models, QStringList({"a", "c"}));
}

TEST_F(ProviderEditorTest, GalleryInBothLooks) {
    const EnglishTexts english; // the shots show texts, not keys
    const GalleryFrames frames{};
    // The theme is shared by the whole process, so the palette in use is kept here and applied
    // again after both looks.
    const IosPalette saved = IosColors::current();
    ProviderConfig config{0,
                          QStringLiteral("My service"),
                          QStringLiteral("https://api.example.com/v1"),
                          QStringLiteral("model-one"),
                          ApiProtocol::anthropic,
                          std::nullopt};
    config.id = await(temp.store->saveProvider(config, QStringLiteral("sk-hidden")));
    for (const bool dark : {false, true}) {
        const char* look = dark ? "dark" : "light";
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, dark));
        // Pending events are handled first so that the picture shows the finished layout. Name and
        // look form the file name: "deepseek" in the light look becomes
        // "provider-editor-deepseek-light".
        const auto shot = [&](const char* name) {
            QApplication::processEvents();
            frames.hold();
            const QImage image = stack.grab().toImage();
            EXPECT_FALSE(image.isNull());
            frames.save(image, QStringLiteral("provider-editor-%1-%2").arg(name, look));
        };
        ProviderEditor* fresh = open(*presetById(QStringLiteral("deepseek")));
        type(fresh->keyField(), QStringLiteral("sk-typed-key"));
        shot("deepseek");
        // Taken off without saving, so that the next page starts on a clean stack.
        stack.pop();

        ProviderEditor* edit = open(std::nullopt, config);
        shot("edit");
        QScrollBar* bar = edit->findChild<QScrollArea*>()->verticalScrollBar();
        // The form is taller than the window, so a second shot shows its lower end; the bar then
        // goes back to the top.
        bar->setValue(bar->maximum());
        shot("edit-bottom");
        bar->setValue(0);
        edit->state().switchMode(true);
        shot("json");
        // Broken off in the middle, so it cannot be parsed. Switching to the form is refused, the
        // page stays in JSON mode and an alert says so.
        edit->state().setJson(QStringLiteral("{\"name\": "));
        edit->state().switchMode(false);
        shot("error");
        ASSERT_TRUE(edit->state().jsonMode());
        for (ModalOverlay* alert : stack.findChildren<ModalOverlay*>()) {
            // Closes the alert, which would otherwise remain on the stack for the next look.
            QTest::keyClick(alert, Qt::Key_Escape);
        }
        // Closed widgets may wait for deleteLater(), which processEvents() does not carry out
        // here, so these events are sent explicitly before the page goes.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        stack.pop();
        QApplication::processEvents();
    }
    applyAppTheme(saved);
}

} // namespace
