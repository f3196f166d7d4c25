/*
 * Exercises the editor of the memory profile against a temporary database and a fake page host. A
 * test opens an editor on some text, types with setProfile, then saves or goes back, and looks at
 * the stored profile, the revision and what the host was asked to do. A successful save raises the
 * revision by one, and a merge is accepted only while the revision it started from still holds, so
 * the counter matters as much as the text. Failures are caused inside the database, so the editor
 * meets them the way it would in use.
 */
#include "settings/MemoryEditorState.h"

#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "core/Text.h"

#include "support/FakePageHost.h"
#include "support/RefusedSetting.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::u;

// count code points of "😀a" pairs: an emoji outside the Basic Multilingual Plane, then a letter.
QString emojiPairs(int count) {
    // One pair is two code points but three UTF-16 units, so 450 pairs are 900 code points in 1350
    // units. A cut that counted units would give a visibly different text.
    QString text;
    for (int i = 0; i < count; ++i) {
        text += u("\U0001F600a");
    }
    return text;
}

class MemoryEditorStateTest : public testing::Test {
protected:
    // Built on the heap so that a test can destroy the editor while its save is running.
    std::unique_ptr<MemoryEditorState> editor(const QString& profile = {}) {
        return std::make_unique<MemoryEditorState>(profile, *temp.store, host);
    }
    QString stored() { return await(temp.store->memoryProfile()); }
    // The raw value, not the store's clipped reading of it.
    std::optional<QString> raw() {
        const QString key = settingsKeys::memoryProfile;
        return await(temp.store->setting(key));
    }
    qint64 revision() { return await(temp.store->memoryRevision()); }

    TempChatStore temp;
    FakePageHost host;
};

TEST_F(MemoryEditorStateTest, SavingStoresTheTrimmedProfileCutAt800CodePoints) {
    // Trimming comes before the cut; otherwise the blanks in front would use up part of the 800.
    // In the second case 1 + 399 * 2 = 799 code points, so the emoji of the next pair just fits
    // and its letter does not. A byte order mark is trimmed like a blank, while breaks and tabs
    // inside the text stay.
    const struct {
        const char* name;
        QString typed;
        QString kept;
    } cases[] = {
        {"900 code points with blanks around", u(" \n\t") + emojiPairs(450) + u("  \n"),
         emojiPairs(400)},
        {"a pair never halves at the cut", u("b") + emojiPairs(450),
         u("b") + emojiPairs(399) + u("\U0001F600")},
        {"line breaks, tabs and byte order marks", u("\uFEFF\tline one\n\tline two\r\n\uFEFF"),
         u("line one\n\tline two")},
        {"blanks only", u(" \n\t\uFEFF "), QString()},
        {"exactly 800", QString(800, QLatin1Char('x')), QString(800, QLatin1Char('x'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The host serves all cases, so the closings of the case before have to go.
        host.closedWith.clear();
        const qint64 before = revision();
        const auto state = editor(u("start"));
        state->setProfile(c.typed);
        await(state->save());
        // For blanks only, the row exists and holds an empty text; it is not removed.
        EXPECT_EQ(raw(), c.kept);
        EXPECT_EQ(text::codePointLength(*raw()), text::codePointLength(c.kept));
        EXPECT_EQ(revision(), before + 1);
        ASSERT_EQ(host.closedWith.size(), 1u);
        EXPECT_FALSE(host.closedWith[0].has_value()) << "closes without a result";
        EXPECT_TRUE(host.alerts.empty());
    }
}

TEST_F(MemoryEditorStateTest, ASecondSaveWhileSavingIsIgnored) {
    const auto state = editor();
    state->setProfile(u("once"));
    // The task runs up to its first wait as soon as it is called, so the saving flag is already
    // set on the next line and the second call finds it.
    auto first = state->save();
    EXPECT_TRUE(state->saving());
    auto second = state->save();
    // Both tasks are awaited, the ignored one too, so that none is left running when the fixture
    // goes.
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(revision(), 1);
    EXPECT_EQ(host.closedWith.size(), 1u);
}

TEST_F(MemoryEditorStateTest, AFailedSaveTellsWhyAndKeepsTheTypedText) {
    await(temp.store->saveMemoryProfile(u("before")));
    const auto state = editor(u("before"));
    state->setProfile(u("typed text"));
    {
        // The block limits the refusal to one save, so the same editor can succeed further down.
        const RefusedSetting refused(temp, settingsKeys::memoryProfile);
        await(state->save());
    }
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].title, HostText::key(u("i18n.unable_to_save")));
    EXPECT_EQ(host.alerts[0].text, HostText::key(u("i18n.memory_save_failed")))
        << "no words of the database reach the screen";
    ASSERT_EQ(host.alerts[0].actions.size(), 1u);
    EXPECT_EQ(host.alerts[0].actions[0].label, HostText::key(u("i18n.ok")));
    EXPECT_FALSE(state->saving());
    EXPECT_EQ(state->profile(), u("typed text"));
    EXPECT_TRUE(host.closedWith.empty());
    EXPECT_EQ(stored(), u("before"));
    // The 1 comes from the save at the top of the test. Text and revision are written together, so
    // a refused text must not raise the counter.
    EXPECT_EQ(revision(), 1) << "the transaction wrote neither";

    // A second try works only because the failure cleared the saving flag.
    await(state->save());
    EXPECT_EQ(stored(), u("typed text"));
    EXPECT_EQ(host.closedWith.size(), 1u);
}

TEST_F(MemoryEditorStateTest, AMissingTableShowsTheTextOfTheKeyAndNoSql) {
    const auto state = editor();
    state->setProfile(u("typed"));
    // Here the statement itself fails, not just the write of one row, and the user still gets the
    // same message.
    auto drop = [](SqliteConnection& c) { c.exec("DROP TABLE settings"); };
    temp.query(drop);
    await(state->save());
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].text, HostText::key(u("i18n.memory_save_failed")));
    EXPECT_EQ(state->profile(), u("typed"));
    EXPECT_TRUE(host.closedWith.empty());
}

TEST_F(MemoryEditorStateTest, ASaveOutlivesItsPage) {
    // The failing round has to come first: it expects an empty profile, which would no longer hold
    // after the round that stores "kept".
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "failing" : "succeeding");
        std::optional<RefusedSetting> refused;
        if (fails) {
            refused.emplace(temp, settingsKeys::memoryProfile);
        }
        auto state = editor();
        state->setProfile(u("kept"));
        auto saving = state->save();
        // The page goes while the store works. The save still runs to its end, but it must neither
        // close a page nor raise an alert, as both would hit whatever page is open now.
        state.reset();
        await(std::move(saving));
        EXPECT_TRUE(host.closedWith.empty());
        EXPECT_TRUE(host.alerts.empty());
        // Lifts the refusal before the stored text is read and before the next round.
        refused.reset();
        EXPECT_EQ(stored(), fails ? QString() : u("kept"));
    }
}

TEST_F(MemoryEditorStateTest, TheUsersSaveWinsOverAMergeThatStartedBefore) {
    await(temp.store->setMemoryEnabled(true));
    const qint64 topic = temp.addTopic(u("chat"));
    await(temp.store->saveMemoryProfile(u("first")));
    // The revision a merge remembers when it begins. Both merges below pass this same number.
    const qint64 started = revision();
    const auto state = editor(stored());
    // A merge lands while the editor is open.
    EXPECT_TRUE(await(temp.store->saveMergedMemory(topic, u("merged"), 1, started)));
    EXPECT_EQ(stored(), u("merged"));
    state->setProfile(u("typed by the user"));
    await(state->save());
    // Only the user's save raised the counter; the accepted merge replaced the text and left the
    // revision alone. That rise is what makes the second merge come too late.
    EXPECT_EQ(revision(), started + 1);
    // Another merge that began from the older profile leaves the user's text alone.
    EXPECT_FALSE(await(temp.store->saveMergedMemory(topic, u("stale"), 2, started)));
    EXPECT_EQ(stored(), u("typed by the user"));
    EXPECT_EQ(revision(), started + 1);
}

TEST_F(MemoryEditorStateTest, BackClosesWithoutSaving) {
    await(temp.store->saveMemoryProfile(u("before")));
    const auto state = editor(u("before"));
    state->setProfile(u("discarded"));
    state->back();
    ASSERT_EQ(host.closedWith.size(), 1u);
    EXPECT_FALSE(host.closedWith[0].has_value());
    EXPECT_EQ(stored(), u("before"));
    // The 1 is from the save that set up the test; going back added nothing.
    EXPECT_EQ(revision(), 1);
}

} // namespace
