/*
 * Shows the error card, the welcome view and the feature hints as real widgets, then checks their
 * texts, sizes and the callbacks their buttons run. The error card tests take their options from
 * one recorder, whose callbacks append a name to a shared list, so a round of clicks can be
 * compared with a table row in one step. Expected texts are mostly written as keys and translated
 * with T, which is why those tests hold an EnglishTexts for their whole run. The hints are
 * compared by key, and by the glyph each one carries.
 */
#include "chat/widgets/ChatErrorCard.h"
#include "chat/widgets/ChatFeatureHints.h"
#include "chat/widgets/ChatWelcome.h"

#include "ui/IosKit.h"
#include "ui/KitGlyph.h"
#include "ui/KitText.h"

#include "support/EnglishTexts.h"

#include <QAbstractButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The error card's operations, each recording its name when called.
struct Operations {
    QStringList called;
    // The values are positional, so the callbacks must stand in the order of the members of
    // ChatErrorCardOptions. Each callback captures this and appends to called, so the Operations
    // object has to stay in place for as long as the card can be clicked.
    ChatErrorCardOptions card(QString message, ChatErrorAction action, bool canRetry) {
        const auto record = [this](const char* name) {
            return [this, name] { called.append(QString::fromLatin1(name)); };
        };
        return {std::move(message),
                action,
                canRetry,
                record("configure"),
                record("searchSettings"),
                record("retry"),
                record("adjustContext"),
                record("newChat"),
                record("switchModel"),
                record("saveReply")};
    }
};

TEST(ChatErrorCard, OffersTheButtonsOfItsActionInOrder) {
    const EnglishTexts english;
    using A = ChatErrorAction;
    struct Case {
        ChatErrorAction action;
        bool canRetry;
        QStringList labels;     // keys
        QStringList operations; // what each button calls
    };
    const QString retry = "i18n.retry_response";
    const QString service = "i18n.check_service_settings";
    // Each action appears with and without canRetry. The flag adds the retry button only for
    // model, request and context; retry and search offer it either way, and none and configure
    // never do.
    const std::vector<Case> cases = {
        {A::none, true, {}, {}},
        {A::none, false, {}, {}},
        {A::configure, true, {"i18n.check_key"}, {"configure"}},
        {A::configure, false, {"i18n.check_key"}, {"configure"}},
        {A::model, true, {retry, "i18n.switch_model"}, {"retry", "switchModel"}},
        {A::model, false, {"i18n.switch_model"}, {"switchModel"}},
        {A::request,
         true,
         {service, retry, "i18n.switch_model"},
         {"configure", "retry", "switchModel"}},
        {A::request, false, {service, "i18n.switch_model"}, {"configure", "switchModel"}},
        {A::retry, true, {service, retry}, {"configure", "retry"}},
        {A::retry, false, {service, retry}, {"configure", "retry"}},
        {A::search, true, {"i18n.check_search_settings", retry}, {"searchSettings", "retry"}},
        {A::search, false, {"i18n.check_search_settings", retry}, {"searchSettings", "retry"}},
        {A::context,
         true,
         {retry, "i18n.adjust_context", "i18n.new_chat"},
         {"retry", "adjustContext", "newChat"}},
        {A::context, false, {"i18n.adjust_context", "i18n.new_chat"}, {"adjustContext", "newChat"}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since every row runs through the same expectations.
        const std::string what =
            std::to_string(int(c.action)) + (c.canRetry ? " can retry" : " cannot");
        // A fresh recorder for each row, declared before the card so that it outlives the card's
        // callbacks.
        Operations operations;
        ChatErrorCard card(
            operations.card(QStringLiteral("i18n.service_error"), c.action, c.canRetry));
        // The height depends on how the text and buttons wrap, so it is asked for at the same
        // width the card gets.
        card.resize(600, card.heightForWidth(600));
        card.show();
        QStringList labels;
        // Labels and clicks are gathered in one pass, so both lists follow the button order. The
        // request row with canRetry makes three clicks and must leave configure, retry,
        // switchModel.
        for (QAbstractButton* button : card.buttons()) {
            labels.append(button->text());
            QTest::mouseClick(button, Qt::LeftButton);
        }
        QStringList expected;
        for (const QString& key : c.labels) {
            expected.append(T(key));
        }
        EXPECT_EQ(labels, expected) << what;
        EXPECT_EQ(operations.called, c.operations) << what;
        EXPECT_EQ(card.messageText()->shownText(), T("i18n.service_error")) << what;
    }
}

TEST(ChatErrorCard, ShowsTextsAsTheyAreAndWrapsLongOnes) {
    const EnglishTexts english;
    Operations operations;
    ChatErrorCard boom(operations.card("Boom", ChatErrorAction::none, false));
    EXPECT_EQ(boom.messageText()->shownText(), "Boom");
    EXPECT_TRUE(boom.buttons().isEmpty());

    // A message that looks like a key but has no translation is shown unchanged, not blank.
    ChatErrorCard unknown(operations.card("i18n.no_such_key_here", ChatErrorAction::retry, true));
    EXPECT_EQ(unknown.messageText()->shownText(), "i18n.no_such_key_here");

    QString words;
    // The word with its space is 8 characters, so 30 rounds end at exactly 240. With the ellipsis
    // the message is 241 characters long, and the card must show it without shortening it further.
    while (words.size() < 240) {
        words += QStringLiteral("failing ");
    }
    const QString longText = words.left(240) + QStringLiteral("…");
    ChatErrorCard card(operations.card(longText, ChatErrorAction::context, true));
    EXPECT_EQ(card.messageText()->shownText(), longText);
    // Only the width differs between the two calls, so the greater height comes from wrapping
    // alone.
    const int narrow = card.heightForWidth(240);
    const int wide = card.heightForWidth(1200);
    EXPECT_GT(narrow, wide);
    // The buttons wrap too: a narrow card holds them on more lines.
    EXPECT_GT(card.buttons().size(), 1);
}

TEST(ChatWelcome, TheButtonFollowsTheServicesAndRunsTheAction) {
    const EnglishTexts english;
    for (const bool hasProviders : {true, false}) {
        // Counted afresh for each pass, so the 1 expected below belongs to this view's single
        // click.
        int actions = 0;
        ChatWelcome welcome(hasProviders, [&] { ++actions; });
        welcome.resize(400, 300);
        welcome.show();
        EXPECT_EQ(welcome.button()->text(),
                  T(hasProviders ? "i18n.start_a_new_chat" : "i18n.add_a_model_service"));
        // The width is the same for both labels; it does not follow the text.
        EXPECT_EQ(welcome.button()->width(), 225);
        QTest::mouseClick(welcome.button(), Qt::LeftButton);
        EXPECT_EQ(actions, 1);
    }
}

TEST(ChatWelcome, ScrollsWhenTheWindowIsSmall) {
    ChatWelcome welcome(true, [] {});
    welcome.resize(320, 120);
    welcome.show();
    // A maximum above 0 means that the content is taller than the 120 pixel window. At 800 pixels
    // everything fits and the range must fall back to 0.
    EXPECT_GT(welcome.verticalScrollBar()->maximum(), 0);
    welcome.resize(320, 800);
    EXPECT_EQ(welcome.verticalScrollBar()->maximum(), 0);
}

TEST(ChatFeatureHints, ShowTheHintsThatAreOnInOrder) {
    const EnglishTexts english;
    struct Case {
        bool search, readAloud, agent, memory;
        QStringList keys;
    };
    const std::vector<Case> cases = {
        {true, false, false, true, {"i18n.chat_hint_search", "i18n.chat_hint_memory"}},
        {true,
         true,
         true,
         true,
         {"i18n.chat_hint_search", "i18n.chat_hint_read_aloud", "i18n.agent_title",
          "i18n.chat_hint_memory"}},
        {false, true, true, false, {"i18n.chat_hint_read_aloud", "i18n.agent_title"}},
    };
    for (const Case& c : cases) {
        QWidget parent;
        // Owned by the parent on the stack, which deletes it at the end of each pass.
        auto* hints = new ChatFeatureHints(c.search, c.readAloud, c.agent, c.memory, &parent);
        EXPECT_EQ(hints->objectName(), "chat-feature-hints");
        EXPECT_EQ(hints->shownKeys(), c.keys);
        EXPECT_GT(hints->heightForWidth(500), 0);
        // The parent is never shown, so isVisible would be false here. isVisibleTo asks whether
        // the hints would appear once the parent does.
        EXPECT_TRUE(hints->isVisibleTo(&parent));
    }
    // The globe leads.
    ChatFeatureHints two(true, false, false, true);
    const QList<KitGlyph*> glyphs = two.findChildren<KitGlyph*>();
    // Stops the test here if the count is wrong, because the lines below index both glyphs.
    ASSERT_EQ(glyphs.size(), 2);
    EXPECT_EQ(glyphs[0]->glyph(), KitIcons::Glyph::globe);
    EXPECT_EQ(glyphs[1]->glyph(), KitIcons::Glyph::bubbles);
}

TEST(ChatFeatureHints, TakeNoSpaceWhenNoneIsOn) {
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    // With no margins and no spacing, any height in the page's size hint could only come from the
    // hints widget.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* hints = new ChatFeatureHints(false, false, false, false, &page);
    column->addWidget(hints);
    column->addStretch();
    page.resize(300, 200);
    page.show();
    EXPECT_TRUE(hints->shownKeys().isEmpty());
    // The widget must hide itself, because a layout leaves out hidden widgets but gives room to an
    // empty visible one.
    EXPECT_TRUE(hints->isHidden());
    // A hidden widget can still report an old height, so the height counts only when it is
    // visible.
    EXPECT_EQ(hints->height() * int(hints->isVisible()), 0);
    EXPECT_EQ(page.sizeHint().height(), 0);
}

} // namespace
