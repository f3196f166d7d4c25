/*
 * Drives two model-choosing pages and the catalog widget they share with simulated clicks and
 * keys, while the tests decide when each list arrives. A fixture's open() pushes one page onto a
 * Stack, which records what the page closes with. The pages' callbacks hand out pending answers
 * from HeldAnswers, and a test settles them with answer() or fail(), so it can check the page both
 * while it waits and afterwards. ChatModelSelector asks its cache on opening, so its tests settle
 * that answer before they go on. rowOf and clickRow turn a row's kind and text into a click, and
 * the ModelCatalogView tests use the widget without a page.
 */
#include "chat/widgets/ChatModelSelector.h"
#include "chat/widgets/ModelCatalog.h"
#include "chat/widgets/ModelPicker.h"

#include "api/ApiException.h"
#include "chat/ModelCatalogState.h"
#include "chat/ModelListTime.h"
#include "ui/AppRoutes.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"
#include "ui/KitText.h"

#include "support/EnglishTexts.h"
#include "support/HeldAnswers.h"
#include "support/ManualClock.h"
#include "support/ModelIds.h"
#include "support/PlatformGuard.h"
#include "support/TestStorefront.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Kind = ModelCatalogState::RowKind;

using testsupport::ids;

// The click goes to the viewport because that is the widget in a scroll area that receives the
// mouse. The rectangle is read at the moment of the click, so row must be a row the catalog has
// now.
void clickRow(ModelCatalog* catalog, int row) {
    QTest::mouseClick(catalog->viewport(), Qt::LeftButton, {}, catalog->rowRect(row).center());
}

// Kind and text must both match, which keeps a group apart from an id of the same text. It gives
// the first match, or -1 when there is none. Opening a group, searching or refreshing can shift
// the rows, so look a row up again after such a step.
int rowOf(ModelCatalog* catalog, Kind kind, const QString& text) {
    ModelCatalogState* state = catalog->state();
    for (int row = 0; row < state->rowCount(); ++row) {
        const QModelIndex index = state->index(row);
        if (index.data(ModelCatalogState::kindRole).value<Kind>() == kind &&
            index.data(Qt::DisplayRole).toString() == text) {
            return row;
        }
    }
    return -1;
}

// A page stack on desktop that records what its one page closed with.
template <typename Result> struct Stack {
    // Declared before the stack, so the platform is already set when the PageStack is built.
    PlatformGuard desktop{PlatformKind::linuxDesktop};
    PageStack stack{new QLabel(QStringLiteral("below"))};
    // One entry per closing: an empty list means the page has not closed, while an entry of
    // nullopt means it closed without a choice.
    std::vector<std::optional<Result>> results;

    // Page cannot be deduced from a lambda passed as a std::function, so callers name it, as in
    // open<ModelPicker>.
    template <typename Page> Page* open(std::function<Page*()> build) {
        Page* page = nullptr;
        // The route's builder also stores the page in the local variable. It holds page and build
        // by reference, so it has to run before open returns.
        stack.push(appPageRoute<Result>([&] { return page = build(); }), nullptr,
                   [this](std::optional<Result> result) { results.push_back(std::move(result)); });
        stack.resize(900, 1400);
        stack.show();
        // Lets pending show and layout events run, so the rows and buttons have their places
        // before a test clicks on them.
        QCoreApplication::processEvents();
        return page;
    }
};

// Address and protocol are the same for every service, and the cached lists in the tests below
// repeat both values.
ProviderConfig service(qint64 id, const char* name, const char* model) {
    return {id,
            QString::fromUtf8(name),
            QStringLiteral("https://api.example.com/v1"),
            QString::fromUtf8(model),
            ApiProtocol::openAi,
            std::nullopt};
}

class ChatModelSelectorPage : public ::testing::Test {
protected:
    ChatModelSelector* open() {
        return stack.open<ChatModelSelector>([this] {
            ChatModelSelectorOptions options;
            options.providers = {service(1, "One", "one-default"),
                                 service(2, "Two", "two-default")};
            ChatTopic recent;
            // The only recent topic belongs to service 1, so the recent section shows for that
            // service and is hidden for service 2.
            recent.providerId = 1;
            recent.model = QStringLiteral("recent-model");
            options.topics = {recent};
            options.initialProviderId = 1;
            // Both callbacks return at once with an answer still open; the page stays in its
            // waiting state until the test settles it.
            options.loadModels = [this](ProviderConfig) { return fetches.next(); };
            options.cachedModels = [this](ProviderConfig) { return caches.next(); };
            return new ChatModelSelector(std::move(options), storefront.policy, clock);
        });
    }

    const EnglishTexts english;
    TestStorefront storefront;
    ManualClock clock{1'800'000'000'000};
    HeldAnswers<QStringList> fetches;
    HeldAnswers<std::optional<CachedModelList>> caches;
    // Declared last and so destroyed first: the pages go while the clock and the held answers
    // their callbacks use still exist.
    Stack<ChatModelSelection> stack;
};

TEST_F(ChatModelSelectorPage, ShowsItsPartsAndSwitchesServicesByTap) {
    ChatModelSelector* page = open();
    caches.answer(std::nullopt);
    const QList<IosRow*> services = page->servicesSection()->findChildren<IosRow*>();
    ASSERT_EQ(services.size(), 2);
    EXPECT_EQ(services[0]->titleText()->text(), "One");
    EXPECT_TRUE(page->recentSection()->isVisible());
    EXPECT_EQ(page->modelField()->text(), "one-default");
    EXPECT_EQ(page->modelField()->placeholderText(), F("i18n.model_id_example", {"one-default"}));
    EXPECT_EQ(page->serverRow()->titleText()->text(), T("i18n.fetch_models_from_server"));
    EXPECT_FALSE(page->errorLine()->isVisible());
    // With no cached list there is nothing to show or search, so the catalog and its field stay
    // hidden until ids arrive.
    EXPECT_FALSE(page->catalog()->isVisible());
    EXPECT_FALSE(page->searchField()->isVisible());

    QTest::mouseClick(services[1], Qt::LeftButton);
    // The service and its default model change at once, while the cache read for the new service
    // is still open.
    EXPECT_EQ(page->state()->providerId(), 2);
    EXPECT_EQ(page->modelField()->text(), "two-default");
    // Service two has no recently used models.
    EXPECT_FALSE(page->recentSection()->isVisible());
    // Settles the second cache read, the one that the tap on service two started.
    caches.answer(std::nullopt);
}

TEST_F(ChatModelSelectorPage, ATypedIdIsUsedTrimmedAndABlankOneAsksForAnId) {
    ChatModelSelector* page = open();
    caches.answer(std::nullopt);
    // The field opens filled with the service's default model, so it is cleared first; otherwise
    // the typed blanks would only be added to that id.
    page->modelField()->clear();
    QTest::keyClicks(page->modelField(), QStringLiteral("   "));
    QTest::mouseClick(page->useButton(), Qt::LeftButton);
    EXPECT_TRUE(page->errorLine()->isVisible());
    EXPECT_EQ(page->errorLine()->shownText(), T("i18n.enter_model_id_prompt"));
    EXPECT_TRUE(stack.results.empty());

    page->modelField()->clear();
    QTest::keyClicks(page->modelField(), QStringLiteral("  m1  "));
    QTest::keyClick(page->modelField(), Qt::Key_Return);
    ASSERT_EQ(stack.results.size(), 1u);
    // The blanks around the typed id are dropped, so "  m1  " gives "m1", and Return does the same
    // as the use button. An id picked from the list is not trimmed, as the next test shows.
    EXPECT_EQ(stack.results[0], (ChatModelSelection{1, "m1"}));
}

TEST_F(ChatModelSelectorPage, AFetchedListIsSearchedAndAnIdChosenOnce) {
    ChatModelSelector* page = open();
    caches.answer(std::nullopt);
    QTest::mouseClick(page->serverRow(), Qt::LeftButton);
    EXPECT_EQ(page->serverRow()->titleText()->text(), T("i18n.fetching_models"));
    EXPECT_FALSE(page->serverRow()->isEnabled());
    EXPECT_NE(page->serverRow()->findChild<IosActivityIndicator*>(), nullptr);
    // Makes 25 ids: two families of 12, enough to be shown as groups, and one id with blanks at
    // both ends.
    fetches.answer(ids("gpt", 12) + ids("qwen", 12) + QStringList{" odd id "});
    EXPECT_EQ(page->serverRow()->titleText()->text(), T("i18n.refresh_model_list"));
    EXPECT_EQ(page->serverRow()->findChild<IosActivityIndicator*>(), nullptr);
    // The expected time can be worked out exactly because the manual clock stands still unless it
    // is moved.
    EXPECT_EQ(page->serverRow()->subtitleText()->text(),
              F("i18n.updated_at", {modelListTime(QDateTime::fromMSecsSinceEpoch(clock.nowMs()))}));
    ASSERT_TRUE(page->catalog()->isVisible());
    EXPECT_GE(rowOf(page->catalog(), Kind::group, "gpt"), 0);

    QTest::keyClicks(page->searchField(), QStringLiteral("ODD"));
    // The query is kept in lower case, so "ODD" finds " odd id ".
    EXPECT_EQ(page->catalog()->state()->query(), "odd");
    const int row = rowOf(page->catalog(), Kind::model, " odd id ");
    ASSERT_GE(row, 0);
    clickRow(page->catalog(), row);
    // The second click comes before queued events have run, as in a hasty double tap. After they
    // have run there must still be exactly one result.
    clickRow(page->catalog(), row);
    QCoreApplication::processEvents();
    ASSERT_EQ(stack.results.size(), 1u);
    EXPECT_EQ(stack.results[0], (ChatModelSelection{1, " odd id "}));
}

TEST_F(ChatModelSelectorPage, TheSearchFieldIsAKitField) {
    ChatModelSelector* page = open();
    // The last value is the list's time in microseconds, unlike the clock's milliseconds:
    // 1'750'000'000'000'000 here is 1'750'000'000'000 where the next test works out the shown
    // time.
    caches.answer(CachedModelList{QStringLiteral("https://api.example.com/v1"),
                                  ApiProtocol::openAi,
                                  {"cached-a", "cached-b"},
                                  1'750'000'000'000'000});
    QLineEdit* search = page->searchField();
    ASSERT_TRUE(search->isVisible());
    EXPECT_GE(search->textMargins().left(), IosStyle::field::paddingH - 2);
    const QImage shown = search->grab().toImage();
    const IosPalette& colours = IosColors::current();
    // Rounded: the corner shows what lies beneath, the middle the field's ground.
    EXPECT_NE(shown.pixelColor(0, 0), colours.surface);
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, 3), colours.surface);
}

TEST_F(ChatModelSelectorPage, AnEmptyFetchKeepsTheCachedListAndSaysSo) {
    ChatModelSelector* page = open();
    caches.answer(CachedModelList{QStringLiteral("https://api.example.com/v1"),
                                  ApiProtocol::openAi,
                                  {"cached-a", "cached-b"},
                                  1'750'000'000'000'000});
    ASSERT_TRUE(page->catalog()->isVisible());
    EXPECT_EQ(
        page->serverRow()->subtitleText()->text(),
        F("i18n.cached_at", {modelListTime(QDateTime::fromMSecsSinceEpoch(1'750'000'000'000))}));
    QTest::mouseClick(page->serverRow(), Qt::LeftButton);
    // An answer without ids counts as a failed refresh, so the cached list stays and the error
    // line gives the reason inside its message.
    fetches.answer({});
    EXPECT_TRUE(page->catalog()->isVisible());
    EXPECT_EQ(page->errorLine()->shownText(),
              F("i18n.model_list_refresh_failed_cached", {T("i18n.no_usable_models_manual")}));
    QTest::mouseClick(page->serverRow(), Qt::LeftButton);
    // The old error goes as soon as a new fetch starts, before its answer is known.
    EXPECT_FALSE(page->errorLine()->isVisible());
    fetches.answer({"new"});
    EXPECT_GE(rowOf(page->catalog(), Kind::model, "new"), 0);
}

TEST(ModelCatalogView, HostileIdsShowCutInOneRowAndAreChosenAsTheyAre) {
    const QString longId = QString(10'000, QLatin1Char('x'));
    // Holds a very long id twice, two empty ids, one with direction marks, one with a control
    // character and one with an emoji. The escape in "bad\x01id" ends at the i, which is no hex
    // digit; a letter from a to f there would become part of it.
    const QStringList hostile = {longId,      QString(),          QString(), "\u202Eevil\u202C",
                                 "bad\x01id", "\U0001F600 smile", longId};
    std::vector<QString> chosen;
    ModelCatalog catalog(hostile, {}, [&](const QString& id) { chosen.push_back(id); });
    catalog.resize(400, catalog.height());
    catalog.show();
    // One header and a row per id, each of the row height, whatever its text.
    ASSERT_EQ(catalog.state()->rowCount(), 1 + int(hostile.size()));
    for (int row = 1; row < catalog.state()->rowCount(); ++row) {
        EXPECT_EQ(catalog.rowRect(row).height(), catalog.rowRect(1).height()) << row;
        EXPECT_LE(catalog.rowRect(row).width(), 400) << row;
    }
    // Grabbing paints the widget, so the odd texts pass through the drawing code too.
    EXPECT_FALSE(catalog.grab().isNull());
    clickRow(&catalog, 1);
    clickRow(&catalog, 4);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], longId);
    // Row 0 is the header, so row 4 is the fourth id, hostile[3]. It is reported with its
    // direction marks intact, however the row shows it.
    EXPECT_EQ(chosen[1], hostile[3]);
}

TEST(ModelCatalogView, TheKeyboardOpensGroupsAndChoosesIds) {
    std::vector<QString> chosen;
    ModelCatalog catalog(ids("gpt", 10) + ids("qwen", 10), {},
                         [&](const QString& id) { chosen.push_back(id); });
    catalog.resize(400, catalog.height());
    catalog.show();
    catalog.setFocus();
    // The header, then the first group: Return opens it; Return on its first id chooses it.
    catalog.setCurrentIndex(catalog.state()->index(1));
    QTest::keyClick(&catalog, Qt::Key_Return);
    ASSERT_TRUE(catalog.state()->index(1).data(ModelCatalogState::expandedRole).toBool());
    catalog.setCurrentIndex(catalog.state()->index(2));
    QTest::keyClick(&catalog, Qt::Key_Return);
    // Comparing the whole list also proves that Return on the group itself chose nothing.
    EXPECT_EQ(chosen, std::vector<QString>{"gpt-0"});
}

class ModelPickerPage : public ::testing::Test {
protected:
    ModelPicker* open(bool withRefresh = true) {
        return stack.open<ModelPicker>([this, withRefresh] {
            ModelListRefresh refresh;
            // Without this step the refresh function stays empty, which is how the page is told
            // that it cannot refresh.
            if (withRefresh) {
                refresh = [this] {
                    ++refreshes;
                    return answers.next();
                };
            }
            // The 150 ids of the second family exceed the 100 that an open group shows, which the
            // note row in a later test relies on.
            return new ModelPicker(ids("gpt", 12) + ids("qwen", 150), refresh, fetchedAt, clock);
        });
    }

    const EnglishTexts english;
    ManualClock clock{1'800'000'000'000};
    // Earlier than the clock's time, so a successful refresh visibly changes the time line and a
    // failed one can be seen to leave it alone.
    const QDateTime fetchedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    HeldAnswers<QStringList> answers;
    int refreshes = 0;
    Stack<QString> stack;
};

TEST_F(ModelPickerPage, AFailedRefreshKeepsTheListAndItsTimeAndSaysWhy) {
    ModelPicker* page = open();
    const QString time = F("i18n.model_cache_updated", {modelListTime(fetchedAt)});
    EXPECT_EQ(page->timeLine()->shownText(), time);
    EXPECT_FALSE(page->errorLine()->isVisible());

    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    QTest::mouseClick(page->refreshButton(), Qt::LeftButton); // ignored while loading
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(page->refreshButton()->isEnabled());
    // isVisibleTo asks whether the button would show if the page did, so the answer does not
    // depend on the page itself being on screen.
    EXPECT_FALSE(page->refreshButton()->isVisibleTo(page));
    EXPECT_TRUE(page->refreshSpinner()->isVisibleTo(page));
    answers.fail(ApiException(QStringLiteral("i18n.no_such_key_here")));
    EXPECT_TRUE(page->refreshButton()->isEnabled());
    EXPECT_TRUE(page->refreshButton()->isVisibleTo(page));
    EXPECT_FALSE(page->refreshSpinner()->isVisibleTo(page));
    EXPECT_EQ(page->timeLine()->shownText(), time);
    // The exception's key has no translation, so the key itself appears after the general message.
    EXPECT_EQ(page->errorLine()->shownText(),
              T("i18n.refresh_failed_the_current_list") + " i18n.no_such_key_here");
    EXPECT_GE(rowOf(page->catalog(), Kind::group, "qwen"), 0);

    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    // A refresh that succeeds but brings no ids is reported as failed too, with its own reason.
    answers.answer({});
    EXPECT_EQ(page->errorLine()->shownText(), T("i18n.refresh_failed_the_current_list") + " " +
                                                  T("i18n.the_service_returned_no_usable"));
}

TEST_F(ModelPickerPage, TheQueryAndTheOpenGroupsSurviveARefresh) {
    ModelPicker* page = open();
    ModelCatalog* catalog = page->catalog();
    const int group = rowOf(catalog, Kind::group, "qwen");
    clickRow(catalog, group);
    EXPECT_EQ(catalog->state()->expanded(), QSet<QString>{"qwen"});
    // The first 100 ids take the rows from group + 1 to group + 100, so the note follows at group
    // + 101.
    EXPECT_EQ(rowOf(catalog, Kind::groupNote, "i18n.group_showing_first_100"), group + 101);

    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    answers.answer(ids("qwen", 30) + ids("glm", 5));
    EXPECT_FALSE(page->errorLine()->isVisible());
    EXPECT_EQ(page->timeLine()->shownText(),
              F("i18n.model_cache_updated",
                {modelListTime(QDateTime::fromMSecsSinceEpoch(clock.nowMs()))}));
    EXPECT_EQ(catalog->state()->expanded(), QSet<QString>{"qwen"});
    // Group "qwen" stays open by its name although its ids were replaced. With 30 ids it is under
    // the limit, so the last one, "qwen-29", has a row.
    EXPECT_GE(rowOf(catalog, Kind::groupedModel, "qwen-29"), 0);

    QTest::keyClicks(page->searchField(), QStringLiteral("glm-"));
    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    answers.answer(ids("glm", 7));
    EXPECT_EQ(catalog->state()->query(), "glm-");
    // The former list ended at "glm-4", so a row for "glm-6" shows that the kept query was applied
    // to the new ids.
    EXPECT_GE(rowOf(catalog, Kind::model, "glm-6"), 0);

    clickRow(catalog, rowOf(catalog, Kind::model, "glm-6"));
    ASSERT_EQ(stack.results.size(), 1u);
    EXPECT_EQ(stack.results[0], QString("glm-6"));
}

TEST_F(ModelPickerPage, WithoutARefreshThereIsNoButtonAndBackGivesNothing) {
    ModelPicker* page = open(false);
    // The button is not merely hidden: it does not exist, so callers must expect a null pointer
    // here.
    EXPECT_EQ(page->refreshButton(), nullptr);
    const QList<IosNavButton*> buttons = page->findChildren<IosNavButton*>();
    ASSERT_EQ(buttons.size(), 1); // back
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    ASSERT_EQ(stack.results.size(), 1u);
    // Going back still adds an entry, but an empty one, which sets it apart from both a chosen id
    // and a page still open.
    EXPECT_EQ(stack.results[0], std::nullopt);
}

} // namespace
