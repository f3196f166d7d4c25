// The chat's chrome and the two model pages in every look: saved as PNG files when
// TAVRINE_GALLERY_DIR names a folder, for a look by eye, and checked against the palette roles.
#include "chat/widgets/ChatErrorCard.h"
#include "chat/widgets/ChatFeatureHints.h"
#include "chat/widgets/ChatModelSelector.h"
#include "chat/widgets/ChatModelTitle.h"
#include "chat/widgets/ChatWelcome.h"
#include "chat/widgets/ModelCatalog.h"
#include "chat/widgets/ModelPicker.h"

#include "api/ApiException.h"
#include "chat/ModelCatalogState.h"
#include "ui/AppTheme.h"
#include "ui/IosKit.h"

#include "support/EnglishTexts.h"
#include "support/HeldAnswers.h"
#include "support/ManualClock.h"
#include "support/TestStorefront.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// One appearance to draw: the skin and mode choose the palette, and the name ends up in the
// picture's file name and in failure messages.
struct ChromeLook {
    PaletteSkin skin;
    bool dark;
    const char* name;
};

// Both skins in both modes, four looks in all; each test walks the whole table.
const ChromeLook chromeLooks[] = {{PaletteSkin::blue, false, "light"},
                                  {PaletteSkin::blue, true, "dark"},
                                  {PaletteSkin::wechat, false, "wechat-light"},
                                  {PaletteSkin::wechat, true, "wechat-dark"}};

using testsupport::saveFrame;

// Four prefixes with six versions each, from "openai/gpt-4o-v0" on, plus two single ids make 26.
// The prefixes come with and without a slash, and the last two ids try a very short and an
// overlong name.
QStringList catalogIds() {
    QStringList ids;
    for (const char* prefix : {"openai/gpt-4o", "anthropic/claude-3.5", "qwen2.5", "deepseek"}) {
        for (int i = 0; i < 6; ++i) {
            ids.append(QString::fromLatin1(prefix) + QStringLiteral("-v") + QString::number(i));
        }
    }
    return ids + QStringList{"o1", "o3-mini-very-long-model-identifier-that-does-not-fit-at-all"};
}

class ChatChromeGallery : public ::testing::Test {
protected:
    // Call this before building any widget of a look, so that they are created under its palette,
    // and before shot, which takes the look's name from here.
    void use(const ChromeLook& look) {
        applyAppTheme(IosColors::resolve(look.skin, look.dark));
        name_ = QString::fromLatin1(look.name);
    }
    // Joins part and look, so "chat-chrome" in the dark look becomes "chat-chrome-dark" and the
    // looks do not overwrite each other's pictures.
    QString shot(const char* part) const { return QString::fromLatin1(part) + '-' + name_; }

    const EnglishTexts english;
    // Built with the fixture, so it receives the palette that was in force before the first call
    // of use replaces it.
    const PaletteGuard palette{IosColors::current()};
    QString name_;
};

TEST_F(ChatChromeGallery, TheChatPagePartsInEveryLook) {
    for (const ChromeLook& look : chromeLooks) {
        use(look);
        // A new window for each look, so nothing drawn under the previous palette is carried
        // along.
        QWidget window;
        window.resize(720, 1180);
        auto* column = new QVBoxLayout(&window);
        auto* title = new ChatModelTitle(
            QStringLiteral("DeepSeek · deepseek-chat-with-a-long-id"), [] {},
            QStringLiteral("DeepSeek"), QStringLiteral("deepseek"));
        title->followWidthOf(&window);
        auto* bar = iosAppBar({.title = {}, .titleWidget = title}, &window);
        column->addWidget(bar);
        auto* welcome = new ChatWelcome(
            false, [] {}, &window);
        welcome->setFixedHeight(330);
        column->addWidget(welcome);
        QList<ChatErrorCard*> cards;
        // One card for each action listed, all with canRetry set, so the cards differ by their
        // action alone, apart from the message of the context card.
        for (const ChatErrorAction action :
             {ChatErrorAction::none, ChatErrorAction::configure, ChatErrorAction::model,
              ChatErrorAction::request, ChatErrorAction::retry, ChatErrorAction::search,
              ChatErrorAction::context}) {
            ChatErrorCardOptions options;
            // The context card gets a key in the form of a text key instead of a sentence, so the
            // picture shows what a card makes of a message it has no words for.
            options.message = action == ChatErrorAction::context
                                  ? QStringLiteral("i18n.no_such_key_here")
                                  : QStringLiteral("The service answered: rate limit reached.");
            options.action = action;
            options.canRetry = true;
            cards.append(new ChatErrorCard(options, &window));
            column->addWidget(cards.back());
        }
        column->addWidget(new ChatFeatureHints(true, true, true, true, &window));
        column->addStretch();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        saveFrame(window, shot("chat-chrome"));

        const IosPalette& colours = IosColors::current();
        const QImage image = window.grab().toImage();
        // Reads the colour at a point given in a widget's own coordinates. The grabbed image is in
        // device pixels, so the mapped point is scaled: at a ratio of 2, window point (12, 20) is
        // read at pixel (24, 40).
        const auto at = [&](const QWidget* widget, QPoint point) {
            return image.pixelColor(widget->mapTo(&window, point) * image.devicePixelRatio());
        };
        // Two pixels below the top edge at half the width, the sample misses the rounded corners
        // and the text and hits the card's surface.
        EXPECT_EQ(at(cards[0], {cards[0]->width() / 2, 2}), colours.errorSurface) << look.name;
        const QWidget* button = welcome->button();
        // Near the left edge at half height the sample hits the button's fill beside its label.
        // The comparison is with the role in the current palette, so each look brings its own
        // value.
        EXPECT_EQ(at(button, {12, button->height() / 2}), colours.blue) << look.name;
    }
}

TEST_F(ChatChromeGallery, TheModelPagesInEveryLook) {
    for (const ChromeLook& look : chromeLooks) {
        use(look);
        TestStorefront storefront;
        ManualClock clock{1'800'000'000'000};
        // Holds back the answer to the cache question until the test gives it. It is declared
        // before the selector, whose callback refers to it, and so is destroyed after it.
        HeldAnswers<std::optional<CachedModelList>> caches;
        ChatModelSelectorOptions options;
        ProviderConfig one{1,
                           "DeepSeek",
                           "https://api.deepseek.com",
                           "deepseek-chat",
                           ApiProtocol::openAi,
                           QStringLiteral("deepseek")};
        ProviderConfig two{2,
                           "My router",
                           "https://router.example/v1",
                           "router-default",
                           ApiProtocol::openAi,
                           std::nullopt};
        options.providers = {one, two};
        ChatTopic recent;
        recent.providerId = 1;
        recent.model = QStringLiteral("deepseek-reasoner");
        options.topics = {recent};
        options.initialProviderId = 1;
        // Loading gives an empty list, so the ids in the picture can come only from the cached
        // answer.
        options.loadModels = [](ProviderConfig) -> QCoro::Task<QStringList> { co_return {}; };
        options.cachedModels = [&caches](ProviderConfig) { return caches.next(); };
        ChatModelSelector selector(std::move(options), storefront.policy, clock);
        // Given after the selector is built, since it answers the question the selector asks
        // through cachedModels. It carries the address and protocol of the first service, the one
        // chosen by initialProviderId.
        caches.answer(
            CachedModelList{one.baseUrl, one.protocol, catalogIds(), 1'799'000'000'000'000});
        selector.resize(560, 1500);
        selector.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&selector));
        ModelCatalog* catalog = selector.catalog();
        ASSERT_TRUE(catalog->isVisible());
        // Open the first group.
        for (int row = 0; row < catalog->state()->rowCount(); ++row) {
            if (catalog->state()
                    ->index(row)
                    .data(ModelCatalogState::kindRole)
                    .value<ModelCatalogState::RowKind>() == ModelCatalogState::RowKind::group) {
                catalog->state()->activate(row);
                break;
            }
        }
        saveFrame(selector, shot("model-selector"));

        HeldAnswers<QStringList> refreshes;
        // The time handed to the picker lies 1,000,000,000 ms before the clock's present, about
        // eleven and a half days, and the fixed clock keeps any age shown the same on every run.
        ModelPicker picker(
            catalogIds(), [&refreshes] { return refreshes.next(); },
            QDateTime::fromMSecsSinceEpoch(1'799'000'000'000), clock);
        picker.resize(560, 900);
        picker.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
        // The refresh has to be waiting before fail is called, as the error is delivered to that
        // pending question.
        picker.state()->refresh();
        refreshes.fail(ApiException(QStringLiteral("HTTP 503: the service is busy")));
        // Checked without a wait: the error line must be up by the time fail returns, and the
        // picture then shows it together with the ids the picker already had.
        ASSERT_TRUE(picker.errorLine()->isVisible());
        saveFrame(picker, shot("model-picker"));
    }
}

} // namespace
