/*
 * Checks how the appearance page turns a choice from a sheet into a stored preference. The fake
 * host supplies the chosen index, the state passes the choice to AppPreferences, which writes it
 * to the fake store, and the changed signal follows only when the write succeeds. The labels are
 * read back from the state as text keys. Entry order matters throughout, because a choice is known
 * only by its index.
 */
#include "settings/AppearanceScreenState.h"

#include "core/AppPreferences.h"

#include "support/Async.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/FakeSettingsStore.h"
#include "support/FakeSystemAppearance.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Builds the expected entries with nothing but a label set, so comparing them also requires the
// other fields of each action to have their defaults.
std::vector<HostAction> keyed(const QStringList& keys) {
    std::vector<HostAction> actions;
    for (const QString& key : keys) {
        actions.push_back({HostText::key(key)});
    }
    return actions;
}

class AppearanceState : public testing::Test {
protected:
    FakeSettingsStore store;
    FakeSystemAppearance system;
    FakeMessenger messenger;
    // Takes references to the three fakes above, as the state takes the preferences and the host.
    // Members are built in the order of declaration, so this order must stay.
    AppPreferences preferences{store, system, messenger};
    FakePageHost host;
    AppearanceScreenState state{preferences, host};
};

TEST_F(AppearanceState, TheListsOfferTheModesAndTheSkinsInOrderWithCancel) {
    // No answer is queued: the sheets are recorded for inspection and nothing is stored, as the
    // write count at the end confirms.
    await(state.chooseMode());
    await(state.chooseSkin());
    ASSERT_EQ(host.actionLists.size(), 2u);
    EXPECT_EQ(host.actionLists[0].title, HostText::key(QStringLiteral("i18n.mode")));
    EXPECT_EQ(host.actionLists[0].entries,
              keyed({QStringLiteral("i18n.follow_system"), QStringLiteral("i18n.light"),
                     QStringLiteral("i18n.dark")}));
    EXPECT_EQ(host.actionLists[1].title, HostText::key(QStringLiteral("i18n.accent_color")));
    EXPECT_EQ(host.actionLists[1].entries,
              keyed({QStringLiteral("i18n.classic_blue"), QStringLiteral("i18n.teal"),
                     QStringLiteral("i18n.wechat_green"), QStringLiteral("i18n.violet")}));
    for (const HostActionList& list : host.actionLists) {
        EXPECT_EQ(list.cancel, HostText::key(QStringLiteral("i18n.cancel")));
    }
    EXPECT_EQ(store.writes, 0);
}

TEST_F(AppearanceState, AModeChoiceIsStoredAndShown) {
    // System is the starting mode, so it comes last. Each case is then a real change, and three
    // choices give exactly three signals.
    const std::tuple<int, AppAppearance, const char*> cases[] = {
        {2, AppAppearance::dark, "i18n.dark"},
        {1, AppAppearance::light, "i18n.light"},
        {0, AppAppearance::system, "i18n.follow_system"}};
    QSignalSpy refreshes(&state, &AppearanceScreenState::changed);
    for (const auto& [entry, mode, label] : cases) {
        host.actionListAnswers = {entry};
        await(state.chooseMode());
        EXPECT_EQ(preferences.appearance(), mode);
        // Checks the stored text as well as the value in memory, since the stored one is what a
        // later start can read.
        EXPECT_EQ(store.values.at(QStringLiteral("app_appearance")), appAppearance::name(mode));
        EXPECT_EQ(state.modeLabel(), QString::fromLatin1(label));
    }
    EXPECT_EQ(refreshes.count(), 3);
}

TEST_F(AppearanceState, ASkinChoiceIsStoredAndShown) {
    // Blue is the skin in effect at the start, so it is chosen last, after the others have moved
    // away from it.
    const std::tuple<int, AppSkin, const char*> cases[] = {
        {2, AppSkin::wechat, "i18n.wechat_green"},
        {3, AppSkin::violet, "i18n.violet"},
        {1, AppSkin::teal, "i18n.teal"},
        {0, AppSkin::blue, "i18n.classic_blue"}};
    for (const auto& [entry, skin, label] : cases) {
        host.actionListAnswers = {entry};
        await(state.chooseSkin());
        EXPECT_EQ(preferences.skin(), skin);
        EXPECT_EQ(store.values.at(QStringLiteral("app_skin")), appSkin::id(skin));
        EXPECT_EQ(state.skinLabel(), QString::fromLatin1(label));
    }
}

TEST_F(AppearanceState, ACancelOrAFailedWriteChangesNothingAndDoesNotRefresh) {
    QSignalSpy refreshes(&state, &AppearanceScreenState::changed);
    // One empty answer for each of the two sheets means the user cancelled both.
    host.actionListAnswers = {std::nullopt, std::nullopt};
    await(state.chooseMode());
    await(state.chooseSkin());
    EXPECT_EQ(store.writes, 0);
    store.failWrites = true;
    // Index 2 would select dark and WeChat green. As the writes fail, the preferences must keep
    // system and blue, and not run ahead of the store.
    host.actionListAnswers = {2, 2};
    await(state.chooseMode());
    await(state.chooseSkin());
    EXPECT_EQ(preferences.appearance(), AppAppearance::system);
    EXPECT_EQ(preferences.skin(), AppSkin::blue);
    EXPECT_EQ(refreshes.count(), 0);
    // The page itself raises no alert or snack bar for the failed write.
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_TRUE(host.snackBars.empty());
}

TEST_F(AppearanceState, TheBackButtonClosesWithNothing) {
    state.back();
    ASSERT_EQ(host.closedWith.size(), 1u);
    // The page closes once and returns no result to whoever opened it.
    EXPECT_FALSE(host.closedWith[0].has_value());
}

} // namespace
