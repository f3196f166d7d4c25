// The id picker's controller without a window: what its two sections list for a server list,
// the examples and a query, its loads one at a time with their failures, and how the page
// closes (a row, the manual dialog or back).
#include "voice/VoiceCatalogPickerState.h"

#include "i18n/I18n.h"
#include "platform/http/HttpTypes.h"
#include "support/EnglishTexts.h"
#include "support/FakePageHost.h"
#include "support/HeldAnswers.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace voiceCatalogPickerStateTest {

using Kind = VoiceCatalogPickerState::RowKind;
using Options = QList<VoiceCatalogOption>;

// Reduces options to their ids so that a failed comparison prints readable text. Order counts,
// labels are ignored.
QStringList idsOf(const Options& options) {
    QStringList ids;
    for (const VoiceCatalogOption& option : options) {
        ids.append(option.id);
    }
    return ids;
}

// Builds options without labels, the form in which these tests hand over a server's list.
Options bare(const QStringList& ids) {
    Options options;
    for (const QString& id : ids) {
        options.append({id, std::nullopt});
    }
    return options;
}

// The held answers keep each load and each manual dialog open until the test answers it, so a test
// can look at the state in between. `state` is declared last and so destroyed first, while the
// host, the answers and the counters that its callbacks use still exist.
class VoiceCatalogPickerStateTest : public ::testing::Test {
protected:
    // Replaces the current picker and returns a reference into `state`. That reference dangles
    // after the next call of picker() or after state.reset(). The counters, `asked` and the host's
    // list of closes carry over from one picker to the next within a test.
    VoiceCatalogPickerState& picker(VoiceProtocol dialect, VoiceCatalogKind kind,
                                    bool withLoader = true) {
        VoiceCatalogPickerRequest request;
        request.title = QStringLiteral("Choose model");
        request.examples = voiceCatalogExamples(dialect, kind, QString());
        request.initialId = QStringLiteral("typed-id");
        if (withLoader) {
            // Counts the call before handing out a pending task, so `loads` tells how many loads
            // were started, not how many ended. Without this function the request has no loader at
            // all.
            request.loadOptions = [this] {
                ++loads;
                return answers.next();
            };
        }
        ManualVoiceIdAsk ask = [this](QString initialId) {
            asked.append(initialId);
            return manualIds.next();
        };
        state = std::make_unique<VoiceCatalogPickerState>(std::move(request), host, ask);
        return *state;
    }
    // Reads the kinds through the model's role, row by row, as a view would. A test can thus
    // compare the whole layout, including where headers and notes stand.
    std::vector<Kind> kinds() const {
        std::vector<Kind> list;
        for (int row = 0; row < state->rowCount(); ++row) {
            list.push_back(state->index(row).data(VoiceCatalogPickerState::kindRole).value<Kind>());
        }
        return list;
    }
    QStringList keys() const {
        QStringList list;
        for (int row = 0; row < state->rowCount(); ++row) {
            const QString key =
                state->index(row).data(VoiceCatalogPickerState::textKeyRole).toString();
            // Option rows give no text key and are skipped, so ten rows with five options yield
            // five keys.
            if (!key.isEmpty()) {
                list.append(key);
            }
        }
        return list;
    }
    // Finds the row by id, since its number shifts with the headers, the server's ids and the
    // query. The result is -1 when no row holds the id.
    int rowOf(const QString& id) const {
        for (int row = 0; row < state->rowCount(); ++row) {
            if (state->index(row).data(VoiceCatalogPickerState::optionIdRole).toString() == id) {
                return row;
            }
        }
        return -1;
    }
    // Gives the id of the close numbered `at`, counted from 0. It is empty both when there were
    // fewer closes and when that close carried no QString, because the pointer form of any_cast
    // returns null instead of throwing.
    std::optional<QString> closedId(std::size_t at = 0) const {
        if (at >= host.closedWith.size()) {
            return std::nullopt;
        }
        const auto* id = std::any_cast<QString>(&host.closedWith[at]);
        return id != nullptr ? std::optional<QString>(*id) : std::nullopt;
    }

    EnglishTexts english;
    FakePageHost host;
    HeldAnswers<Options> answers;
    HeldAnswers<std::optional<QString>> manualIds;
    QStringList asked;
    int loads = 0;
    std::unique_ptr<VoiceCatalogPickerState> state;
};

TEST_F(VoiceCatalogPickerStateTest, ServerIdsComeFirstAndTheExamplesTheyReportShowOnce) {
    VoiceCatalogPickerState& p = picker(VoiceProtocol::openAi, VoiceCatalogKind::asr);
    // Before the first load there is no list, which is not the same as an empty one: a server may
    // well answer with nothing.
    EXPECT_EQ(p.serverOptions(), std::nullopt);
    EXPECT_EQ(idsOf(p.shownExamples()),
              idsOf(voiceCatalogExamples(VoiceProtocol::openAi, VoiceCatalogKind::asr, {})));
    p.refresh();
    // whisper-1 is also one of the four examples. It moves to the server's section and leaves
    // three examples, while my-asr is known to the server alone.
    answers.answer(bare({"whisper-1", "my-asr"}));
    EXPECT_EQ(idsOf(p.shownServerOptions()), (QStringList{"whisper-1", "my-asr"}));
    EXPECT_EQ(idsOf(p.shownExamples()),
              (QStringList{"gpt-transcribe", "gpt-4o-transcribe", "gpt-4o-mini-transcribe"}));
    // Each section is a header, its options and a note, and the manual entry ends the list: 1 + 2
    // + 1 for the server, 1 + 3 + 1 for the examples, and 1 make ten rows.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::header, Kind::option, Kind::option, Kind::note,
                                          Kind::header, Kind::option, Kind::option, Kind::option,
                                          Kind::note, Kind::manual}));
    EXPECT_EQ(keys(),
              (QStringList{"i18n.returned_by_server", "i18n.the_server_returned_these_ids",
                           "i18n.official_examples", "i18n.examples_come_from_official_docs",
                           "i18n.enter_an_id_manually"}));
    // Exact comparison: a differently written id is no report of the example.
    p.refresh();
    answers.answer(bare({"Whisper-1"}));
    // The second list replaces the first, so whisper-1 is no longer reported and the three
    // examples become four again.
    EXPECT_EQ(idsOf(p.shownExamples()).size(), 4);
}

TEST_F(VoiceCatalogPickerStateTest, AQueryMatchesIdsAndStoredLabelsWithoutLetterCase) {
    struct Case {
        VoiceProtocol dialect;
        VoiceCatalogKind kind;
        const char* query;
        QStringList server;
        QStringList examples;
    } cases[] = {
        {VoiceProtocol::openAi, VoiceCatalogKind::asr, "WHISPER", {"whisper-1"}, {}},
        {VoiceProtocol::openAi,
         VoiceCatalogKind::asr,
         " ",
         {"whisper-1", "my-asr"},
         {"gpt-transcribe", "gpt-4o-transcribe", "gpt-4o-mini-transcribe"}},
        {VoiceProtocol::openAi, VoiceCatalogKind::asr, "  mini ", {}, {"gpt-4o-mini-transcribe"}},
        // Labels as stored: the key matches, the English text does not.
        {VoiceProtocol::doubao,
         VoiceCatalogKind::voice,
         "i18n.da",
         {},
         {"zh_male_dayi_saturn_bigtts"}},
        {VoiceProtocol::doubao, VoiceCatalogKind::voice, "Da Yi", {}, {}},
        {VoiceProtocol::doubao,
         VoiceCatalogKind::voice,
         "VIVI",
         {},
         {"zh_female_vv_uranus_bigtts"}},
        {VoiceProtocol::mimo,
         VoiceCatalogKind::voice,
         "male_voice",
         {},
         {"冰糖", "茉莉", "苏打", "白桦", "Mia", "Chloe", "Milo", "Dean"}},
        {VoiceProtocol::mimo, VoiceCatalogKind::voice, "i18n.english_male", {}, {"Milo", "Dean"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        VoiceCatalogPickerState& p = picker(c.dialect, c.kind);
        p.refresh();
        // Only the openAi cases get server ids. The others load an empty list, so their matches
        // can come from the examples alone.
        answers.answer(c.dialect == VoiceProtocol::openAi ? bare({"whisper-1", "my-asr"})
                                                          : Options{});
        p.setQuery(QString::fromUtf8(c.query));
        // The query is kept trimmed: "  mini " becomes "mini", and a single blank becomes the
        // empty query, which hides nothing.
        EXPECT_EQ(p.query(), QString::fromUtf8(c.query).trimmed());
        EXPECT_EQ(idsOf(p.shownServerOptions()), c.server);
        // The match is a substring of the id or of the label key. "male_voice" also sits inside
        // "female_voice", so it finds eight mimo voices and drops only mimo_default, whereas
        // "i18n.english_male" is not part of "i18n.english_female_voice" and finds just two.
        EXPECT_EQ(idsOf(p.shownExamples()), c.examples);
    }
}

TEST_F(VoiceCatalogPickerStateTest, NothingMatchingLeavesTheGreyLineAndTheManualEntry) {
    VoiceCatalogPickerState& p = picker(VoiceProtocol::openAi, VoiceCatalogKind::tts);
    p.setQuery(QStringLiteral("no such model"));
    // A section without a match loses its header and note too, so a single line stands in for both
    // sections. The manual entry stays, because an id that no list knows can still be typed.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::empty, Kind::manual}));
    EXPECT_EQ(keys(), (QStringList{"i18n.no_matching_models", "i18n.enter_an_id_manually"}));
    // The deepseek dialect has no model examples at all.
    picker(VoiceProtocol::deepseek, VoiceCatalogKind::tts, false);
    // kinds() reads the new picker through `state`. The reference `p` belongs to the replaced one
    // and must not be used from here on.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::empty, Kind::manual}));
}

TEST_F(VoiceCatalogPickerStateTest, WithoutALoaderThereIsNoLoadAndTheNoteSaysSo) {
    VoiceCatalogPickerState& p = picker(VoiceProtocol::doubao, VoiceCatalogKind::voice, false);
    EXPECT_FALSE(p.canRefresh());
    // Both ways to start a load must do nothing here, as there is no function to call.
    p.firstFrameShown();
    p.refresh();
    EXPECT_FALSE(p.loading());
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(p.shownExamples().size(), 8);
    EXPECT_TRUE(keys().contains(QStringLiteral("i18n.no_api_key_catalog")));
    EXPECT_FALSE(keys().contains(QStringLiteral("i18n.examples_come_from_official_docs")));
    // The label role hands out the stored key, not its English text.
    EXPECT_EQ(p.index(rowOf(QStringLiteral("zh_male_dayi_saturn_bigtts")))
                  .data(VoiceCatalogPickerState::labelRole)
                  .toString(),
              QStringLiteral("i18n.da_yi"));
}

TEST_F(VoiceCatalogPickerStateTest, LoadsRunOneAtATimeAndTheFirstFrameStartsOnlyOne) {
    VoiceCatalogPickerState& p = picker(VoiceProtocol::openAi, VoiceCatalogKind::tts);
    int changes = 0;
    QObject::connect(&p, &VoiceCatalogPickerState::changed, [&] { ++changes; });
    // The load starts within this call, and the listener hears of it once before any answer
    // arrives.
    p.firstFrameShown();
    EXPECT_TRUE(p.loading());
    EXPECT_EQ(changes, 1);
    // With a load pending, neither a refresh nor another first frame may start a second one, so
    // the count stays at 1.
    p.refresh();
    p.firstFrameShown();
    EXPECT_EQ(loads, 1);
    answers.answer(bare({"tts-1"}));
    EXPECT_FALSE(p.loading());
    EXPECT_EQ(p.serverOptions(), bare({"tts-1"}));
    // Once the first load has ended, a repeated first frame still starts nothing. Only an explicit
    // refresh loads again.
    p.firstFrameShown();
    EXPECT_EQ(loads, 1);
    p.refresh();
    EXPECT_EQ(loads, 2);
    answers.answer({});
    // An empty list is a valid answer: it replaces the last one.
    EXPECT_EQ(p.serverOptions(), Options{});
}

TEST_F(VoiceCatalogPickerStateTest, AFailedLoadShowsItsTextAndKeepsTheLastList) {
    struct Case {
        const char* name;
        // A function rather than an exception object, so that each case can raise its own type,
        // and raise it twice.
        std::function<void(HeldAnswers<Options>&)> fail;
        QString error;
    };
    // A FormatException already carries text for the user, which is shown as it is. Other failures
    // hold technical words such as "slow" or "x" and are replaced by one general key.
    const std::vector<Case> cases = {
        {"the loader's own check",
         [](auto& a) { a.fail(FormatException(T(QStringLiteral("i18n.when_reusing_a_key")))); },
         T(QStringLiteral("i18n.when_reusing_a_key"))},
        {"the catalog's text",
         [](auto& a) {
             a.fail(FormatException(T(QStringLiteral("i18n.model_list_is_too_large"))));
         },
         T(QStringLiteral("i18n.model_list_is_too_large"))},
        {"a time-out",
         [](auto& a) {
             a.fail(http::HttpException(http::HttpFailureKind::Timeout, QStringLiteral("slow"),
                                        false, http::TimeoutPhase::Head));
         },
         QStringLiteral("i18n.model_list_unavailable_manual")},
        {"anything else", [](auto& a) { a.fail(std::runtime_error("x")); },
         QStringLiteral("i18n.model_list_unavailable_manual")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceCatalogPickerState& p = picker(VoiceProtocol::openAi, VoiceCatalogKind::asr);
        p.refresh();
        c.fail(answers);
        EXPECT_FALSE(p.loading());
        EXPECT_EQ(p.error(), c.error);
        // A failure before any success leaves the list absent, not empty, and the four examples
        // can still be chosen.
        EXPECT_EQ(p.serverOptions(), std::nullopt);
        EXPECT_EQ(p.shownExamples().size(), 4);
        // After a success, a failure keeps that list; the next load clears the error.
        p.refresh();
        answers.answer(bare({"whisper-1"}));
        EXPECT_EQ(p.error(), std::nullopt);
        p.refresh();
        // The error goes away when the new load starts, not when it ends: at this point the answer
        // is still held.
        EXPECT_EQ(p.error(), std::nullopt);
        c.fail(answers);
        EXPECT_EQ(p.error(), c.error);
        EXPECT_EQ(idsOf(p.shownServerOptions()), QStringList{"whisper-1"});
        EXPECT_TRUE(host.closedWith.empty());
    }
}

TEST_F(VoiceCatalogPickerStateTest, ALoadThatEndsAfterThePageWentTouchesNothing) {
    // The page goes away while its load is pending. The late answer must not reach the destroyed
    // state, which would be undefined behaviour. The second round does the same for a late
    // failure, which takes another path.
    picker(VoiceProtocol::openAi, VoiceCatalogKind::asr).refresh();
    state.reset();
    answers.answer(bare({"whisper-1"}));
    picker(VoiceProtocol::openAi, VoiceCatalogKind::asr).refresh();
    state.reset();
    answers.fail(FormatException(QStringLiteral("late")));
    EXPECT_TRUE(host.closedWith.empty());
}

TEST_F(VoiceCatalogPickerStateTest, ARowOrTheManualDialogClosesThePageWithTheId) {
    VoiceCatalogPickerState& p = picker(VoiceProtocol::mimo, VoiceCatalogKind::voice);
    // Without a load the rows are the examples alone, with their header at row 0.
    p.activate(rowOf(QStringLiteral("Chloe")));
    EXPECT_EQ(closedId(0), QStringLiteral("Chloe"));
    // Headers and notes are no choice.
    p.activate(0);
    // Row numbers run from 0 to rowCount() - 1, so this one is the first that does not exist.
    p.activate(p.rowCount()); // past the end
    EXPECT_EQ(host.closedWith.size(), 1u);
    // The manual row asks with the field's text; a cancel closes nothing.
    p.activate(p.rowCount() - 1);
    EXPECT_EQ(asked, QStringList{"typed-id"});
    manualIds.answer(std::nullopt);
    EXPECT_EQ(host.closedWith.size(), 1u);
    // Opens the same dialog without going through a row.
    p.enterManually();
    manualIds.answer(QStringLiteral("my-voice"));
    // The fake host only records closes, so one picker can close several times here. The cancel
    // added no entry, which puts this id at position 1.
    EXPECT_EQ(closedId(1), QStringLiteral("my-voice"));
    p.back();
    ASSERT_EQ(host.closedWith.size(), 3u);
    // Going back closes the page with an empty value, by which the caller can tell it from a
    // chosen id. The size is asserted first because position 2 is read here.
    EXPECT_FALSE(host.closedWith[2].has_value());
}

TEST_F(VoiceCatalogPickerStateTest, TheManualDialogAnsweringAfterThePageWentClosesNothing) {
    // The dialog outlives its page here, and the id it returns must not lead to a close.
    picker(VoiceProtocol::mimo, VoiceCatalogKind::voice).enterManually();
    state.reset();
    manualIds.answer(QStringLiteral("late-id"));
    EXPECT_TRUE(host.closedWith.empty());
}

} // namespace voiceCatalogPickerStateTest
