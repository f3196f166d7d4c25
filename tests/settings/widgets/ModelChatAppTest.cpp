/*
 * Checks the root widget of the application from its first page to its teardown: the gate, the
 * hand-over to the home page, and how a settings write reaches palette, paint and language. Writes
 * go through AppPreferences, whose changed signal reaches the widget once listenTo has connected
 * it; the widget then asks the palette callback for the colours that now hold. Palette, style
 * sheet, language mode, default locale and the animation override belong to the whole process, so
 * a test that alters them has to put them back.
 */
#include "settings/widgets/ModelChatApp.h"

#include "core/AppPreferences.h"
#include "core/StorefrontPolicy.h"
#include "i18n/I18n.h"
#include "i18n/ToolkitTexts.h"
#include "settings/widgets/AppLaunchArtwork.h"
#include "support/Async.h"
#include "support/FakeMessenger.h"
#include "support/FakeSettingsStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/ManualClock.h"
#include "ui/AppRoutes.h"
#include "ui/AppTheme.h"
#include "ui/KitText.h"
#include "ui/Motion.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Counts the paints and language changes a view gets.
class ReapplyProbe final : public QObject {
public:
    int paints = 0;
    int languageChanges = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        } else if (event->type() == QEvent::LanguageChange) {
            ++languageChanges;
        }
        // Returning false lets the event travel on to the view, so the probe counts without
        // changing what is painted or translated.
        return false;
    }
};

// The fakes are declared above the preferences because AppPreferences is built from them, and
// members are initialized in order of declaration. A ModelChatApp made in a test body is destroyed
// before the fixture, so its callbacks into these members stay valid.
class RootView : public testing::Test {
protected:
    // The theme outlives the widget that applied it. Without this reset a test that ended in dark
    // or teal would hand its colours to the next one, and the check for #007AFF at the start of
    // the skin test would depend on test order.
    void TearDown() override {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, false));
        qApp->setStyleSheet(QString());
    }

    RootViewSetup setup() {
        RootViewSetup result;
        // Works the palette out from the preferences at the time of the call, so a write that has
        // just finished is already reflected.
        result.palette = [this] { return paletteOf(preferences); };
        result.initialize = [this]() -> QCoro::Task<> {
            ++initialized;
            co_return;
        };
        // Keeps the readiness callback instead of calling it, which leaves the test to decide when
        // the home counts as ready.
        result.home = [this](std::function<void()> onReady) -> QWidget* {
            ready = std::move(onReady);
            return new ElidedText(QStringLiteral("home"), IosStyle::row::title, &IosPalette::label);
        };
        result.clock = &clock;
        result.timers = &clock;
        return result;
    }

    FakeSettingsStore store;
    FakeSystemAppearance system;
    FakeMessenger messenger;
    AppPreferences preferences{store, system, messenger};
    ManualClock clock;
    int initialized = 0;
    std::function<void()> ready;
};

TEST_F(RootView, TheGateIsTheFirstPageAndTheHomeComesAfterInitialize) {
    ModelChatApp app(setup());
    app.resize(1100, 760);
    app.show();
    ASSERT_NE(app.gate(), nullptr);
    EXPECT_EQ(initialized, 1);
    EXPECT_EQ(app.pages()->depth(), 0);
    EXPECT_TRUE(app.pages()->root()->isAncestorOf(app.gate()));
    EXPECT_EQ(app.gate()->size(), QSize(1100, 760));
    ASSERT_TRUE(ready);
    ready();
    // Time moves by hand here: one jump of 1140 on the manual clock, which also serves as the
    // timers, carries the gate to its end without real waiting.
    clock.advance(900 + 240);
    EXPECT_TRUE(app.gate()->artworkGone());
}

// Looks at two places after a write, the palette the app's own widgets read and the QApplication
// palette that standard Qt widgets take, since a change has to reach both.
TEST_F(RootView, SkinAndAppearanceChangesApplyAtOnce) {
    ModelChatApp app(setup());
    app.listenTo(&preferences, &AppPreferences::changed);
    EXPECT_EQ(IosColors::hex(IosColors::current().blue), "#007AFF");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xF2F2F7));

    await(preferences.setSkin(AppSkin::wechat));
    EXPECT_TRUE(IosColors::current().wechat());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xEDEDED));

    await(preferences.setAppearance(AppAppearance::dark));
    EXPECT_TRUE(IosColors::current().dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x111111));

    // Following the system: the platform's brightness change arrives through the preferences.
    await(preferences.setAppearance(AppAppearance::system));
    EXPECT_FALSE(IosColors::current().dark);
    system.setDark(true);
    EXPECT_TRUE(IosColors::current().dark);
}

TEST_F(RootView, AThemeChangeCrossFadesOverItsDurationUnlessAnimationsAreOff) {
    ModelChatApp app(setup());
    app.listenTo(&preferences, &AppPreferences::changed);
    app.resize(400, 300);
    app.show();
    // Looks the label up by name at each call instead of keeping a pointer, because the label goes
    // away when the fade ends and a kept pointer would then dangle.
    const auto transition = [&app] {
        return app.findChild<QLabel*>(QStringLiteral("theme-transition"));
    };

    await(preferences.setAppearance(AppAppearance::dark));
    ASSERT_NE(transition(), nullptr);
    // The new palette is in force at once; the picture of the old one fades above it.
    EXPECT_TRUE(IosColors::current().dark);
    // The wait ends as soon as the label is gone; ten times the fade's duration is just the upper
    // limit for a slow machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return transition() == nullptr; },
                                ModelChatApp::themeTransitionMs * 10));

    // Re-applying the same theme (a language change, say) does not fade.
    app.reapply();
    EXPECT_EQ(transition(), nullptr);

    // With animations off the same kind of change must leave no label at all. The override is
    // global, so the empty function at the end of the test removes it again.
    motion::setAnimationsEnabledOverride([] { return false; });
    await(preferences.setAppearance(AppAppearance::light));
    EXPECT_EQ(transition(), nullptr);
    EXPECT_FALSE(IosColors::current().dark);
    motion::setAnimationsEnabledOverride({});
}

TEST_F(RootView, OnlyWhatChangedIsAppliedAgain) {
    const AppLanguage savedLanguage = I18n::mode();
    // No cross-fade picture over the probe.
    motion::setAnimationsEnabledOverride([] { return false; });
    ModelChatApp app(setup());
    app.listenTo(&preferences, &AppPreferences::changed);
    app.resize(400, 300);
    auto* view = new QWidget(&app);
    view->setGeometry(0, 0, 100, 100);
    // Texts in a palette role follow the palette without a language change.
    auto* accentText = new WrappedText(QStringLiteral("accent"), IosStyle::section::footer,
                                       &IosPalette::blue, 0, false, &app);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    // Brought to the front because Qt sends no paint event to a widget fully hidden behind opaque
    // siblings, and the root has pages of its own that could cover this one.
    view->raise();
    ReapplyProbe probe;
    view->installEventFilter(&probe);
    // Picks a language that differs from the shown one, so the last case is a real change whatever
    // language the run started in: English gives zh, anything else gives English.
    const AppLanguage otherLanguage =
        I18n::current() == AppLanguage::en ? AppLanguage::zh : AppLanguage::en;

    struct Case {
        const char* write;
        std::function<QCoro::Task<>()> run;
        bool repaints;
        bool retranslates;
    };
    // The cases share one set of preferences and run in order, each starting from what the
    // previous one left. The two "same" cases therefore have to stand before teal and dark are
    // written; moved below them, they would be real changes and would repaint.
    const Case cases[] = {
        {"agent switch", [&] { return preferences.setAgentEnabled(true); }, false, false},
        {"auto read", [&] { return preferences.setAutoReadReplies(true); }, false, false},
        {"context window",
         [&] { return preferences.setContextWindowTokens(AppPreferences::contextWindows.back()); },
         false, false},
        {"chat info", [&] { return preferences.setChatInfoVisible(ChatInfoField::modelId, false); },
         false, false},
        {"the same skin", [&] { return preferences.setSkin(AppSkin::blue); }, false, false},
        {"the same dark result", [&] { return preferences.setAppearance(AppAppearance::light); },
         false, false},
        {"skin", [&] { return preferences.setSkin(AppSkin::teal); }, true, false},
        {"appearance", [&] { return preferences.setAppearance(AppAppearance::dark); }, true, false},
        {"language", [&] { return preferences.setLanguage(otherLanguage); }, true, true},
    };
    for (const Case& c : cases) {
        // Delivers paints still queued from the previous case before the counters go back to zero,
        // so they are not charged to this one. The second call, after the write, delivers the
        // paints that the write itself queued.
        QApplication::processEvents();
        probe.paints = 0;
        probe.languageChanges = 0;
        await(c.run());
        QApplication::processEvents();
        // Compares whether there was a paint, not how many, since Qt may merge or split repaints.
        EXPECT_EQ(probe.paints > 0, c.repaints) << c.write;
        EXPECT_EQ(probe.languageChanges > 0, c.retranslates) << c.write;
        EXPECT_EQ(accentText->palette().color(QPalette::WindowText), IosColors::current().blue)
            << c.write;
    }
    I18n::setMode(savedLanguage);
    motion::setAnimationsEnabledOverride({});
}

// A regional-rule or diagnostics change can alter what a view shows in the same language, so
// every view looks itself up again, while the palette stays as it is.
TEST_F(RootView, ARegionalRuleChangeHasEveryViewLookItselfUpAgain) {
    ModelChatApp app(setup());
    app.rebuildOn(&StorefrontPolicy::instance(), &StorefrontPolicy::changed);
    app.resize(400, 300);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    ReapplyProbe probe;
    app.installEventFilter(&probe);
    // A copy, not a reference, so the later comparison is against the colours from before the
    // signal.
    const IosPalette before = IosColors::current();

    emit StorefrontPolicy::instance().changed();
    QApplication::processEvents();
    EXPECT_EQ(probe.languageChanges, 1);
    EXPECT_GT(probe.paints, 0);
    EXPECT_EQ(IosColors::current(), before);
    EXPECT_EQ(app.findChild<QLabel*>(QStringLiteral("theme-transition")), nullptr);
}

// The toolkit's own texts and formats follow the shown language, and leave with the view.
TEST_F(RootView, TheToolkitSpeaksTheShownLanguage) {
    const AppLanguage savedLanguage = I18n::mode();
    const QLocale savedLocale;
    // Looks the text up through the installed translators. When none of them has it, translate
    // returns the source text, so "OK" stands both for English and for no translator at all.
    const auto okButton = [] { return QCoreApplication::translate("QPlatformTheme", "OK"); };
    {
        ModelChatApp app(setup());
        app.listenTo(&preferences, &AppPreferences::changed);
        await(preferences.setLanguage(AppLanguage::zh));
        EXPECT_EQ(okButton(), QString::fromUtf8("确定"));
        EXPECT_EQ(QLocale().name(), QStringLiteral("zh_CN"));
        await(preferences.setLanguage(AppLanguage::zhTW));
        EXPECT_EQ(okButton(), QString::fromUtf8("確定"));
        EXPECT_EQ(QLocale().name(), QStringLiteral("zh_TW"));
        await(preferences.setLanguage(AppLanguage::en));
        EXPECT_EQ(okButton(), QStringLiteral("OK"));
        EXPECT_EQ(QLocale().language(), QLocale::English);
        // Leaves the view in Chinese on purpose. Had it ended in English, "OK" after the block
        // would prove nothing; now it shows that the translator went away with the view.
        await(preferences.setLanguage(AppLanguage::zh));
    }
    EXPECT_EQ(okButton(), QStringLiteral("OK"));
    EXPECT_EQ(QLocale(), savedLocale);
    I18n::setMode(savedLanguage);
}

TEST(ToolkitLocale, FollowsTheShownLanguage) {
    const QLocale hongKong(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::HongKong);
    const QLocale macao(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Macao);
    const QLocale taiwan(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        AppLanguage shown;
        bool followsPlatform;
        QLocale platform;
        QLocale expected;
    };
    // A platform region counts only for zhTW, when the language follows the platform and the
    // platform itself is one of the traditional Chinese regions. So zhTW with Hong Kong gives Hong
    // Kong, but the same pair without following gives Taiwan, as does a German platform; zh gives
    // China even on a Hong Kong platform.
    const Case cases[] = {
        {AppLanguage::zh, true, hongKong, QLocale(QLocale::Chinese, QLocale::China)},
        {AppLanguage::zhTW, true, hongKong, hongKong},
        {AppLanguage::zhTW, true, macao, macao},
        {AppLanguage::zhTW, false, hongKong, taiwan},
        {AppLanguage::zhTW, true, german, taiwan},
        {AppLanguage::en, true, german, QLocale(QLocale::English)},
    };
    for (const Case& c : cases) {
        const QLocale locale = ToolkitTexts::localeFor(c.shown, c.followsPlatform, c.platform);
        EXPECT_EQ(locale, c.expected) << locale.name().toStdString();
        EXPECT_EQ(locale.script(), c.expected.script()) << locale.name().toStdString();
    }
}

} // namespace
