/*
 * Drives the chat list panel's state through loading, searching and chat actions, with a real
 * temporary database behind a store wrapper that counts, holds or fails calls. Most panel tests
 * build their state with panel(), which returns once the first load is through. After that, timers
 * move only with the manual clock, while database answers need waitFor() to spin the event loop.
 * The wrapper's counters, the fake host's alerts and the change callback show what the panel did.
 * The TopicRows tests call the list functions directly on literal data.
 */
#include "chat/TopicScreenState.h"

#include "chat/TopicListStore.h"
#include "core/ChatStore.h"
#include "core/Errors.h"

#include "support/EnglishTexts.h"
#include "support/FakePageHost.h"
#include "support/HeldAnswers.h"
#include "support/ManualClock.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The real store, with the history search held or counted and the writes made to fail on
// request.
class ScriptedTopicStore final : public TopicListStore {
public:
    explicit ScriptedTopicStore(ChatStore& store)
        : real_(store) {}

    QCoro::Task<std::vector<ChatTopic>> topics() override {
        // Counts the read when it is asked for, not when it answers, so a test can see a load
        // begin even if the panel is gone before the answer.
        ++topicReads;
        return failReads ? failingRead<std::vector<ChatTopic>>() : real_.topics();
    }
    QCoro::Task<std::vector<ChatProject>> projects() override {
        ++projectReads;
        return real_.projects();
    }
    QCoro::Task<std::vector<ProviderConfig>> providers() override { return real_.providers(); }
    QCoro::Task<QSet<qint64>> watchTopicIds() override { return real_.watchTopicIds(); }
    // The last read of a load: counted once it has answered.
    QCoro::Task<QSet<qint64>> searchedTopicIds() override {
        auto reading = real_.searchedTopicIds();
        QSet<qint64> ids = co_await std::move(reading);
        // Not reached when the read throws, so only an answered read raises the count that panel()
        // waits for.
        ++loads;
        co_return ids;
    }
    QCoro::Task<std::vector<HistoryMatch>> searchHistory(QString query,
                                                         std::optional<qint64> projectId,
                                                         bool ungroupedOnly,
                                                         DatabaseCancellation cancel) override {
        // Recorded before the hold is checked and before the query is moved on, so held searches
        // are listed too.
        queries.append(query);
        // This copy shares its state with the panel's own token: a cancel made by the panel shows
        // here afterwards.
        cancellations.push_back(cancel);
        if (holdSearch) {
            return held.next();
        }
        return real_.searchHistory(std::move(query), projectId, ungroupedOnly, std::move(cancel));
    }
    QCoro::Task<> pinTopic(qint64 topicId, bool pinned) override {
        return failWrites ? failing() : real_.pinTopic(topicId, pinned);
    }
    QCoro::Task<> moveTopic(qint64 topicId, std::optional<qint64> projectId) override {
        return failWrites ? failing() : real_.moveTopic(topicId, projectId);
    }
    QCoro::Task<> renameTopic(qint64 topicId, QString title) override {
        return failWrites ? failing() : real_.renameTopic(topicId, std::move(title));
    }
    QCoro::Task<> deleteTopic(qint64 topicId) override {
        // Counts attempts, including those that fail or are held, so a count of 0 proves the panel
        // never asked for a delete.
        ++deletes;
        if (failWrites) {
            return failing();
        }
        return holdDeletes ? heldDelete(topicId) : real_.deleteTopic(topicId);
    }

    QStringList queries;
    std::vector<DatabaseCancellation> cancellations;
    // Answers go to the waiting searches in the order they were asked, which lets a test deliver a
    // stale result before the current one.
    HeldAnswers<std::vector<HistoryMatch>> held;
    bool holdSearch = false;
    // While set, a delete waits for an answer here before it reaches the store.
    HeldAnswers<bool> heldDeletes;
    bool holdDeletes = false;
    bool failWrites = false;
    bool failReads = false;
    int topicReads = 0;
    int projectReads = 0;
    int loads = 0;
    int deletes = 0;
    int failures = 0;

private:
    // The store owns this wait, not the panel: once answered, the delete still reaches the
    // database when the panel has been destroyed meanwhile.
    QCoro::Task<> heldDelete(qint64 topicId) {
        auto waiting = heldDeletes.next();
        co_await std::move(waiting);
        auto deleting = real_.deleteTopic(topicId);
        co_await std::move(deleting);
    }
    template <typename T> QCoro::Task<T> failingRead() {
        ++failures;
        throw StateError(QStringLiteral("refused"));
        // Never runs, but a co_return makes this function a coroutine. The exception is then kept
        // in the task and thrown where the caller awaits it, as a real database error would be,
        // instead of at the call.
        co_return T{};
    }
    QCoro::Task<> failing() {
        ++failures;
        throw StateError(QStringLiteral("refused"));
        co_return;
    }

    ChatTopicListStore real_;
};

class TopicScreenStateTest : public ::testing::Test {
protected:
    // Builds and starts a panel, replacing any earlier one, and returns after its first load. The
    // reference is good only until state is reset or panel() is called again.
    TopicScreenState& panel(TopicScreenInputs inputs = {}) {
        TopicScreenOperations operations;
        operations.onChanged = [this] { ++changes; };
        operations.onChooseProjects =
            [this](bool pickOnly) -> QCoro::Task<std::optional<ProjectSelection>> {
            // Keeps the flag of each request, so tests can tell a choice of a target project
            // (true) from the opening of the filter list (false).
            pickOnlyAsked.push_back(pickOnly);
            co_return projectChoice;
        };
        state = std::make_unique<TopicScreenState>(
            scripted, clock, host, [this] { return agentTopic; }, operations, inputs);
        // The counter runs on across the panels of one test, so only a rise above this value means
        // that the new panel has loaded.
        const int before = scripted.loads;
        state->start();
        waitFor([&] { return scripted.loads > before; });
        return *state;
    }
    // Asks the database itself, so the answer doesn't depend on what the panel has loaded.
    int topicCount() {
        auto job = [](SqliteConnection& c) {
            return c.queryInt64("SELECT COUNT(*) FROM topics").value_or(0);
        };
        return int(temp.query(job));
    }
    // Spins until the condition holds, with the database thread's answers delivered.
    template <typename C> void waitFor(C condition) { ASSERT_TRUE(spinUntil(condition)); }

    qint64 addMessage(qint64 topicId, const QString& content) {
        auto job = [topicId, content](SqliteConnection& c) {
            c.execute("INSERT INTO messages (topic_id, role, content, created_at) "
                      "VALUES (?, 'user', ?, 1)",
                      topicId, content);
            return c.lastInsertRowId();
        };
        return temp.query(job);
    }
    qint64 addProject(const QString& name) {
        auto saving = temp.store->saveProject(name, {}, {});
        return await(std::move(saving));
    }
    // Reads the stored title past the panel; a missing chat gives an empty string.
    QString titleOf(qint64 topicId) {
        auto job = [topicId](SqliteConnection& c) {
            return c.queryText("SELECT title FROM topics WHERE id = ?", topicId)
                .value_or(QString());
        };
        return temp.query(job);
    }

    EnglishTexts texts;
    TempChatStore temp;
    // Wraps the store inside temp, so temp must be declared before it and outlive it.
    ScriptedTopicStore scripted{*temp.store};
    ManualClock clock;
    FakePageHost host;
    std::optional<qint64> agentTopic;
    std::optional<ProjectSelection> projectChoice;
    std::vector<bool> pickOnlyAsked;
    int changes = 0;
    // Declared last and so destroyed first, while the store, clock and host it refers to still
    // exist.
    std::unique_ptr<TopicScreenState> state;
};

TEST_F(TopicScreenStateTest, APanelClosedDuringItsLoadReadsNothingMore) {
    TopicScreenState& p = panel();
    const int topicsBefore = scripted.topicReads;
    const int projectsBefore = scripted.projectReads;
    TopicScreenInputs changed;
    changed.revision = 42; // another chat list: the panel loads again
    p.setInputs(changed);
    // The first read of the reload is asked for inside setInputs(), so the panel below is
    // destroyed with that read still unanswered.
    EXPECT_EQ(scripted.topicReads, topicsBefore + 1);
    state.reset();
    // The first read answers after the panel went: the load ends there.
    temp.addTopic(QStringLiteral("after"));
    QCoreApplication::processEvents();
    // The projects are read after the chats, so an unchanged count shows that the load went no
    // further.
    EXPECT_EQ(scripted.projectReads, projectsBefore);
}

// A list that could not be read is not an empty one: the panel says so until a load succeeds.
TEST_F(TopicScreenStateTest, AFailedLoadShowsTheFailureAndNeverNoChats) {
    temp.addTopic(QStringLiteral("alpha"));
    scripted.failReads = true;
    // Built by hand because panel() waits for a load that succeeds.
    state = std::make_unique<TopicScreenState>(
        scripted, clock, host, [] { return std::optional<qint64>(); }, TopicScreenOperations{},
        TopicScreenInputs{});
    state->start();
    waitFor([&] { return state->body() == TopicBody::loadFailed; });
    // One failure means one attempt: the panel doesn't retry by itself, and only the new revision
    // below makes it load again.
    EXPECT_EQ(scripted.failures, 1);

    scripted.failReads = false;
    TopicScreenInputs again;
    again.revision = 1;
    state->setInputs(again);
    waitFor([&] { return state->body() == TopicBody::chats; });
    EXPECT_EQ(state->rows()->rowCount(), 1);
}

TEST_F(TopicScreenStateTest, TheSameInputsAgainLeaveTheRowsAsTheyAre) {
    temp.addTopic(QStringLiteral("alpha"));
    TopicScreenInputs inputs;
    inputs.revision = 3;
    TopicScreenState& p = panel(inputs);
    waitFor([&] { return p.rows()->rowCount() == 1; });
    // The spy is attached after the first rows are in, so it counts only resets caused by the
    // inputs given below.
    QSignalSpy resets(p.rows(), &QAbstractItemModel::modelReset);
    const int reads = scripted.topicReads;
    p.setInputs(inputs);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(scripted.topicReads, reads);
    // Another chat shown is another highlight: the rows follow.
    inputs.currentTopicId = 1;
    p.setInputs(inputs);
    // The highlight is redrawn by one reset from the chats already loaded, without another read.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(scripted.topicReads, reads);
}

TEST_F(TopicScreenStateTest, TypingShowsTheSpinnerAtOnceAndQueriesOnceAfterThePause) {
    temp.addTopic(QStringLiteral("alpha"));
    TopicScreenState& p = panel();
    p.setQuery(QStringLiteral("a"));
    EXPECT_EQ(p.body(), TopicBody::spinner);
    clock.advance(100);
    p.setQuery(QStringLiteral("al"));
    clock.advance(100);
    p.setQuery(QStringLiteral("alp"));
    EXPECT_TRUE(p.fields().searching);
    // Each key restarts the 250 ms pause. The last one came at 200 ms, so the search is due at 200
    // + 250 = 450 ms; the pauses of the first two keys would have ended at 250 and 350 ms.
    clock.advance(249); // 449 ms
    EXPECT_TRUE(scripted.queries.isEmpty());
    clock.advance(1); // 450 ms
    EXPECT_EQ(scripted.queries, QStringList{QStringLiteral("alp")});
    waitFor([&] { return !p.fields().searching; });
    EXPECT_EQ(p.body(), TopicBody::matches);
    EXPECT_EQ(p.rows()->rowCount(), 1);
    EXPECT_EQ(scripted.queries.size(), 1);
}

TEST_F(TopicScreenStateTest, ClearingTheFieldShowsTheChatsAtOnce) {
    temp.addTopic(QStringLiteral("alpha"));
    TopicScreenState& p = panel();
    p.setQuery(QStringLiteral("zzz"));
    EXPECT_EQ(p.body(), TopicBody::spinner);
    // The clock stands still from here and nothing is awaited, so the rows can come only from the
    // chats loaded earlier.
    p.setQuery(QString());
    EXPECT_EQ(p.body(), TopicBody::chats);
    EXPECT_EQ(p.rows()->rowCount(), 1);
}

TEST_F(TopicScreenStateTest, AQueryOfWhiteSpaceOnlyCountsAsEmpty) {
    temp.addTopic(QStringLiteral("alpha"));
    TopicScreenState& p = panel();
    // The byte order mark is not white space to QString::trimmed(), so this query counts as empty
    // only under the wider trim set.
    p.setQuery(QStringLiteral(" \t\u3000\uFEFF"));
    EXPECT_FALSE(p.fields().searching);
    EXPECT_EQ(p.body(), TopicBody::chats);
    // Lets a whole pause go by, to show that no search was left waiting.
    clock.advance(250);
    EXPECT_TRUE(scripted.queries.isEmpty());
}

TEST_F(TopicScreenStateTest, ALongQueryReachesTheStoreTrimmed) {
    TopicScreenState& p = panel();
    const QString query(10'000, QLatin1Char('q'));
    // Two spaces in front and a no-break space behind are removed; the 10,000 characters between
    // them arrive uncut.
    p.setQuery(QStringLiteral("  ") + query + QStringLiteral("\u00A0"));
    clock.advance(250);
    ASSERT_EQ(scripted.queries.size(), 1);
    EXPECT_EQ(scripted.queries.front(), query);
}

TEST_F(TopicScreenStateTest, WildcardCharactersAreMatchedLiterally) {
    struct Case {
        QString query;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("%"), QStringLiteral("100%")},
        {QStringLiteral("_"), QStringLiteral("a_b")},
        {QStringLiteral("\\"), QStringLiteral("x\\y")},
    };
    for (const Case& c : cases) {
        temp.addTopic(c.expected);
    }
    // Used as SQL wildcards, "%" and "_" would each match all four titles, this one included, so a
    // single match proves the literal reading.
    temp.addTopic(QStringLiteral("plain"));
    TopicScreenState& p = panel();
    for (const Case& c : cases) {
        p.setQuery(c.query);
        clock.advance(250);
        waitFor([&] { return !p.fields().searching; });
        ASSERT_EQ(p.fields().matches.size(), 1u) << c.query.toStdString();
        EXPECT_EQ(p.fields().matches.front().topic.title, c.expected);
    }
}

TEST_F(TopicScreenStateTest, AResultThatArrivesAfterTheFilterOrRevisionChangedShowsNothing) {
    const qint64 project = addProject(QStringLiteral("P"));
    const qint64 topic = temp.addTopic(QStringLiteral("alpha"));
    // The two changes that make a running search stale. This local list hides the fixture's
    // counter of the same name.
    const std::vector<std::function<void(TopicScreenInputs&)>> changes = {
        [project](TopicScreenInputs& in) {
            in.selection = {project, false};
        },
        [](TopicScreenInputs& in) { ++in.revision; },
    };
    for (const auto& change : changes) {
        scripted.holdSearch = true;
        scripted.queries.clear();
        TopicScreenState& p = panel();
        p.setQuery(QStringLiteral("alpha"));
        clock.advance(250);
        ASSERT_EQ(scripted.held.waiting(), 1u);
        // Starts from the panel's present inputs, so that just one thing differs from what the
        // running search was started under.
        TopicScreenInputs inputs = p.inputs();
        change(inputs);
        p.setInputs(inputs);
        // The reload searches again; both answers come, the stale one first.
        waitFor([&] { return scripted.held.waiting() == 2u; });
        ChatTopic hit;
        hit.id = topic;
        hit.title = QStringLiteral("alpha");
        // Answers the older search with a real hit: empty matches afterwards mean that the result
        // was dropped, not that nothing was found. The panel also keeps searching, since its newer
        // search is still open.
        scripted.held.answer({HistoryMatch{hit, std::nullopt, QStringLiteral("alpha")}});
        EXPECT_TRUE(p.fields().matches.empty());
        EXPECT_TRUE(p.fields().searching);
        // This answer belongs to the current search, so it ends the searching state even though it
        // holds no matches.
        scripted.held.answer({});
        EXPECT_TRUE(p.fields().matches.empty());
        EXPECT_FALSE(p.fields().searching);
        state.reset();
    }
}

TEST_F(TopicScreenStateTest, AFailedSearchUnderTheCurrentGenerationShowsTheErrorLine) {
    scripted.holdSearch = true;
    TopicScreenState& p = panel();
    p.setQuery(QStringLiteral("x"));
    clock.advance(250);
    scripted.held.fail(StateError(QStringLiteral("disk")));
    EXPECT_FALSE(p.fields().searching);
    // The line shows a general message; the exception's own text, "disk", doesn't reach the user.
    EXPECT_EQ(p.fields().error, QStringLiteral("i18n.project_operation_failed"));
    // The next search starts with the line cleared.
    p.setQuery(QStringLiteral("y"));
    clock.advance(250);
    // The second search is still held, so the line was cleared by its start and not by its
    // success.
    EXPECT_FALSE(p.fields().error);
}

TEST_F(TopicScreenStateTest, AChangeOfTheFieldCancelsTheRunningSearchSilently) {
    scripted.holdSearch = true;
    TopicScreenState& p = panel();
    p.setQuery(QStringLiteral("x"));
    clock.advance(250);
    ASSERT_EQ(scripted.cancellations.size(), 1u);
    EXPECT_FALSE(scripted.cancellations.front().cancelled());
    p.setQuery(QStringLiteral("xy"));
    EXPECT_TRUE(scripted.cancellations.front().cancelled());
    // The cancelled search ends with this exception, which the panel must not report as a failure.
    // It also must not end the searching state, because "xy" is still waiting for its pause.
    scripted.held.fail(DatabaseCancelledException());
    EXPECT_FALSE(p.fields().error);
    EXPECT_TRUE(p.fields().searching);
}

TEST_F(TopicScreenStateTest, LeavingThePanelCancelsThePendingSearch) {
    TopicScreenState& p = panel();
    p.setQuery(QStringLiteral("x"));
    EXPECT_EQ(clock.pendingTimers(), 1u);
    state.reset();
    // The timer has to go with the panel, or it would fire into a destroyed object. The 500 ms
    // below are twice the pause.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(500);
    EXPECT_TRUE(scripted.queries.isEmpty());
}

TEST(TopicRows, TheFilterShowsItsChatsInTheStoreOrder) {
    // Chats 1 and 3 belong to project 7 and chat 2 to none; the project is the field before the
    // last.
    const std::vector<ChatTopic> topics = {
        {1, "a", {}, "m", 1, 7, 0},
        {2, "b", {}, "m", 1, {}, 0},
        {3, "c", {}, "m", 1, 7, 0},
    };
    const std::vector<ChatProject> projects = {{7, "Seven", {}, {}}};
    struct Case {
        ProjectSelection selection;
        std::vector<qint64> ids;
        QString name;
    };
    // Without a project, the flag chooses between all chats (false) and those in no project
    // (true). Project 9 is unknown, which gives no chats and an empty name rather than an error.
    const std::vector<Case> cases = {
        {{std::nullopt, false}, {1, 2, 3}, "i18n.all_chats"},
        {{std::nullopt, true}, {2}, "i18n.ungrouped_chats"},
        {{7, false}, {1, 3}, "Seven"},
        {{9, false}, {}, ""},
    };
    for (const Case& c : cases) {
        std::vector<qint64> ids;
        for (const ChatTopic& topic : visibleTopics(topics, c.selection)) {
            ids.push_back(topic.id);
        }
        EXPECT_EQ(ids, c.ids) << c.name.toStdString();
        EXPECT_EQ(filterName(c.selection, projects), c.name);
    }
}

TEST(TopicRows, TheSubtitleNamesPinProjectServiceAndModel) {
    EnglishTexts texts;
    const std::vector<ChatProject> projects = {{7, "Seven", {}, {}}};
    ProviderConfig service;
    service.id = 3;
    service.name = "Svc";
    const std::vector<ProviderConfig> providers = {service};
    struct Case {
        ChatTopic topic;
        QString subtitle;
    };
    const QString pinned = T("i18n.pinned_chat");
    const QString deleted = T("i18n.service_deleted");
    // The last field is the pin and counts only above zero: 5 is pinned, -4 is not. Service 4 is
    // not in the list, so it reads as deleted. Project 8 isn't either, but it leaves an empty name
    // with its separator still in place.
    const std::vector<Case> cases = {
        {{1, "t", 3, "m1", 1, {}, 5}, pinned + " · Svc · m1"},
        {{1, "t", 3, "m1", 1, 7, 0}, "Seven · Svc · m1"},
        {{1, "t", 4, "m1", 1, {}, 0}, deleted + " · m1"},
        {{1, "t", 3, "m1", 1, 8, 0}, " · Svc · m1"},
        {{1, "t", 3, "m1", 1, {}, -4}, "Svc · m1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(topicSubtitle(c.topic, projects, providers), c.subtitle);
    }
}

TEST(TopicRows, TheActionsFollowTheReplyAndThePin) {
    const ChatTopic plain{1, "t", {}, "m", 1, {}, 0};
    const ChatTopic pinned{1, "t", {}, "m", 1, {}, 9};
    const ChatTopic negative{1, "t", {}, "m", 1, {}, -1};
    const auto labels = [](const std::vector<TopicActionEntry>& entries) {
        QStringList keys;
        for (const auto& e : entries) {
            // The "!" folds the destructive flag into the key, so one list comparison checks
            // labels, order and flag together.
            keys.append(e.labelKey + (e.destructive ? "!" : ""));
        }
        return keys;
    };
    const QStringList all = {"i18n.pin_chat", "i18n.move_to_project", "i18n.rename",
                             "i18n.delete_chat!"};
    EXPECT_EQ(labels(topicActions(plain, std::nullopt)), all);
    EXPECT_EQ(labels(topicActions(plain, 2)), all);
    // Chat 1 is itself the replying one, so the move is not offered; a reply in chat 2 above took
    // nothing away.
    EXPECT_EQ(labels(topicActions(plain, 1)),
              (QStringList{"i18n.pin_chat", "i18n.rename", "i18n.delete_chat!"}));
    EXPECT_EQ(labels(topicActions(pinned, std::nullopt)).front(), "i18n.unpin_chat");
    EXPECT_EQ(labels(topicActions(negative, std::nullopt)).front(), "i18n.pin_chat");
}

TEST_F(TopicScreenStateTest, RenameStoresTheCleanedTrimmedTitle) {
    const qint64 topic = temp.addTopic(QStringLiteral("Old"));
    const QString astral = QString::fromUcs4(U"\U0001F600");
    struct Case {
        QString typed;
        QString stored;
    };
    // Blank input keeps the old title, and line feeds and tabs turn into spaces. In the last case
    // 59 letters and a surrogate pair make 61 UTF-16 units; the pair is dropped whole, so the
    // title never ends in half a character.
    const std::vector<Case> cases = {
        {QStringLiteral("   "), QStringLiteral("Old")},
        {QStringLiteral("  New  "), QStringLiteral("New")},
        {QStringLiteral("a\nb\tc"), QStringLiteral("a b c")},
        {QString(59, QLatin1Char('x')) + astral, QString(59, QLatin1Char('x'))},
    };
    TopicScreenState& p = panel();
    for (const Case& c : cases) {
        const int before = changes;
        p.rename(topic, c.typed);
        // A blank title stores nothing and reports no change, so waiting for one would time out.
        if (!c.typed.trimmed().isEmpty()) {
            waitFor([&] { return changes == before + 1; });
        }
        EXPECT_EQ(titleOf(topic), c.stored) << c.typed.toStdString();
    }
}

TEST_F(TopicScreenStateTest, TheReplyingChatAndTheAgentTasksChatAreNotDeleted) {
    const qint64 replying = temp.addTopic(QStringLiteral("r"));
    const qint64 agents = temp.addTopic(QStringLiteral("a"));
    // The two blocked chats come from different sources: the replying one from the inputs, the
    // agent's through the callback given to the panel.
    agentTopic = agents;
    TopicScreenInputs inputs;
    inputs.replyingTopicId = replying;
    TopicScreenState& p = panel(inputs);
    for (const qint64 topic : {replying, agents}) {
        // Emptied each round, so the wait for one alert can't be met by the alert of the chat
        // before.
        host.alerts.clear();
        p.perform(topic, TopicAction::remove);
        waitFor([&] { return host.alerts.size() == 1; });
        EXPECT_EQ(host.alerts.front().title->text, "i18n.stop_the_response_first");
        EXPECT_EQ(host.alerts.front().text.text, "i18n.stop_before_delete_chat");
    }
    EXPECT_EQ(scripted.deletes, 0);
    EXPECT_EQ(topicCount(), 2);
}

TEST_F(TopicScreenStateTest, AnyOtherChatIsDeletedAfterTheConfirmation) {
    const qint64 topic = temp.addTopic(QStringLiteral("t"));
    temp.addTopic(QStringLiteral("kept"));
    TopicScreenState& p = panel();
    const int reads = scripted.topicReads;
    // The host answers the confirmation with action 1, which is the destructive one checked below.
    host.alertAnswers = {1};
    p.perform(topic, TopicAction::remove);
    // The change is reported only after the reload, so the read count and the list below need no
    // wait of their own.
    waitFor([&] { return changes == 1; });
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts.front().title->text, "i18n.delete_this_chat");
    EXPECT_TRUE(host.alerts.front().actions.at(1).destructive);
    EXPECT_EQ(scripted.deletes, 1);
    EXPECT_EQ(scripted.topicReads, reads + 1);
    EXPECT_EQ(p.fields().topics.size(), 1u);
}

TEST_F(TopicScreenStateTest, APanelClosedDuringADeleteReadsNothingAfterIt) {
    const qint64 topic = temp.addTopic(QStringLiteral("t"));
    TopicScreenState& p = panel();
    scripted.holdDeletes = true;
    host.alertAnswers = {1};
    p.perform(topic, TopicAction::remove);
    waitFor([&] { return scripted.heldDeletes.waiting() == 1; });
    const int reads = scripted.topicReads;
    state.reset();
    scripted.heldDeletes.answer(true);
    // The delete had already been asked for and still completes. Only the panel's follow-up, the
    // reload and the report, must not happen.
    waitFor([&] { return topicCount() == 0; });
    QCoreApplication::processEvents();
    EXPECT_EQ(scripted.topicReads, reads);
    EXPECT_EQ(changes, 0);
}

TEST_F(TopicScreenStateTest, AReplyStartedDuringTheConfirmationStopsTheDelete) {
    const qint64 topic = temp.addTopic(QStringLiteral("t"));
    TopicScreenState& p = panel();
    host.holdAnswers = true;
    p.perform(topic, TopicAction::remove);
    waitFor([&] { return host.heldCount() == 1; });
    TopicScreenInputs inputs = p.inputs();
    // The reply starts while the confirmation is open, after the first check has already let the
    // delete through.
    inputs.replyingTopicId = topic;
    p.setInputs(inputs);
    host.releaseHeld(1);
    // Confirming leads to a second check against the present inputs, and so to the refusal alert
    // instead of the delete.
    waitFor([&] { return host.heldCount() == 1; });
    EXPECT_EQ(host.alerts.back().title->text, "i18n.stop_the_response_first");
    host.releaseHeld(0);
    EXPECT_EQ(scripted.deletes, 0);
}

TEST_F(TopicScreenStateTest, FailedActionsShowTheErrorLineAndKeepTheLists) {
    const qint64 topic = temp.addTopic(QStringLiteral("t"));
    TopicScreenState& p = panel();
    scripted.failWrites = true;
    host.alertAnswers = {1};
    const std::vector<std::function<void()>> actions = {
        [&] { p.perform(topic, TopicAction::pin); },
        [&] { p.rename(topic, QStringLiteral("New")); },
        [&] { p.perform(topic, TopicAction::remove); },
    };
    for (const auto& act : actions) {
        host.alertAnswers = {1};
        const int failures = scripted.failures;
        act();
        // Both conditions are needed: the counter rises when the write is asked for, before the
        // panel has handled the error, and an error alone could be left from the action before.
        waitFor([&] { return scripted.failures == failures + 1 && p.fields().error; });
        EXPECT_EQ(*p.fields().error, "i18n.project_operation_failed");
        EXPECT_EQ(p.fields().topics.size(), 1u);
    }
    // None of the three failures was reported as a change, so the panel's owner has no reason to
    // refresh.
    EXPECT_EQ(changes, 0);
    // The next guarded action starts with the line cleared.
    scripted.failWrites = false;
    p.perform(topic, TopicAction::pin);
    EXPECT_FALSE(p.fields().error);
    waitFor([&] { return changes == 1; });
    EXPECT_FALSE(p.fields().error);
}

TEST_F(TopicScreenStateTest, PinAndMoveStoreThenReloadAndTell) {
    const qint64 project = addProject(QStringLiteral("P"));
    const qint64 topic = temp.addTopic(QStringLiteral("t"));
    TopicScreenState& p = panel();
    p.perform(topic, TopicAction::pin);
    waitFor([&] { return changes == 1; });
    // The pin is stored as a time, so the test asks only for a positive value.
    EXPECT_GE(p.fields().topics.front().pinnedAt, 1);
    // What the fake project picker will return; it must be set before the move asks for it.
    projectChoice = ProjectSelection{project, false};
    p.perform(topic, TopicAction::move);
    waitFor([&] { return changes == 2; });
    EXPECT_EQ(pickOnlyAsked, std::vector<bool>{true});
    EXPECT_EQ(p.fields().topics.front().projectId, project);
}

TEST_F(TopicScreenStateTest, TheReplyingChatIsNeverMoved) {
    const qint64 topic = temp.addTopic(QStringLiteral("t"));
    TopicScreenInputs inputs;
    inputs.replyingTopicId = topic;
    TopicScreenState& p = panel(inputs);
    p.perform(topic, TopicAction::move);
    // Gives a picker opened by mistake the chance to run before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(pickOnlyAsked.empty());
}

TEST_F(TopicScreenStateTest, TheFilterHeaderOpensTheListThenReloadsAndTells) {
    temp.addTopic(QStringLiteral("t"));
    TopicScreenState& p = panel();
    const int reads = scripted.topicReads;
    // No choice is set, so the picker returns nothing; the panel reloads and reports all the same.
    p.chooseFilter();
    waitFor([&] { return changes == 1; });
    EXPECT_EQ(pickOnlyAsked, std::vector<bool>{false});
    EXPECT_EQ(scripted.topicReads, reads + 1);
}

TEST_F(TopicScreenStateTest, TheNewChatButtonPassesTheFiltersProject) {
    std::vector<std::optional<qint64>> asked;
    TopicScreenOperations operations;
    operations.onNewChat = [&](std::optional<qint64> id) { asked.push_back(id); };
    TopicScreenInputs inputs;
    inputs.selection = {4, false};
    // Never started, so nothing is loaded: the button needs only the filter in the inputs.
    TopicScreenState p(scripted, clock, host, {}, operations, inputs);
    p.newChat();
    EXPECT_EQ(asked, (std::vector<std::optional<qint64>>{4}));
}

} // namespace
