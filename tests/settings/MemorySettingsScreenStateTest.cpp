/*
 * Exercises the state of the memory settings page against a temporary database and a fake page
 * host. The state loads two switches and the profile into its fields, writes changes to the store,
 * moves a field only once its write has succeeded, and signals the page to redraw. While the
 * default for chats has no valid stored value it follows the memory switch, so tests compare the
 * rows as well as the fields. Failures come from a refused key or a renamed table, and are undone
 * before the store is read again.
 */
#include "settings/MemorySettingsScreenState.h"

#include "core/ChatStore.h"
#include "core/PageRequests.h"
#include "core/SettingsKeys.h"

#include "support/FakePageHost.h"
#include "support/ParkedDatabase.h"
#include "support/RefusedSetting.h"
#include "support/TempChatStore.h"
#include "support/Utf8.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace {

using testsupport::u;

class MemorySettingsScreenStateTest : public testing::Test {
protected:
    // Writes a row as plain text, past the typed setters, so that tests can plant values such as
    // "yes" that those would not produce.
    void put(QLatin1String key, const QString& value) {
        await(temp.store->saveSetting(key, value));
    }
    // Every settings row, to show that an operation wrote nothing else.
    std::map<QString, QString> settings() {
        // The rows are copied into a map inside the job, so no statement is still open when the
        // result comes back.
        auto job = [](SqliteConnection& c) {
            std::map<QString, QString> rows;
            auto statement = c.prepare("SELECT key, value FROM settings");
            while (statement.step()) {
                rows[statement.columnText(0)] = statement.columnText(1);
            }
            return rows;
        };
        return temp.query(job);
    }
    qint64 revision() { return await(temp.store->memoryRevision()); }
    // Returns a state whose first load has finished, so changes counted afterwards belong to the
    // operation under test. The pointer lets a test end the page early.
    std::unique_ptr<MemorySettingsScreenState> loaded() {
        auto state = std::make_unique<MemorySettingsScreenState>(*temp.store, host);
        await(state->load());
        return state;
    }
    // Renaming makes every statement on the settings fail and yet keeps the rows, so mendSettings
    // can bring them back. The two have to be called as a pair, with no reads of the store in
    // between that are meant to work.
    void breakSettings() {
        temp.query([](SqliteConnection& c) { c.execute("ALTER TABLE settings RENAME TO gone"); });
    }
    void mendSettings() {
        temp.query([](SqliteConnection& c) { c.execute("ALTER TABLE gone RENAME TO settings"); });
    }

    TempChatStore temp;
    FakePageHost host;
};

TEST_F(MemorySettingsScreenStateTest, LoadReadsTheSwitchesAndTheProfile) {
    // No value here means no row at all. An absent default takes the value of the memory switch,
    // and so does an unknown one: "1" with "yes" gives on, "0" with "yes" gives off. A stored "0"
    // or "1" is shown as it is, even against the memory switch. An unknown memory switch counts as
    // off.
    const struct {
        const char* name;
        std::optional<const char*> enabled;
        std::optional<const char*> inGlobalPrompt;
        bool memoryEnabled;
        bool defaultForChats;
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, false, false},
        {"on, default absent: it follows memory", "1", std::nullopt, true, true},
        {"on, default off", "1", "0", true, false},
        {"off, default on: the stored value shows", "0", "1", false, true},
        {"on, an unknown default counts as absent", "1", "yes", true, true},
        {"off, an unknown default counts as absent", "0", "yes", false, false},
        {"an unknown switch is off", "yes", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so without this a row from the case before would stand in
        // for an absent one.
        temp.query([](SqliteConnection& db) { db.execute("DELETE FROM settings"); });
        if (c.enabled) {
            put(settingsKeys::memoryEnabled, u(*c.enabled));
        }
        if (c.inGlobalPrompt) {
            put(settingsKeys::memoryInGlobalPrompt, u(*c.inGlobalPrompt));
        }
        // The blanks show that the profile arrives trimmed in the field.
        put(settingsKeys::memoryProfile, u("  likes tea  "));
        const auto state = loaded();
        EXPECT_TRUE(state->fields().loaded);
        EXPECT_EQ(state->fields().memoryEnabled, c.memoryEnabled);
        EXPECT_EQ(state->fields().defaultForChats, c.defaultForChats);
        EXPECT_EQ(state->fields().profile, u("likes tea"));
    }
}

TEST_F(MemorySettingsScreenStateTest, AFailedFirstLoadStillEndsLoading) {
    MemorySettingsScreenState state(*temp.store, host);
    QSignalSpy changes(&state, &MemorySettingsScreenState::changed);
    // The table is gone before the first load, so every read in it fails. The state must still
    // count as loaded and signal once, or the page would go on waiting.
    breakSettings();
    await(state.load());
    mendSettings();
    EXPECT_TRUE(state.fields().loaded) << "the rows work; the next load corrects them";
    EXPECT_FALSE(state.fields().memoryEnabled);
    EXPECT_EQ(changes.count(), 1);
    // The second load finds the value, so a failed load does not block later ones.
    put(settingsKeys::memoryEnabled, u("1"));
    await(state.load());
    EXPECT_TRUE(state.fields().memoryEnabled);
}

TEST_F(MemorySettingsScreenStateTest,
       TurningMemoryOnShowsTheFollowingDefaultAndWritesOnlyTheSwitch) {
    const auto state = loaded();
    ASSERT_FALSE(state->fields().defaultForChats);
    // A snapshot of all rows, in which only the memory switch is altered below. Comparing whole
    // maps would expose a default written along with the switch.
    std::map<QString, QString> expected = settings();
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        await(state->setMemoryEnabled(on));
        EXPECT_EQ(state->fields().memoryEnabled, on);
        // The field moves though no row for it exists, so the state works it out again after each
        // switch and not just on loading.
        EXPECT_EQ(state->fields().defaultForChats, on) << "absent: the default follows memory";
        expected[settingsKeys::memoryEnabled] = on ? u("1") : u("0");
        EXPECT_EQ(settings(), expected) << "nothing else is written";
    }
}

TEST_F(MemorySettingsScreenStateTest, AStoredDefaultStaysWhenMemoryTurnsOn) {
    // A stored "0" is a choice of the user, so turning memory on must not carry the default along.
    put(settingsKeys::memoryInGlobalPrompt, u("0"));
    const auto state = loaded();
    await(state->setMemoryEnabled(true));
    EXPECT_TRUE(state->fields().memoryEnabled);
    EXPECT_FALSE(state->fields().defaultForChats);
}

TEST_F(MemorySettingsScreenStateTest, AFailedSwitchWriteKeepsThePositionAndAsksForARedraw) {
    const auto state = loaded();
    QSignalSpy changes(state.get(), &MemorySettingsScreenState::changed);
    {
        const RefusedSetting refused(temp, settingsKeys::memoryEnabled);
        await(state->setMemoryEnabled(true));
    }
    EXPECT_FALSE(state->fields().memoryEnabled);
    EXPECT_FALSE(state->fields().defaultForChats);
    // The switch on screen has already moved under the user's hand. The signal makes the page draw
    // it again from the field, which still says off.
    EXPECT_EQ(changes.count(), 1) << "the flipped switch shows the field again";
    EXPECT_TRUE(host.alerts.empty()) << "this page shows no failure";

    // The default switch reacts only while memory is on, so this has to succeed first; it also
    // turns the default on, as nothing is stored for it. The signal from this step is then
    // cleared, so that the count below starts at zero.
    await(state->setMemoryEnabled(true));
    changes.clear();
    {
        const RefusedSetting refused(temp, settingsKeys::memoryInGlobalPrompt);
        await(state->setDefaultForChats(false));
    }
    EXPECT_TRUE(state->fields().defaultForChats);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(MemorySettingsScreenStateTest, TheDefaultSwitchReactsOnlyWhileMemoryIsOn) {
    put(settingsKeys::memoryInGlobalPrompt, u("1"));
    const auto state = loaded();
    ASSERT_FALSE(state->fields().memoryEnabled);
    // Memory is off, so the call is dropped before it reaches the store, and both field and row
    // keep the "1".
    await(state->setDefaultForChats(false));
    EXPECT_TRUE(state->fields().defaultForChats);
    EXPECT_EQ(settings()[settingsKeys::memoryInGlobalPrompt], u("1")) << "nothing written";

    await(state->setMemoryEnabled(true));
    await(state->setDefaultForChats(false));
    EXPECT_FALSE(state->fields().defaultForChats);
    EXPECT_EQ(settings()[settingsKeys::memoryInGlobalPrompt], u("0"));
}

TEST_F(MemorySettingsScreenStateTest, EditingOpensTheStoredProfileAndReloadsAfterwards) {
    put(settingsKeys::memoryProfile, u("old profile"));
    const auto state = loaded();
    // The profile changed after the load: the editor gets the stored one.
    await(temp.store->saveMemoryProfile(u("newer profile")));
    // Taken after the newer profile was saved, so the comparison at the end covers only the time
    // the editor was open.
    const qint64 before = revision();
    // Plays the editor page: it turns memory on while the editor is open and closes with no
    // result. The state has to load again whatever the result was.
    host.pageAnswer = [this](const std::any&) -> QCoro::Task<std::any> {
        // Elsewhere while the editor is open; the editor itself closes without saving.
        auto writing = temp.store->setMemoryEnabled(true);
        co_await std::move(writing);
        co_return std::any();
    };
    await(state->editMemory());
    ASSERT_EQ(host.openedCount<MemoryEditorRequest>(), 1);
    // The profile is read again just before opening. Had the editor been given "old profile" from
    // the field, saving there would overwrite the newer text.
    EXPECT_EQ(host.lastOpened<MemoryEditorRequest>()->profile, u("newer profile"));
    EXPECT_EQ(state->fields().profile, u("newer profile"));
    EXPECT_TRUE(state->fields().memoryEnabled) << "all three values were read again";
    // No default is stored, so it follows the memory switch that was turned on meanwhile.
    EXPECT_TRUE(state->fields().defaultForChats);
    EXPECT_EQ(revision(), before) << "leaving without saving changes nothing";
}

TEST_F(MemorySettingsScreenStateTest, AFailedProfileReadOpensNoEditor) {
    const auto state = loaded();
    // The page still shows the profile loaded earlier, but that must not stand in for the failed
    // read: saving from an editor on old text could replace a newer profile.
    breakSettings();
    await(state->editMemory());
    mendSettings();
    EXPECT_EQ(host.openedCount<MemoryEditorRequest>(), 0);
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(MemorySettingsScreenStateTest, ClearingAsksAndOnlyYesEmptiesTheProfile) {
    put(settingsKeys::memoryProfile, u("likes tea"));
    const auto state = loaded();
    const qint64 before = revision();
    // Answer 0 is the cancel action and no value is a dismissed alert. Neither may touch the
    // profile or the revision.
    for (const std::optional<int> answer : {std::optional<int>(0), std::optional<int>()}) {
        host.alertAnswers = {answer};
        await(state->clearMemory());
        EXPECT_EQ(state->fields().profile, u("likes tea"));
        EXPECT_EQ(revision(), before);
    }
    ASSERT_EQ(host.alerts.size(), 2u);
    const HostAlert& alert = host.alerts[0];
    EXPECT_EQ(alert.title, HostText::key(u("i18n.memory_clear")));
    EXPECT_EQ(alert.text, HostText::key(u("i18n.memory_clear_detail")));
    EXPECT_EQ(alert.actions, (std::vector<HostAction>{{HostText::key(u("i18n.cancel")), false},
                                                      {HostText::key(u("i18n.clear")), true}}));

    // Actions are counted from 0, so 1 is the clear action.
    host.alertAnswers = {1};
    await(state->clearMemory());
    EXPECT_EQ(state->fields().profile, QString());
    EXPECT_EQ(await(temp.store->memoryProfile()), QString());
    // Clearing counts as a change by the user. The raised revision keeps a merge that began
    // earlier from bringing the old profile back.
    EXPECT_EQ(revision(), before + 1);
}

TEST_F(MemorySettingsScreenStateTest, AFailedClearKeepsTheProfileSilently) {
    put(settingsKeys::memoryProfile, u("likes tea"));
    const auto state = loaded();
    host.alertAnswers = {1};
    {
        // The refusal ends with the block, so the stored profile can be read normally afterwards.
        const RefusedSetting refused(temp, settingsKeys::memoryProfile);
        await(state->clearMemory());
    }
    EXPECT_EQ(state->fields().profile, u("likes tea"));
    EXPECT_EQ(await(temp.store->memoryProfile()), u("likes tea"));
    // The count stays at one because a failure here raises no second alert; the profile still
    // showing is the only sign of it.
    EXPECT_EQ(host.alerts.size(), 1u) << "only the question";
}

TEST_F(MemorySettingsScreenStateTest, AClosedPageIsNotTouchedByItsPendingWork) {
    const struct {
        const char* name;
        std::function<QCoro::Task<>(MemorySettingsScreenState&)> run;
    } cases[] = {
        {"load", [](MemorySettingsScreenState& s) { return s.load(); }},
        {"memory switch", [](MemorySettingsScreenState& s) { return s.setMemoryEnabled(true); }},
        {"default switch",
         [](MemorySettingsScreenState& s) { return s.setDefaultForChats(false); }},
    };
    // Needed for the default switch, which would otherwise return without writing and leave
    // nothing to observe.
    put(settingsKeys::memoryEnabled, u("1"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = loaded();
        int changes = 0;
        // Connected after loaded has returned, so the signal of the first load is not counted.
        QObject::connect(state.get(), &MemorySettingsScreenState::changed, [&] { ++changes; });
        // Parking holds up the store's work, so the operation is sure to be waiting when the state
        // is destroyed instead of finishing first by chance.
        std::optional<ParkedDatabase> parked(std::in_place, *temp.store);
        auto running = c.run(*state);
        state.reset(); // the page closed while the store works
        // Has to come before the await: while the database is parked the task cannot finish, and
        // the test would hang.
        parked.reset();
        await(std::move(running));
        EXPECT_EQ(changes, 0);
    }
    // The "0" was written by the last case, after its page had closed. Closing a page drops what
    // the page would show, not what the user chose.
    EXPECT_EQ(settings()[settingsKeys::memoryInGlobalPrompt], u("0")) << "a write still completes";
}

TEST_F(MemorySettingsScreenStateTest, BackClosesWithoutAResult) {
    MemorySettingsScreenState state(*temp.store, host);
    // Works without a load, and closes with an empty result, so the page that opened this one gets
    // no value to act on.
    state.back();
    ASSERT_EQ(host.closedWith.size(), 1u);
    EXPECT_FALSE(host.closedWith[0].has_value());
}

} // namespace
