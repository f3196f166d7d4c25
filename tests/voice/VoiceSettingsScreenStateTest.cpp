/*
 * Runs the voice settings page's state over a real store and a fake host, and checks what lands in
 * the setting rows as well as what the state reports. Services are stored first, then the state is
 * built and loaded, because loading may itself write a default choice. Choices and edits are
 * answered by scripts queued on the host before the call, and the alerts and lists it recorded are
 * read afterwards. The absence of a row and a row with empty text are kept apart throughout: only
 * the first lets a lone service be chosen.
 */
#include "voice/VoiceSettingsScreenState.h"

#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "voice/SelectedVoice.h"

#include "support/RefusedSetting.h"
#include "support/VoiceServiceFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class VoiceSettingsScreenStateTest : public VoiceServiceFixture {
protected:
    // Returns a state whose load has finished. Services a test wants the first load to see must be
    // stored before this call, and each call gives a new state over the same store, like opening
    // the page again.
    std::unique_ptr<VoiceSettingsScreenState> page() {
        auto state = std::make_unique<VoiceSettingsScreenState>(
            VoiceSettingsPorts{store(), host, preferences, storefront.policy});
        await(state->load());
        return state;
    }
    // The labels of the last action list, keys and names as they stand.
    QStringList offered() const {
        // Reads the latest list, so choose() must have shown one before; back() on an empty record
        // is undefined.
        QStringList labels;
        for (const HostAction& entry : host.actionLists.back().entries) {
            labels.append(entry.label.text);
        }
        return labels;
    }
};

// With one service and no rows, load writes v1 for both transcription and speech. The second page
// then finds the speech row present but empty, and must not fill it with v1 again.
TEST_F(VoiceSettingsScreenStateTest, TheOnlyServiceBecomesTheStoredChoiceWhereNoneIsStored) {
    storeVoiceService(voiceService(QStringLiteral("v1"), QStringLiteral("Mine")));

    auto fresh = page();
    EXPECT_EQ(settingRow(settingsKeys::voiceAsrId), QStringLiteral("v1"));
    EXPECT_EQ(settingRow(settingsKeys::voiceTtsId), QStringLiteral("v1"));
    EXPECT_EQ(fresh->name(fresh->asrId()), QStringLiteral("Mine"));

    // An empty choice is a choice: it stays, and the row shows nothing chosen.
    await(store().saveSetting(settingsKeys::voiceTtsId, QString()));
    auto again = page();
    EXPECT_EQ(settingRow(settingsKeys::voiceTtsId), QString());
    EXPECT_EQ(again->ttsId(), QString());
    EXPECT_EQ(again->name(again->ttsId()), QStringLiteral("i18n.not_set"));
}

// Ids are compared exactly: "V2" does not find v2. An unlisted id, the system voice's id, an empty
// id and no id give the same unset label, so a stale choice never appears under some other
// service's name.
TEST_F(VoiceSettingsScreenStateTest, ANameIsShownOnlyForAnExactIdOfAListedService) {
    storeVoiceService(voiceService(QStringLiteral("v1"), QStringLiteral("Mine")));
    storeVoiceService(voiceService(QStringLiteral("v2"), QStringLiteral("Other")));
    auto state = page();
    const struct {
        std::optional<QString> id;
        QString shown;
    } cases[] = {
        {QStringLiteral("v2"), QStringLiteral("Other")},
        {QStringLiteral("V2"), QStringLiteral("i18n.not_set")},
        {QStringLiteral("deleted"), QStringLiteral("i18n.not_set")},
        {QString(systemVoiceId), QStringLiteral("i18n.not_set")},
        {QString(), QStringLiteral("i18n.not_set")},
        {std::nullopt, QStringLiteral("i18n.not_set")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(state->name(c.id), c.shown)
            << c.id.value_or(QStringLiteral("<none>")).toStdString();
    }
    // Two services and nothing stored: nothing is written.
    EXPECT_FALSE(settingRow(settingsKeys::voiceAsrId));
}

TEST_F(VoiceSettingsScreenStateTest, ChoosingNoneStoresEmptyTextSoALaterOnlyServiceIsNotChosen) {
    auto state = page();
    // Answers are indexes into the offered entries. With no services the none entry is the sole
    // one, so it has index 0.
    host.actionListAnswers = {0};
    await(state->choose(true));
    ASSERT_EQ(host.actionLists.size(), 1u);
    EXPECT_EQ(host.actionLists[0].title.text, QStringLiteral("i18n.transcription_service"));
    EXPECT_EQ(offered(), QStringList{QStringLiteral("i18n.none")});
    EXPECT_EQ(host.actionLists[0].cancel.text, QStringLiteral("i18n.cancel"));
    // An absent row would be nullopt and would fail here: choosing none really writes empty text.
    EXPECT_EQ(settingRow(settingsKeys::voiceAsrId), QString());

    storeVoiceService(voiceService(QStringLiteral("v1"), QStringLiteral("Mine")));
    // The same state loads again with one service now present. Transcription has an empty row and
    // keeps it, while speech has no row and receives v1, so the two settings are decided
    // independently.
    await(state->load());
    EXPECT_EQ(state->asrId(), QString());
    EXPECT_EQ(settingRow(settingsKeys::voiceAsrId), QString());
    EXPECT_EQ(state->ttsId(), QStringLiteral("v1"));
    EXPECT_EQ(settingRow(settingsKeys::voiceTtsId), QStringLiteral("v1"));
}

TEST_F(VoiceSettingsScreenStateTest, AChoiceStoresTheServicesIdAndACancelChangesNothing) {
    storeVoiceService(voiceService(QStringLiteral("v1"), QStringLiteral("Mine")));
    storeVoiceService(voiceService(QStringLiteral("v2"), QStringLiteral("Other")));
    auto state = page();
    // The first call picks index 1, the second service; the second call is cancelled by the empty
    // answer. Two services are needed, as a lone one would already have been chosen by the load.
    host.actionListAnswers = {1, std::nullopt};
    await(state->choose(false));
    EXPECT_EQ(host.actionLists[0].title.text, QStringLiteral("i18n.speech_service"));
    EXPECT_EQ(offered(), (QStringList{QStringLiteral("Mine"), QStringLiteral("Other"),
                                      QStringLiteral("i18n.none")}));
    EXPECT_EQ(settingRow(settingsKeys::voiceTtsId), QStringLiteral("v2"));
    EXPECT_EQ(state->name(state->ttsId()), QStringLiteral("Other"));
    EXPECT_GE(events(), 1);

    // After the cancel the earlier v2 must survive, and the transcription row must still be
    // absent, since choose(false) touches speech only.
    await(state->choose(false));
    EXPECT_EQ(settingRow(settingsKeys::voiceTtsId), QStringLiteral("v2"));
    EXPECT_FALSE(settingRow(settingsKeys::voiceAsrId));
}

// Restriction narrows the offered list, not providers(), which still holds both. Index 0 must
// therefore be resolved against the narrowed list: it gives "m", whereas the full list would give
// "o".
TEST_F(VoiceSettingsScreenStateTest, ARestrictingRegionHidesTheVendorsServicesFromTheChoice) {
    storeVoiceService(
        voiceService(QStringLiteral("o"), QStringLiteral("OpenAI"), VoiceProtocol::openAi));
    storeVoiceService(voiceService(QStringLiteral("m"), QStringLiteral("MiMo")));
    storefront.restrictVendor();
    auto state = page();
    EXPECT_EQ(state->providers().size(), 2u);
    host.actionListAnswers = {0};
    await(state->choose(true));
    EXPECT_EQ(offered(), (QStringList{QStringLiteral("MiMo"), QStringLiteral("i18n.none")}));
    EXPECT_EQ(settingRow(settingsKeys::voiceAsrId), QStringLiteral("m"));
}

TEST_F(VoiceSettingsScreenStateTest, AFailedChoiceShowsTheLocalDataAlertAndReloads) {
    storeVoiceService(voiceService(QStringLiteral("v1"), QStringLiteral("Mine")));
    storeVoiceService(voiceService(QStringLiteral("v2"), QStringLiteral("Other")));
    auto state = page();
    // Created after the load and kept alive to the end, so the refusal covers the write made by
    // choose(). Two services keep the load from storing a default, which leaves both the row and
    // the state empty beforehand.
    const RefusedSetting refused(temp, settingsKeys::voiceAsrId);
    host.actionListAnswers = {0};
    await(state->choose(true));
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].title->text, QStringLiteral("i18n.unable_to_save"));
    EXPECT_EQ(host.alerts[0].text.text, QStringLiteral("i18n.local_data_error"));
    EXPECT_FALSE(settingRow(settingsKeys::voiceAsrId));
    // The picked v1 must not linger in the state once its write failed.
    EXPECT_FALSE(state->asrId());
}

TEST_F(VoiceSettingsScreenStateTest, OverlappingChoicesLeaveTheLastWriteShown) {
    storeVoiceService(voiceService(QStringLiteral("v1"), QStringLiteral("Mine")));
    storeVoiceService(voiceService(QStringLiteral("v2"), QStringLiteral("Other")));
    auto state = page();
    host.actionListAnswers = {0, 1};
    // Both choices are started before either is awaited. They take answers 0 and 1 in order, so v1
    // and then v2 are written, and the state must agree with the row at the end.
    auto first = state->choose(true);
    auto second = state->choose(true);
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(settingRow(settingsKeys::voiceAsrId), QStringLiteral("v2"));
    EXPECT_EQ(state->asrId(), QStringLiteral("v2"));
}

TEST_F(VoiceSettingsScreenStateTest, EditingOpensTheEditorAndReloadsOnceItClosed) {
    auto state = page();
    // Plays the editor: it checks that the request is for a new service, saves one, and closes
    // with an empty result. The new service can thus reach the page only through a reload from the
    // store.
    host.pageAnswer = [this](const std::any& request) -> QCoro::Task<std::any> {
        EXPECT_FALSE(std::any_cast<VoiceServiceEditorRequest>(request).config);
        auto saving = store().saveVoiceProvider(
            voiceService(QStringLiteral("n"), QStringLiteral("New")), QStringLiteral("sk-n"));
        co_await std::move(saving);
        co_return std::any();
    };
    await(state->edit(std::nullopt));
    ASSERT_EQ(host.openedCount<VoiceServiceEditorRequest>(), 1);
    ASSERT_EQ(state->providers().size(), 1u);
    EXPECT_EQ(state->providers()[0].name, QStringLiteral("New"));

    // A copy, because edit() reloads the list this element comes from.
    const VoiceProviderConfig stored = state->providers()[0];
    // Without this reset the second editor would run the answer above, which expects a request
    // without a config.
    host.pageAnswer = {};
    await(state->edit(stored));
    EXPECT_EQ(host.lastOpened<VoiceServiceEditorRequest>()->config, stored);
}

// The row is written directly as a two-element array: an object whose id is the number 7, then a
// valid service. One bad element must cost only itself, so v1 remains.
TEST_F(VoiceSettingsScreenStateTest, AnUnreadableStoredElementIsLeftOutOfTheList) {
    const VoiceProviderConfig good = voiceService(QStringLiteral("v1"), QStringLiteral("Mine"));
    QString stored = QStringLiteral("[{\"id\":7},") + QString::fromUtf8(json::dump(good.toJson())) +
                     QStringLiteral("]");
    await(store().saveSetting(settingsKeys::voiceProviders, stored));
    auto state = page();
    ASSERT_EQ(state->providers().size(), 1u);
    EXPECT_EQ(state->providers()[0].id, QStringLiteral("v1"));
}

} // namespace
