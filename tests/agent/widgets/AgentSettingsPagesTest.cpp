// The agent's settings page and its task history offscreen: what each shows, what a tap asks
// for, a failed switch save on the real file, the check's row live, a request handed down from
// a task page through both pages, and their frames in light and dark for a look by eye.
#include "agent/AgentCapabilityRowState.h"
#include "agent/AgentScreenState.h"
#include "agent/AgentSettingsScreenState.h"
#include "agent/AgentTaskActionsState.h"
#include "agent/AgentTaskScreenState.h"
#include "agent/widgets/AgentCapabilityRow.h"
#include "agent/widgets/AgentHistoryRow.h"
#include "agent/widgets/AgentScreen.h"
#include "agent/widgets/AgentSettingsScreen.h"
#include "agent/widgets/AgentTaskScreen.h"
#include "api/ApiException.h"
#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "ui/AppTheme.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"
#include "ui/KitText.h"
#include "ui/WidgetPageHost.h"

#include "support/AgentRunnerRig.h"
#include "support/EnglishTexts.h"
#include "support/FakeAppLifecycle.h"
#include "support/FakeClipboard.h"
#include "support/FakeFileManager.h"
#include "support/FakeLinkOpener.h"
#include "support/FakePageHost.h"
#include "support/Pending.h"
#include "support/RefusedSetting.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"
#include "support/widgets/Clicks.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QApplication>
#include <QListView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <any>
#include <memory>

namespace {

using testsupport::click;
using testsupport::Pending;
using testsupport::u;

// Shows the settings page and the task history over real preferences and a real store, with
// scripted turns in place of a model, and checks both what the widgets show and what reaches the
// settings table. In the plain tests a fake page host records the requests a tap makes; the route
// fixture swaps it for real page hosts on a page stack, so results travel back through several
// pages. Each page placed replaces the window and destroys the page before it, so the page
// pointers hold for the latest window alone. Loads finish on the event loop, so tests wait for
// them before reading rows.
class AgentSettingsPagesTest : public testing::Test, public AgentRunnerRig {
protected:
    // The pages go first, while the stores and services they refer to are still alive. Then the
    // active runner, which is shared by the whole process, is cleared so that the next test does
    // not find this one's.
    ~AgentSettingsPagesTest() override {
        window.reset();
        AgentRunner::setActive(nullptr);
    }

    // Each call of the returned factory makes a new fake and points host at it, so host belongs to
    // the page that asked last. The page owns the fake; host is borrowed.
    std::function<std::unique_ptr<PageHost>(QWidget*)> fakeHosts() {
        return [this](QWidget*) -> std::unique_ptr<PageHost> {
            auto made = std::make_unique<FakePageHost>();
            host = made.get();
            return made;
        };
    }
    // The check gets the same turn clients as the runs, so the script and counters in turns cover
    // both, and a test can tell whether a check started by counting clients.
    AgentCapabilityParts capabilityParts() {
        return {store(), storefront.policy, services().turnClients, clock};
    }
    // Gives the page a window of its own with no margins. Assigning the new window destroys the
    // old one with the page in it, so pointers to an earlier page must not be used afterwards.
    template <typename Page> Page* place(Page* page) {
        window = std::make_unique<QWidget>();
        window->resize(480, 860);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(page);
        window->show();
        QApplication::processEvents();
        return page;
    }
    AgentSettingsScreen* showSettings() {
        settings = place(new AgentSettingsScreen({fakeHosts(), preferences, capabilityParts()}));
        // Waits for the check's row to finish loading, so tests can read its target and tap it
        // straight away. EXPECT is used because ASSERT would need a method that returns void.
        EXPECT_TRUE(spinUntil([&] { return !settings->capabilityRow()->state().loading(); }));
        return settings;
    }
    // Does not wait for the load; a test calls waitLoaded before it looks at rows, the empty line
    // or the error.
    AgentScreen* showHistory() {
        history = place(new AgentScreen({fakeHosts(), agents}));
        return history;
    }
    void waitLoaded() {
        // An error ends the wait as well as a success, so the failing load can use the same
        // helper. A timeout here leaves this helper but not the calling test.
        ASSERT_TRUE(
            spinUntil([&] { return history->state().loaded() || history->state().error(); }));
    }
    std::shared_ptr<AgentTask> storedTask(const QString& goal) {
        auto task = runnableTask();
        task->goal = goal;
        await(agents.save(task));
        // Moves the clock on a second after the save, so tasks stored one after another get
        // different times and their order in the history is fixed.
        clock.advance(1000);
        return task;
    }
    QRect rowRect(int row) const {
        // The rectangle is in the list's viewport coordinates, the same ones clickList sends its
        // clicks in.
        return history->list()->visualRect(history->state().tasks().index(row));
    }
    void clickList(const QPoint& at) {
        // Sent to the viewport because that is the child widget of an item view that receives the
        // mouse, not the view itself.
        QTest::mouseClick(history->list()->viewport(), Qt::LeftButton, {}, at);
    }

    std::unique_ptr<QWidget> window;
    AgentSettingsScreen* settings = nullptr;
    AgentScreen* history = nullptr;
    FakePageHost* host = nullptr;
};

TEST_F(AgentSettingsPagesTest, TheSettingsPageShowsTheSwitchTheWindowAndTheRows) {
    const struct {
        int window;
        const char* label;
    } cases[] = {{32768, "32K Token"}, {1048576, "1M Token"}};
    // The label counts in steps of 1024: 32768 / 1024 = 32 gives 32K, and 1048576 = 1024 * 1024
    // gives 1M. The preference is set before the page is built, so each pass tests the value a new
    // page starts with.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        await(preferences.setAgentContextWindowTokens(c.window));
        AgentSettingsScreen* page = showSettings();
        EXPECT_EQ(page->findChild<IosAppBar*>()->titleText()->key(), u("i18n.agent_title"));
        ASSERT_NE(page->enableSwitch(), nullptr);
        EXPECT_EQ(page->enableSwitch()->objectName(), u("agent-enable"));
        EXPECT_TRUE(page->enableSwitch()->isOn());
        QStringList shown;
        for (const ElidedText* text : page->contextRow()->findChildren<ElidedText*>()) {
            shown.append(text->key());
        }
        EXPECT_TRUE(shown.contains(u(c.label))) << shown.join(u(", ")).toStdString();
        EXPECT_EQ(page->contextRow()->objectName(), u("agent-context-settings"));
        click(page->contextRow());
        const auto* opened = host->lastOpened<ChatContextRequest>();
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(opened->forAgent);
        EXPECT_EQ(page->errorText(), nullptr);
        QStringList footers;
        for (const IosSection* section : page->findChildren<IosSection*>()) {
            // Hidden sections and those without a footer are passed over. The comparison below is
            // on the whole list, so an extra footer or a changed order fails too.
            if (section->isVisibleTo(page) && section->footerText() != nullptr) {
                footers.append(section->footerText()->key());
            }
        }
        EXPECT_EQ(footers, (QStringList{u("i18n.agent_settings_detail"), u("i18n.agent_limits"),
                                        u("i18n.agent_probe_detail")}));
    }
}

TEST_F(AgentSettingsPagesTest, TheSwitchFollowsThePreferenceAndAFailedSaveKeepsTheStoredValue) {
    AgentSettingsScreen* page = showSettings();
    click(page->enableSwitch());
    // Both conditions are needed: the preference may already have changed while the page is still
    // busy with the save.
    ASSERT_TRUE(spinUntil([&] { return !preferences.agentEnabled() && !page->state().busy(); }));
    EXPECT_FALSE(page->enableSwitch()->isOn());
    EXPECT_EQ(storedRow(settingsKeys::agentEnabled), u("0"));

    // A change made elsewhere shows at once.
    await(preferences.setAgentEnabled(true));
    EXPECT_TRUE(page->enableSwitch()->isOn());

    // While this object is in scope, saving this one setting fails, so the next tap goes through
    // the real path up to the refused write.
    const RefusedSetting refused(temp, settingsKeys::agentEnabled);
    click(page->enableSwitch());
    ASSERT_TRUE(spinUntil([&] { return page->errorText() != nullptr && !page->state().busy(); }));
    EXPECT_EQ(page->errorText()->key(), u("i18n.agent_save_failed"));
    // The switch shows the preference and not the tap, so after the refused save it is on again
    // and can be tapped for another try. The row still holds the 1 written just above.
    EXPECT_TRUE(page->enableSwitch()->isOn());
    EXPECT_TRUE(page->enableSwitch()->isEnabled());
    EXPECT_TRUE(preferences.agentEnabled());
    EXPECT_EQ(storedRow(settingsKeys::agentEnabled), u("1"));
}

TEST_F(AgentSettingsPagesTest, DuringARunTheSwitchPausesItAndTheCheckDoesNotStart) {
    AgentSettingsScreen* page = showSettings();
    // The turn gets no answer, which keeps the run in the middle of its work while the page is
    // used.
    turns->addHold();
    auto task = runnableTask();
    auto outcome = std::make_shared<AgentRunOutcome>();
    auto runner = AgentRunner::create(services());
    auto running = runToOutcome(runner, task, outcome);
    ASSERT_TRUE(spinUntil([&] { return turns->holding(); }));

    // A check is refused while a run is active: the row does not enter its testing state and no
    // second client is made.
    click(page->capabilityRow()->row());
    EXPECT_FALSE(page->capabilityRow()->state().testing());
    EXPECT_EQ(turns->clients, 1) << "the run's own client only";

    click(page->enableSwitch());
    // Switching the agent off ends the run although its turn was never answered. The task is left
    // paused and the outcome carries no error, so this counts as a stop and not as a failure.
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(task->status, AgentTask::paused);
    EXPECT_FALSE(outcome->error);
    ASSERT_TRUE(spinUntil([&] { return !page->state().busy(); }));
    EXPECT_FALSE(page->enableSwitch()->isOn());
    EXPECT_EQ(storedRow(settingsKeys::agentEnabled), u("0"));
}

TEST_F(AgentSettingsPagesTest, TheHistoryRowOpensTheHistoryAndPassesARequestOn) {
    AgentSettingsScreen* page = showSettings();
    // No answer is queued, so the history comes back without a request and the settings page stays
    // open.
    click(page->historyRow());
    EXPECT_EQ(host->openedCount<AgentHistoryPageRequest>(), 1);
    EXPECT_TRUE(host->closedWith.empty());

    const auto task = storedTask(u("trip"));
    // Now the fake returns a chat request as the history's result. The settings page does not act
    // on it but closes with the same request, which hands it to whoever opened the settings.
    host->pageAnswers.push_back(std::any(AgentChatRequest{*task}));
    click(page->historyRow());
    ASSERT_EQ(host->closedWith.size(), 1U);
    EXPECT_EQ(std::any_cast<AgentChatRequest>(host->closedWith.front()).task.id, task->id);
}

TEST_F(AgentSettingsPagesTest, TheCheckRowShowsItsTargetSpinnerAndOutcome) {
    AgentSettingsScreen* page = showSettings();
    AgentCapabilityRow* row = page->capabilityRow();
    EXPECT_EQ(row->row()->objectName(), u("agent-capability-check"));
    EXPECT_EQ(row->row()->subtitleText()->key(), u("Service · model-x"));
    EXPECT_EQ(row->resultText(), nullptr);

    // Keeps the check's turn open, so the spinner can be seen and a second tap tried before the
    // answer comes.
    turns->addHold();
    click(row->row());
    ASSERT_TRUE(spinUntil([&] { return turns->holding(); }));
    EXPECT_NE(row->row()->findChild<IosActivityIndicator*>(), nullptr);
    click(row->row()); // taken by nobody while the check runs
    EXPECT_EQ(turns->clients, 1);
    // The model answers in plain text and calls no tool, which neither proves nor rules out tool
    // use, so the row reports an inconclusive result.
    turns->release({ScriptedTurnClient::turn(u("no tools"), {}), nullptr});
    ASSERT_TRUE(spinUntil([&] { return row->resultText() != nullptr; }));
    EXPECT_EQ(row->row()->findChild<IosActivityIndicator*>(), nullptr);
    EXPECT_EQ(static_cast<WrappedText*>(row->resultText())->key(),
              u("i18n.agent_probe_inconclusive"));
}

TEST_F(AgentSettingsPagesTest, LeavingTheSettingsPageCancelsTheCheck) {
    AgentSettingsScreen* page = showSettings();
    turns->addHold();
    click(page->capabilityRow()->row());
    ASSERT_TRUE(spinUntil([&] { return turns->holding(); }));
    // Destroys the page while its turn is still waiting. The turn must be cancelled by the
    // destruction itself, since no events run before the next check.
    window.reset();
    EXPECT_FALSE(turns->holding());
    EXPECT_GE(turns->cancels, 1);
    // Lets anything the cancelled check left in the queue run now that the page is gone; a late
    // callback that still used the page would show up here.
    QApplication::processEvents();
}

TEST_F(AgentSettingsPagesTest, TheHistoryShowsASpinnerThenItsRowsOrItsEmptyLine) {
    // The store answers on its own thread, so nothing is loaded before events run.
    auto* page = new AgentScreen({fakeHosts(), agents});
    // The page is not in a window yet, so isVisible would be false for every child; isVisibleTo
    // tells what would show if the page did.
    EXPECT_TRUE(page->spinner()->isVisibleTo(page)) << "until the first load";
    EXPECT_FALSE(page->list()->isVisibleTo(page));
    history = place(page);
    waitLoaded();
    EXPECT_FALSE(page->spinner()->isVisibleTo(page));
    EXPECT_TRUE(page->emptyText()->isVisibleTo(page));
    EXPECT_EQ(page->emptyText()->key(), u("i18n.agent_empty"));
    EXPECT_FALSE(page->list()->isVisibleTo(page));
    EXPECT_FALSE(page->errorText()->isVisibleTo(page));

    storedTask(u("older"));
    // A row with the task key's prefix but unreadable JSON lies between two good ones. The load
    // leaves it out and still lists the others, hence two rows below and no error.
    await(store().saveSetting(u("agent_task:broken"), u("{not json")));
    storedTask(QString(10000, QLatin1Char('g')));
    showHistory();
    waitLoaded();
    EXPECT_FALSE(history->emptyText()->isVisibleTo(history));
    ASSERT_EQ(history->list()->model()->rowCount(), 2);
    // The task saved first is in row 1, as the history lists the newest first.
    EXPECT_EQ(history->list()->model()->index(1, 0).data(AgentHistoryModel::goalRole), u("older"));
    EXPECT_EQ(history->list()->model()->index(1, 0).data(AgentHistoryModel::subtitleRole),
              T(u("i18n.agent_paused")) + u(" · model-x"));
    // The long goal is one row of the list's own height.
    EXPECT_EQ(rowRect(0).height(), IosStyle::agentHistory::rowHeight);
}

TEST_F(AgentSettingsPagesTest, ARowOpensItsTaskAndItsBinAsksToDeleteIt) {
    const auto task = storedTask(u("open me"));
    showHistory();
    waitLoaded();
    // A quarter of the width left of the centre, so on a row 400 wide the click lands at x = 100,
    // on the row's text and well away from the bin.
    clickList(rowRect(0).center() - QPoint(rowRect(0).width() / 4, 0));
    const auto* opened = host->lastOpened<AgentTaskPageRequest>();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->task->id, task->id);
    EXPECT_TRUE(host->alerts.empty());

    // Queued before the click, as the page asks at once. Answer 1 is the one that confirms; the
    // row then leaves both the list and the settings table.
    host->alertAnswers.push_back(1);
    clickList(AgentHistoryRow::deleteRect(rowRect(0)).center());
    ASSERT_EQ(host->alerts.size(), 1U);
    ASSERT_TRUE(spinUntil([&] { return history->state().tasks().rowCount() == 0; }));
    EXPECT_TRUE(history->emptyText()->isVisibleTo(history));
    EXPECT_EQ(storedRow(task->storageKey()), QString());
}

TEST_F(AgentSettingsPagesTest, AFailedLoadShowsTheErrorLine) {
    auto hide = [](SqliteConnection& c) { c.exec("ALTER TABLE settings RENAME TO hidden"); };
    // With the table renamed, the load's query fails in SQLite itself, so a real database error
    // travels up to the page. The name is put back at the end.
    temp.query(hide);
    AgentScreen* page = showHistory();
    waitLoaded();
    EXPECT_FALSE(page->spinner()->isVisibleTo(page));
    EXPECT_TRUE(page->errorText()->isVisibleTo(page));
    EXPECT_EQ(page->errorText()->key(), u("i18n.agent_failed"));
    auto show = [](SqliteConnection& c) { c.exec("ALTER TABLE hidden RENAME TO settings"); };
    temp.query(show);
}

// The three pages behind their requests, as the application routes them.
class AgentSettingsRouteTest : public AgentSettingsPagesTest {
protected:
    AgentSettingsRouteTest() {
        // Each page gets a host for itself, but all share one page table, which is how a page
        // opened from another can open the next one.
        const auto widgetHosts = [this](QWidget* page) -> std::unique_ptr<PageHost> {
            return std::make_unique<WidgetPageHost>(page, pages, links, clipboard, clock);
        };
        // The table keeps these functions and calls them when a page is opened, after the
        // constructor has ended. They therefore hold a copy of the local host factory and reach
        // the rest through the fixture.
        pages.add<AgentSettingsRequest>([this, widgetHosts](const AgentSettingsRequest&) {
            return agentSettingsRoute({widgetHosts, preferences, capabilityParts()});
        });
        pages.add<AgentHistoryPageRequest>([this, widgetHosts](const AgentHistoryPageRequest&) {
            return agentHistoryRoute({widgetHosts, agents});
        });
        pages.add<AgentTaskPageRequest>([this, widgetHosts](const AgentTaskPageRequest& request) {
            return agentTaskScreenRoute(
                request, {widgetHosts, [this] { return AgentRunner::create(services()); }, agents,
                          lifecycle, preferences, files, nullptr});
        });
        stack.resize(600, 800);
        stack.show();
    }
    // Gives null when the page on top is of another type, so a null check on the result also tests
    // which page is showing.
    template <typename Page> Page* top() const { return qobject_cast<Page*>(stack.topPage()); }

    // The order of these members matters: the table and fakes are declared before the stack and so
    // outlive the pages on it, and root comes before the stack and the host that are built from
    // it.
    PageTable pages;
    FakeLinkOpener links;
    FakeClipboard clipboard;
    FakeAppLifecycle lifecycle;
    FakeFileManager files;
    QWidget* root = new QWidget;
    PageStack stack{root};
    WidgetPageHost pageHost{root, pages, links, clipboard, clock};
};

TEST_F(AgentSettingsRouteTest, ARequestFromATaskPageClosesTheTaskTheHistoryAndTheSettings) {
    const auto task = storedTask(u("hand me down"));
    task->status = AgentTask::failed;
    await(agents.save(task));
    // Opens the settings without waiting for them to close. The pending result stands for the
    // caller that finally receives the request from the task page.
    Pending<std::optional<AgentChatRequest>> opener(pageHost.open(AgentSettingsRequest{}));
    ASSERT_NE(top<AgentSettingsScreen>(), nullptr);
    ASSERT_TRUE(
        spinUntil([&] { return !top<AgentSettingsScreen>()->capabilityRow()->state().loading(); }));
    click(top<AgentSettingsScreen>()->historyRow());
    ASSERT_NE(top<AgentScreen>(), nullptr);
    AgentScreen* list = top<AgentScreen>();
    ASSERT_TRUE(spinUntil([&] { return list->state().loaded(); }));
    const QRect first = list->list()->visualRect(list->state().tasks().index(0));
    // A point 40 across and 20 down from the row's corner lies on its text, not on the bin, so the
    // click opens the task.
    QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {},
                      first.topLeft() + QPoint(40, 20));
    ASSERT_NE(top<AgentTaskScreen>(), nullptr);
    // Settings, history and task lie on top of each other; the root page is not counted, which is
    // why the depth is 0 once all three have closed.
    EXPECT_EQ(stack.depth(), 3);

    // Calls the task page's chat callback directly instead of pressing a button. From there the
    // request closes the task page, then the history, then the settings, each passing it on as its
    // result.
    top<AgentTaskScreen>()->state().actions().inputs().onChat(AgentChatRequest{*task, true});
    ASSERT_TRUE(spinUntil([&] { return opener.done(); }));
    ASSERT_TRUE(opener.value() && opener.value()->has_value());
    EXPECT_EQ(opener.value()->value().task.id, task->id);
    EXPECT_EQ(stack.depth(), 0);
}

TEST_F(AgentSettingsRouteTest, TheBackButtonsCloseWithNothing) {
    Pending<std::optional<AgentChatRequest>> opener(pageHost.open(AgentSettingsRequest{}));
    ASSERT_NE(top<AgentSettingsScreen>(), nullptr);
    ASSERT_TRUE(
        spinUntil([&] { return !top<AgentSettingsScreen>()->capabilityRow()->state().loading(); }));
    click(top<AgentSettingsScreen>()->historyRow());
    ASSERT_NE(top<AgentScreen>(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return top<AgentScreen>()->state().loaded(); }));
    click(top<AgentScreen>()->findChild<IosAppBar*>()->findChild<IosNavButton*>());
    ASSERT_TRUE(spinUntil([&] { return stack.depth() == 1; }));
    EXPECT_FALSE(opener.done()) << "a plain return leaves the settings open";
    click(top<AgentSettingsScreen>()->findChild<IosAppBar*>()->findChild<IosNavButton*>());
    ASSERT_TRUE(spinUntil([&] { return opener.done(); }));
    // There are two layers here: the outer optional says that the open call returned a value, the
    // inner one is the page's result, which is empty after a plain return.
    ASSERT_TRUE(opener.value().has_value());
    EXPECT_FALSE(opener.value()->has_value());
}

// ---- frames for a look by eye ---------------------------------------------------------------

class AgentSettingsPagesGallery : public AgentSettingsPagesTest {
protected:
    const EnglishTexts english;
    const PaletteGuard palette{IosColors::current()};
    const GalleryFrames frames{};

    // Runs waiting events before the grab, so the picture shows the latest state. The two parts
    // make the name: settings-on under a look called dark would give agent-settings-on-dark.
    void shoot(const QString& name, const char* look) {
        frames.hold();
        QApplication::processEvents();
        frames.save(window->grab().toImage(), u("agent-%1-%2").arg(name, u(look)));
    }
    // The script goes in before the tap, because the check asks for its turn as soon as it starts.
    // The wait ends when the row has a result to show, so a frame can be taken right after.
    void checkWith(const std::function<void()> script) {
        script();
        click(settings->capabilityRow()->row());
        ASSERT_TRUE(spinUntil([&] { return settings->capabilityRow()->resultText() != nullptr; }));
    }
};

TEST_F(AgentSettingsPagesGallery, SettingsAndHistoryInBothLooks) {
    for (const GalleryLook& look : galleryLooks) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        await(preferences.setAgentEnabled(false));
        showSettings();
        shoot(u("settings-off"), look.name);
        await(preferences.setAgentEnabled(true));
        shoot(u("settings-on"), look.name);
        checkWith([&] {
            // A check passes on two turns: the model first calls the agent_probe tool with the
            // expected value, then answers in text once it has the tool's result.
            turns->addCalls({ScriptedTurnClient::call("c1", "agent_probe", R"({"value":"ok"})")});
            turns->addText(u("OK"));
        });
        shoot(u("check-passed"), look.name);
        checkWith([&] { turns->addText(u("I would rather not.")); });
        shoot(u("check-inconclusive"), look.name);
        checkWith([&] {
            // The turn fails with an error as the service would report it for a bad key, status
            // 401, so the frame shows how a failed check words its reason.
            turns->addFailure(std::make_exception_ptr(
                ApiException(u("Incorrect API key provided."), ApiErrorKind::other, 401)));
        });
        shoot(u("check-failed"), look.name);

        // Grabbed before the store's answer can arrive, which needs the event loop.
        auto* loading = new AgentScreen({fakeHosts(), agents});
        // The page has no window yet, so it gets the size that place would give its window. The
        // same page is then placed and goes on to load there.
        loading->resize(480, 860);
        frames.save(loading->grab().toImage(), u("agent-history-loading-%1").arg(u(look.name)));
        history = place(loading);
        waitLoaded();
        shoot(u("history-empty"), look.name);
    }
    for (int i = 0; i < 20; ++i) {
        const auto task = storedTask(u("Compare the train and flight options for trip %1").arg(i));
        // Every third task, from 0 to 18, is saved again as completed, so 7 of the 20 rows show
        // that status and 13 keep the one they were stored with.
        if (i % 3 == 0) {
            task->status = AgentTask::completed;
            await(agents.save(task));
        }
    }
    for (const GalleryLook& look : galleryLooks) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        showHistory();
        waitLoaded();
        shoot(u("history-20"), look.name);
    }
    auto hide = [](SqliteConnection& c) { c.exec("ALTER TABLE settings RENAME TO hidden"); };
    // Renamed once before the loop, so the load fails under both looks, and renamed back after the
    // last frame.
    temp.query(hide);
    for (const GalleryLook& look : galleryLooks) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        showHistory();
        waitLoaded();
        shoot(u("history-error"), look.name);
    }
    auto show = [](SqliteConnection& c) { c.exec("ALTER TABLE hidden RENAME TO settings"); };
    temp.query(show);
}

} // namespace
