// The speech services page and the speech service editor offscreen: what each shows for its
// state and where a click goes, and their frames in light and dark for a look by eye.
#include "voice/widgets/VoiceServiceEditor.h"
#include "voice/widgets/VoiceSettingsScreen.h"

#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/AppRoutes.h"
#include "ui/AppTheme.h"
#include "ui/IosActionButton.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"
#include "ui/WidgetPageHost.h"
#include "voice/VoiceSettingsScreenState.h"

#include "support/EnglishTexts.h"
#include "support/FakeClipboard.h"
#include "support/FakeLinkOpener.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/VoiceServiceFixture.h"
#include "support/widgets/Clicks.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testsupport::click;

namespace {

// Builds pages in two ways: with a fake host that records what a page opens, alerts and closes
// with, or with the real widget host for frames. Both use the fixture's store and preferences, so
// a test can set up data first and look at what the page wrote afterwards.
class VoiceSettingsPagesTest : public VoiceServiceFixture {
protected:
    // Pages whose host is a recording fake (the last one made is pageHost()).
    VoicePageParts fakeParts() {
        // The page owns the host it asks for, and the fixture just keeps a plain pointer to it.
        // That pointer is good as long as the page lives, and making another page moves it on to
        // the new host.
        return {store(), preferences, clipboard, {}, [this](QWidget*) {
                    auto made = std::make_unique<FakePageHost>();
                    host_ = made.get();
                    return made;
                }};
    }
    // Pages shown through the widget host, as the application shows them.
    VoicePageParts windowParts() {
        // The hosts refer to the fixture's page table, link opener and clipboard, so pages must go
        // before the fixture does.
        return {store(), preferences, clipboard, {}, [this](QWidget* page) {
                    return std::make_unique<WidgetPageHost>(page, pages, links, clipboard,
                                                            systemTimers());
                }};
    }
    // Needs a page made with fakeParts() that is still alive; before that the pointer is null.
    FakePageHost& pageHost() { return *host_; }
    static QString valueOf(IosRow* row) {
        // Relies on the order of the row's texts: the first is the title, the second the value. A
        // row with fewer than two gives an empty string. The result is the key, such as
        // "i18n.not_set", so the checks do not depend on the language.
        const QList<ElidedText*> texts = row->findChildren<ElidedText*>();
        return texts.size() < 2 ? QString() : texts[1]->key();
    }
    // Asks whether the widget would show if its window did, so a part hidden by the page is told
    // apart from a window that is not on screen.
    static bool visible(QWidget* widget) { return widget->isVisibleTo(widget->window()); }
    // Lets the reads a page started end before the page or the store goes: the store runs reads
    // in order, so a second read of the same kind ends after the first.
    static void settle(VoiceSettingsScreen& screen) { await(screen.state().load()); }
    static void settle(VoiceServiceEditor& editor) { await(editor.state().loadTextProviders()); }
    void twoServices() {
        const qint64 model = addModelService(QStringLiteral("Compatible"),
                                             QStringLiteral("https://llm.example.com/v1"));
        // Takes its key from the model service stored above, whose address it shares, while the
        // other service has a key of its own. The page can thus show both kinds of key source.
        VoiceProviderConfig linked =
            voiceService(QStringLiteral("l"), QStringLiteral("Linked"), VoiceProtocol::openAi);
        linked.baseUrl = QStringLiteral("https://llm.example.com/v1");
        linked.textProviderId = model;
        storeVoiceService(voiceService(QStringLiteral("m"), QStringLiteral("MiMo at home")));
        storeVoiceService(linked, QString());
        // Chooses a service for recognition and leaves speech output unset, so one page shows a
        // chosen name and the "not set" text side by side.
        await(store().saveSetting(settingsKeys::voiceAsrId, QStringLiteral("m")));
    }

    FakeClipboard clipboard;
    FakeLinkOpener links;
    PageTable pages;
    FakePageHost* host_ = nullptr;
};

TEST_F(VoiceSettingsPagesTest, ThePageShowsTheChoicesAndTheServicesAndOpensTheEditor) {
    twoServices();
    VoiceSettingsScreen screen(fakeParts());
    screen.resize(600, 900);
    screen.show();
    // The page reads its services asynchronously, so the rows are waited for. The choices checked
    // next come from the same stored data.
    ASSERT_TRUE(spinUntil([&] { return screen.serviceRows().size() == 2; }));
    EXPECT_EQ(screen.frame()->appBar()->titleText()->key(), QStringLiteral("i18n.voice_services"));
    EXPECT_EQ(valueOf(screen.asrRow()), QStringLiteral("MiMo at home"));
    EXPECT_EQ(valueOf(screen.ttsRow()), QStringLiteral("i18n.not_set"));
    EXPECT_EQ(screen.serviceRows()[0]->titleText()->key(), QStringLiteral("MiMo at home"));
    // The value joins the protocol's name and where the key comes from.
    EXPECT_EQ(valueOf(screen.serviceRows()[0]), QStringLiteral("mimo · i18n.separate_key"));
    EXPECT_EQ(valueOf(screen.serviceRows()[1]),
              QStringLiteral("openAi · i18n.reuse_text_provider"));
    EXPECT_EQ(screen.addRow()->titleText()->key(), QStringLiteral("i18n.add_voice_provider"));

    click(screen.serviceRows()[1]);
    // The fake adds up what was opened: one request after the row, two after the add row. The last
    // one carries a config for an existing service and none for a new one.
    ASSERT_TRUE(
        spinUntil([&] { return pageHost().openedCount<VoiceServiceEditorRequest>() == 1; }));
    EXPECT_EQ(pageHost().lastOpened<VoiceServiceEditorRequest>()->config->id, QStringLiteral("l"));
    click(screen.addRow());
    ASSERT_TRUE(
        spinUntil([&] { return pageHost().openedCount<VoiceServiceEditorRequest>() == 2; }));
    EXPECT_FALSE(pageHost().lastOpened<VoiceServiceEditorRequest>()->config);
}

TEST_F(VoiceSettingsPagesTest, TheFooterFollowsThePlatform) {
    // Desktop platforms explain the slide to the left, phones have a text of their own; two
    // platforms stand for each group.
    const struct {
        PlatformKind platform;
        const char* footer;
    } cases[] = {{PlatformKind::linuxDesktop, "i18n.hold_to_record_slide_left"},
                 {PlatformKind::windows, "i18n.hold_to_record_slide_left"},
                 {PlatformKind::android, "i18n.hold_to_record_on_phone"},
                 {PlatformKind::iOS, "i18n.hold_to_record_on_phone"}};
    for (const auto& c : cases) {
        // In force before the screen is built and until after it is gone, since the footer is
        // chosen while the screen is being made.
        const PlatformGuard platform(c.platform);
        VoiceSettingsScreen screen(fakeParts());
        EXPECT_EQ(screen.choiceSection()->footerText()->key(), QString::fromLatin1(c.footer));
        // The screen starts its reads even though it is not shown, so they have to end before the
        // round destroys it.
        settle(screen);
    }
}

TEST_F(VoiceSettingsPagesTest, TheReadAloudSwitchWritesThePreferenceAndFollowsOtherPages) {
    VoiceSettingsScreen screen(fakeParts());
    screen.show();
    EXPECT_FALSE(screen.readAloudSwitch()->isOn());
    QTest::mouseClick(screen.readAloudSwitch(), Qt::LeftButton);
    // The click takes the long way round: the preference changes, the row in the store is written,
    // and the switch follows. Each stage is checked, as a switch that merely flipped itself would
    // look right too.
    ASSERT_TRUE(spinUntil([&] { return preferences.autoReadReplies(); }));
    EXPECT_EQ(settingRow(settingsKeys::voiceAutoRead), QStringLiteral("1"));
    ASSERT_TRUE(spinUntil([&] { return screen.readAloudSwitch()->isOn(); }));

    // As the message settings page would.
    await(preferences.setAutoReadReplies(false));
    ASSERT_TRUE(spinUntil([&] { return !screen.readAloudSwitch()->isOn(); }));
    settle(screen);
}

TEST_F(VoiceSettingsPagesTest, TheEditorShowsTheFieldsTheDialectAsks) {
    // Stored before the editor opens, so the editor finds a text provider whose key the deepseek
    // dialect can reuse.
    addModelService(QStringLiteral("My DeepSeek"), QStringLiteral("https://api.deepseek.com"));
    VoiceServiceEditor editor(fakeParts(), std::nullopt);
    editor.resize(600, 1400);
    editor.show();
    // Without a config the editor makes a new service: there is nothing to delete, and the form
    // starts with the mimo address and model ids.
    EXPECT_EQ(editor.deleteRow(), nullptr);
    EXPECT_EQ(editor.urlField()->text(), voiceProtocol::officialBaseUrl(VoiceProtocol::mimo));
    EXPECT_EQ(editor.idField(VoiceCatalogKind::asr)->text(), QStringLiteral("mimo-v2.5-asr"));
    EXPECT_TRUE(visible(editor.keyField()));
    EXPECT_TRUE(editor.keyField()->obscured());
    EXPECT_FALSE(visible(editor.serviceSection()->footerText()));
    // The providers arrive asynchronously. Choosing the dialect before they are there would leave
    // no provider to name as the key's source.
    ASSERT_TRUE(spinUntil([&] { return !editor.state().textProviders().empty(); }));

    // This dialect fixes the address, asks for a voice but for no model ids, and takes the key
    // from the stored text provider, which is why the key field goes.
    editor.state().selectProtocol(VoiceProtocol::deepseek);
    EXPECT_TRUE(editor.urlField()->edit()->isReadOnly());
    EXPECT_FALSE(visible(editor.idField(VoiceCatalogKind::asr)));
    EXPECT_FALSE(visible(editor.idField(VoiceCatalogKind::tts)));
    EXPECT_TRUE(visible(editor.idField(VoiceCatalogKind::voice)));
    EXPECT_FALSE(visible(editor.keyField()));
    EXPECT_EQ(editor.keySourceValue()->key(), QStringLiteral("My DeepSeek"));
    EXPECT_TRUE(visible(editor.serviceSection()->footerText()));
    EXPECT_EQ(editor.modelsSection()->footerText()->key(),
              QStringLiteral("i18n.deepseek_voice_hint"));

    // Switching straight on from deepseek also checks that its limits are lifted: the address can
    // be edited again and the key field is back. Here the key's source cannot be chosen, so that
    // row is disabled.
    editor.state().selectProtocol(VoiceProtocol::doubao);
    EXPECT_FALSE(editor.keySourceRow()->isEnabled());
    EXPECT_FALSE(editor.urlField()->edit()->isReadOnly());
    EXPECT_TRUE(visible(editor.keyField()));
    settle(editor);
}

TEST_F(VoiceSettingsPagesTest, TypingAnAddressRebuildsOnlyTheKeyLinks) {
    VoiceServiceEditor editor(fakeParts(), std::nullopt);
    editor.show();
    // Kept just to compare addresses: the help section has to be a new object after typing, while
    // the name field has to be the same one. A rebuilt field would lose its cursor and focus in
    // the middle of typing.
    IosSection* before = editor.helpSection();
    IosTextField* name = editor.nameField();
    QTest::keyClicks(editor.urlField()->edit(), QStringLiteral("x"));
    EXPECT_NE(editor.helpSection(), before);
    EXPECT_EQ(editor.nameField(), name);
    // The typed letter lands after the preset address, and the form's state already holds the
    // result without a save.
    EXPECT_EQ(editor.state().form().url,
              voiceProtocol::officialBaseUrl(VoiceProtocol::mimo) + QStringLiteral("x"));
    settle(editor);
}

TEST_F(VoiceSettingsPagesTest, TheButtonsReachTheirCommands) {
    const VoiceProviderConfig service = voiceService(QStringLiteral("v"), QStringLiteral("Mine"));
    storeVoiceService(service);
    VoiceServiceEditor editor(fakeParts(), service);
    editor.resize(600, 1400);
    editor.show();
    ASSERT_NE(editor.deleteRow(), nullptr);
    // Typed after the existing text, so the name becomes "Mine 2", which the store must hold at
    // the end.
    QTest::keyClicks(editor.nameField()->edit(), QStringLiteral(" 2"));
    click(editor.chooseButton(VoiceCatalogKind::tts));
    ASSERT_TRUE(
        spinUntil([&] { return pageHost().openedCount<VoiceCatalogPickerRequest>() == 1; }));
    // The picker starts from the id now in the form, so the current choice can be marked.
    EXPECT_EQ(pageHost().lastOpened<VoiceCatalogPickerRequest>()->initialId,
              QStringLiteral("mimo-v2.5-tts"));

    // Set before the click, because the fake answers the alert from this list. No answer stands
    // for a dismissed alert, and the service must then stay.
    pageHost().alertAnswers = {std::nullopt};
    click(editor.deleteRow());
    ASSERT_TRUE(spinUntil([&] { return pageHost().alerts.size() == 1; }));
    click(editor.saveButton());
    // A save that succeeds closes the page, so the close is the sign that the store can be read.
    // Finding the new name there also shows that the dismissed delete removed nothing.
    ASSERT_TRUE(spinUntil([&] { return pageHost().closedWith.size() == 1; }));
    EXPECT_EQ(await(store().voiceProviders())[0].name, QStringLiteral("Mine 2"));
    settle(editor);
}

// ---- frames for a look by eye ---------------------------------------------------------------

class VoiceSettingsGallery : public VoiceSettingsPagesTest {
protected:
    void save(QWidget& window, const QString& name) {
        // A shown or hidden part settles its section, then the column, one event round each.
        for (int round = 0; round < 3; ++round) {
            QApplication::processEvents();
        }
        frames.save(window.grab().toImage(), name);
    }
    // A window of its own holding page, shown.
    std::unique_ptr<QWidget> windowWith(QWidget* page, int height) {
        // The layout hands the page to the window, which deletes it. The page must therefore come
        // from new and must not be used once the returned window is gone.
        auto window = std::make_unique<QWidget>();
        window->resize(640, height);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(page);
        window->show();
        // An EXPECT because ASSERT returns without a value and cannot stand in a function that
        // returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }
    const EnglishTexts english;
    const PaletteGuard palette{IosColors::current()};
    const GalleryFrames frames{};
};

TEST_F(VoiceSettingsGallery, TheServicesPageWithServicesAndWithNone) {
    // Runs before twoServices() fills the store, as the empty page can be seen just as long as
    // nothing is stored.
    for (const GalleryLook& look : galleryLooks) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        auto* empty = new VoiceSettingsScreen(windowParts());
        auto emptyWindow = windowWith(empty, 700);
        // Waits for the load before the frame is taken, so the picture shows the page's final
        // empty state and not a moment before the data came.
        settle(*empty);
        save(*emptyWindow, QStringLiteral("voice-services-none-") + look.name);
    }
    // Called once, outside the loops: the services stay in the store for both looks.
    twoServices();
    for (const GalleryLook& look : galleryLooks) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        auto* screen = new VoiceSettingsScreen(windowParts());
        auto window = windowWith(screen, 700);
        ASSERT_TRUE(spinUntil([&] { return screen->serviceRows().size() == 2; }));
        save(*window, QStringLiteral("voice-services-two-") + look.name);
        // The reads have to end while the screen still lives, as the window deletes it at the end
        // of the round.
        settle(*screen);
    }
}

TEST_F(VoiceSettingsGallery, TheEditorNewDeepSeekAndTheSaveAlert) {
    addModelService(QStringLiteral("My DeepSeek"), QStringLiteral("https://api.deepseek.com"));
    for (const GalleryLook& look : galleryLooks) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        auto* fresh = new VoiceServiceEditor(windowParts(), std::nullopt);
        auto window = windowWith(fresh, 1100);
        settle(*fresh);
        save(*window, QStringLiteral("voice-editor-new-mimo-") + look.name);

        // As above, the provider has to be loaded before the dialect is chosen, or the frame would
        // not show the reused key.
        ASSERT_TRUE(spinUntil([&] { return !fresh->state().textProviders().empty(); }));
        fresh->state().selectProtocol(VoiceProtocol::deepseek);
        save(*window, QStringLiteral("voice-editor-deepseek-reused-") + look.name);

        // Going back to mimo asks for a key of its own again. Nothing has been typed into this new
        // form, so the save brings up an alert instead of closing the page.
        fresh->state().selectProtocol(VoiceProtocol::mimo);
        click(fresh->saveButton());
        // The widget host puts the alert inside the same window, so it is found as a child there
        // and appears in the window's grab.
        ASSERT_TRUE(spinUntil([&] { return window->findChild<ModalOverlay*>() != nullptr; }));
        save(*window, QStringLiteral("voice-editor-save-alert-") + look.name);
    }
}

} // namespace
