/*
 * Exercises the way from the composer to the stored draft and back, using a chat state, a
 * hand-moved clock and a database. SetUp loads the state first, because each test starts from a
 * composer whose draft is ready. Edits enter through type(), delays pass through clock.advance(),
 * and results are read from the settings rows or the shown fields. A write started by the timer is
 * not awaited by anyone here, so the tests poll for its row with spinUntil.
 */
#include "chat/ChatDraftBinding.h"
#include "core/AttachmentStore.h"
#include "support/ChatHomeFixture.h"
#include "support/ParkedDatabase.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

namespace {

using testsupport::u;

class ChatDraftBindingTest : public ChatHomeFixture {
public:
    void SetUp() override {
        (void)addService();
        loadFirst();
        ASSERT_TRUE(fields().draftReady);
    }
    // No row gives nullopt, while a row that does not decode throws, so a broken draft cannot pass
    // for a missing one.
    std::optional<QString> storedDraftText(const QString& key) {
        const std::optional<QString> stored = storedSetting(key);
        return stored ? std::optional(ChatDraft::decode(stored).text) : std::nullopt;
    }
    // More attachments than a selection may hold: every save of them fails.
    void overTheLimit() {
        QList<ChatAttachment> many;
        // The bound is inclusive on purpose: i runs from 0 to the limit, which makes one file more
        // than allowed.
        for (int i = 0; i <= AttachmentStore::selectionCountLimit; ++i) {
            many.append(files.write(u("f.txt"), u("text/plain"), "x", "txt"));
        }
        state->update(ChatChange::composer, [&](ChatHomeFields& f) { f.attachments = many; });
    }
    int saveNotices() const {
        return int(std::count(host.snackBars.begin(), host.snackBars.end(),
                              HostText::key(u("i18n.draft_save_failed"))));
    }
};

} // namespace

TEST_F(ChatDraftBindingTest, AnEditIsSaved350MsAfterTheLastOneAndNotWhileSwitching) {
    type(u("fir"));
    clock.advance(200);
    type(u("first"));
    // Stops 1 ms short of the delay counted from the second edit. That is 200 + 349 = 549 ms after
    // the first edit, so a timer that was not restarted would have fired already.
    clock.advance(ChatHomeState::draftSaveDelayMs - 1);
    EXPECT_TRUE(state->drafts().savePending());
    EXPECT_FALSE(storedSetting(chatDraftKey()));
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return storedDraftText(chatDraftKey()) == u("first"); }));
    EXPECT_FALSE(state->drafts().savePending());

    state->update(ChatChange::busy, [](ChatHomeFields& f) { f.switching = true; });
    type(u("during a switch"));
    EXPECT_FALSE(state->drafts().savePending());
    state->update(ChatChange::busy, [](ChatHomeFields& f) { f.switching = false; });
}

TEST_F(ChatDraftBindingTest, ARunOfFailedSavesGivesOneNoticeAndASuccessStartsANewRun) {
    overTheLimit();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(await(state->drafts().saveDraft()));
    }
    EXPECT_EQ(saveNotices(), 1);
    // Emptying the selection lets the next save succeed, which ends the run of failures; the
    // failure after it is then announced again.
    state->update(ChatChange::composer, [](ChatHomeFields& f) { f.attachments.clear(); });
    EXPECT_TRUE(await(state->drafts().saveDraft()));
    overTheLimit();
    EXPECT_FALSE(await(state->drafts().saveDraft()));
    EXPECT_EQ(saveNotices(), 2);
}

TEST_F(ChatDraftBindingTest, ARestoreWhoseKeyChangedDuringItsReadIsDropped) {
    setSetting(chatDraftKey(), ChatDraft{u("new chat draft"), {}}.encode());
    // Holds up the database so that the restore cannot finish its read until parked.reset().
    // Meanwhile the key moves from owner 0 to project 77.
    auto parked = std::make_unique<ParkedDatabase>(store());
    auto restoring = state->drafts().restoreDraft();
    EXPECT_FALSE(fields().draftReady);
    const qint64 project = 77;
    state->update(ChatChange::shown, [&](ChatHomeFields& f) { f.draftProjectId = project; });
    parked.reset();
    await(std::move(restoring));
    EXPECT_FALSE(fields().draftReady);
    EXPECT_EQ(fields().composerText, QString());
}

TEST_F(ChatDraftBindingTest, ARestoreFillsTheComposerWithoutSchedulingASave) {
    setSetting(chatDraftKey(), ChatDraft{u("kept"), {}}.encode());
    int composerChanges = 0;
    QObject::connect(state.get(), &ChatHomeState::changed, [&](ChatChanges groups) {
        composerChanges += groups.testFlag(ChatChange::composer) ? 1 : 0;
    });
    await(state->drafts().restoreDraft());
    EXPECT_EQ(fields().composerText, u("kept"));
    EXPECT_TRUE(fields().draftReady);
    EXPECT_EQ(fields().boundDraftKey, chatDraftKey());
    // Filling the composer from storage must not count as an edit, or each restore would write
    // back what it had just read.
    EXPECT_FALSE(state->drafts().savePending());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_EQ(composerChanges, 2) << "emptied, then filled";
}

TEST_F(ChatDraftBindingTest, TheLastEditsAreWrittenAfterTheControllerIsGone) {
    type(u("unsaved words"));
    EXPECT_TRUE(state->drafts().savePending());
    // The clock is not advanced in this test, so the row cannot come from the 350 ms timer; it has
    // to come from letting go of the state.
    state->release();
    state.reset();
    ASSERT_TRUE(spinUntil([&] { return storedDraftText(chatDraftKey()) == u("unsaved words"); }));
    EXPECT_TRUE(host.snackBars.empty());
}
