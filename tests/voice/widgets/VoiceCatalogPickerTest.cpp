// The id picker offscreen: its bar, search field, error line and rows as the controller has
// them, where taps and the manual dialog lead, the load after the first frame, and its frames in
// light and dark for a look by eye.
#include "voice/widgets/VoiceCatalogPicker.h"
#include "voice/widgets/ManualVoiceIdDialog.h"

#include "i18n/I18n.h"
#include "platform/http/HttpTypes.h"
#include "ui/AppRoutes.h"
#include "ui/AppTheme.h"
#include "ui/IosActionButton.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"
#include "voice/VoiceCatalogPickerState.h"

#include "support/EnglishTexts.h"
#include "support/FakePageHost.h"
#include "support/HeldAnswers.h"
#include "support/SpinUntil.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace voiceCatalogPickerTest {

using Options = QList<VoiceCatalogOption>;

// Options with an id and no display name, as a service's list gives them here.
Options bare(const QStringList& ids) {
    Options options;
    for (const QString& id : ids) {
        options.append({id, std::nullopt});
    }
    return options;
}

class VoiceCatalogPickerTest : public ::testing::Test {
protected:
    // A page in a window of its own, as the application shows it.
    VoiceCatalogPicker* open(VoiceProtocol dialect, VoiceCatalogKind kind, bool withLoader,
                             bool show = true) {
        VoiceCatalogPickerRequest request;
        request.title = QStringLiteral("Choose model");
        request.examples = voiceCatalogExamples(dialect, kind, QString());
        request.initialId = QStringLiteral("whisper-1");
        if (withLoader) {
            // Counts each request and leaves it unanswered until the test calls answer() or
            // fail(), so the loading state can be observed. With no loader set, the page has no
            // refresh control at all.
            request.loadOptions = [this] {
                ++loads;
                return answers.next();
            };
        }
        // Replacing the window destroys the previous page, so a test can open several in turn. The
        // window owns the page through its layout.
        window = std::make_unique<QWidget>();
        window->resize(420, 720);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        // The page asks this factory for its host and owns the result. The fixture keeps a plain
        // pointer, which is valid only as long as that page lives.
        auto* page = new VoiceCatalogPicker(std::move(request), [this](QWidget*) {
            auto made = std::make_unique<FakePageHost>();
            host = made.get();
            return made;
        });
        column->addWidget(page);
        // Waiting for exposure runs the event loop, which may already start the load. Tests that
        // need to act before the first frame pass false and show the window themselves.
        if (show) {
            window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        return page;
    }
    // Returns -1 when no row has the id. Row numbers shift with the query and with loaded options,
    // so look the row up again after either changes.
    static int rowOf(VoiceCatalogPicker* page, const QString& id) {
        const VoiceCatalogPickerState& state = page->state();
        for (int row = 0; row < state.rowCount(); ++row) {
            if (state.index(row).data(VoiceCatalogPickerState::optionIdRole).toString() == id) {
                return row;
            }
        }
        return -1;
    }
    static void tapRow(VoiceCatalogPicker* page, int row) {
        QListView* list = page->list();
        // A row outside the viewport has no point that can be clicked. Scrolling comes first, and
        // the events are processed so that the rectangle is read after the list has settled. The
        // click goes to the viewport, where item views take their mouse input.
        list->scrollTo(page->state().index(row));
        QApplication::processEvents();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(page->state().index(row)).center());
    }
    static bool shown(QWidget* widget) {
        // Asks whether the widget would be visible with its window shown, so the result doesn't
        // depend on the window itself. A null widget counts as not shown.
        return widget != nullptr && widget->isVisibleTo(widget->window());
    }
    ManualVoiceIdDialog* openManualDialog(VoiceCatalogPicker* page) {
        // Relies on manual entry being the last row. The dialog may appear only after more events,
        // hence the wait; on failure the result is null, which callers must check before use.
        tapRow(page, page->state().rowCount() - 1);
        EXPECT_TRUE(
            spinUntil([&] { return window->findChild<ManualVoiceIdDialog*>() != nullptr; }));
        return window->findChild<ManualVoiceIdDialog*>();
    }
    std::optional<QString> closedId() const {
        if (host == nullptr || host->closedWith.empty()) {
            return std::nullopt;
        }
        // The pointer form of any_cast gives null for another type instead of throwing. No close
        // and a close without an id therefore both return nullopt; a test that must tell them
        // apart reads closedWith.
        const auto* id = std::any_cast<QString>(&host->closedWith.back());
        return id != nullptr ? std::optional<QString>(*id) : std::nullopt;
    }

    const EnglishTexts english;
    HeldAnswers<Options> answers;
    int loads = 0;
    FakePageHost* host = nullptr;
    // Declared last so that it is destroyed first: the page's loader refers to the answers and the
    // counter above.
    std::unique_ptr<QWidget> window;
};

// Without a loader the page lives on its built-in examples: eight voices here, each labelled with
// its id and translated name.
TEST_F(VoiceCatalogPickerTest, AServiceWithoutAListHasNoRefreshAndAsksNothing) {
    VoiceCatalogPicker* page = open(VoiceProtocol::doubao, VoiceCatalogKind::voice, false);
    QApplication::processEvents();
    EXPECT_EQ(page->refreshButton(), nullptr);
    EXPECT_EQ(page->refreshSpinner(), nullptr);
    EXPECT_EQ(loads, 0);
    EXPECT_FALSE(shown(page->errorLine()));
    EXPECT_EQ(page->searchField()->placeholderText(), T(QStringLiteral("i18n.search_id_or_name")));
    EXPECT_EQ(page->state().shownExamples().size(), 8);
    const int dayi = rowOf(page, QStringLiteral("zh_male_dayi_saturn_bigtts"));
    ASSERT_GE(dayi, 0);
    EXPECT_EQ(page->state().index(dayi).data(Qt::DisplayRole).toString(),
              QStringLiteral("zh_male_dayi_saturn_bigtts, ") + T(QStringLiteral("i18n.da_yi")));
    // The id doesn't contain this text, so the row can stay in the list only through its name.
    page->searchField()->setText(QStringLiteral("i18n.da"));
    EXPECT_EQ(page->state().query(), QStringLiteral("i18n.da"));
    tapRow(page, rowOf(page, QStringLiteral("zh_male_dayi_saturn_bigtts")));
    EXPECT_EQ(closedId(), QStringLiteral("zh_male_dayi_saturn_bigtts"));
}

TEST_F(VoiceCatalogPickerTest, TheFirstFrameStartsTheLoadAndTheBarShowsItsSpinner) {
    VoiceCatalogPicker* page = open(VoiceProtocol::openAi, VoiceCatalogKind::asr, true);
    // The answer is still held back at this point, so the checks below see the page in the middle
    // of its load.
    ASSERT_TRUE(spinUntil([&] { return loads == 1; }));
    EXPECT_TRUE(page->state().loading());
    EXPECT_FALSE(shown(page->refreshButton()));
    EXPECT_FALSE(page->refreshButton()->isEnabled());
    EXPECT_TRUE(shown(page->refreshSpinner()));
    answers.answer(bare({"whisper-1", "my-asr"}));
    EXPECT_TRUE(shown(page->refreshButton()));
    EXPECT_TRUE(page->refreshButton()->isEnabled());
    EXPECT_FALSE(shown(page->refreshSpinner()));
    // Upper-case typing must find the lower-case id and drop "my-asr", so the search ignores case.
    QTest::keyClicks(page->searchField(), QStringLiteral("WHISPER"));
    EXPECT_EQ(page->state().shownServerOptions(), bare({"whisper-1"}));
    tapRow(page, rowOf(page, QStringLiteral("whisper-1")));
    EXPECT_EQ(closedId(), QStringLiteral("whisper-1"));
    // The bar's refresh loads again, once while it runs.
    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    // The click has started the second load and it is unanswered, so this call must be ignored; a
    // third load would make the counter 3.
    page->state().refresh();
    EXPECT_EQ(loads, 2);
}

// A FormatException carries a message meant for the user and is shown as it is, while a transport
// failure is replaced by the general advice to enter an id by hand. In both cases the three
// examples stay and refresh is enabled for another try.
TEST_F(VoiceCatalogPickerTest, AFailedLoadShowsItsLineAndKeepsTheExamples) {
    struct Case {
        const char* name;
        std::function<void(HeldAnswers<Options>&)> fail;
        QString line;
    };
    const std::vector<Case> cases = {
        {"the loader's own check",
         [](auto& a) { a.fail(FormatException(T(QStringLiteral("i18n.when_reusing_a_key")))); },
         T(QStringLiteral("i18n.when_reusing_a_key"))},
        {"a time-out",
         [](auto& a) {
             a.fail(http::HttpException(http::HttpFailureKind::Timeout, QStringLiteral("slow"),
                                        false, http::TimeoutPhase::Head));
         },
         T(QStringLiteral("i18n.model_list_unavailable_manual"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceCatalogPicker* page = open(VoiceProtocol::openAi, VoiceCatalogKind::tts, true);
        // Waits on the unanswered requests and not on the load counter, which keeps growing from
        // one case to the next.
        ASSERT_TRUE(spinUntil([&] { return answers.waiting() == 1; }));
        c.fail(answers);
        EXPECT_TRUE(shown(page->errorLine()));
        EXPECT_EQ(page->errorLine()->shownText(), c.line);
        EXPECT_EQ(page->state().shownExamples().size(), 3);
        EXPECT_TRUE(page->refreshButton()->isEnabled());
    }
}

TEST_F(VoiceCatalogPickerTest, BackClosesThePageWithNothing) {
    VoiceCatalogPicker* page = open(VoiceProtocol::mimo, VoiceCatalogKind::voice, false);
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    ASSERT_EQ(host->closedWith.size(), 1u);
    // Checked on the host directly, because closedId() would also be nullopt if the page had never
    // closed.
    EXPECT_FALSE(host->closedWith[0].has_value());
}

// Showing the window posts a call that starts the load later. No events run between the show and
// the reset or hide, so the page is gone or hidden when that call's turn comes, and it must then
// do nothing.
TEST_F(VoiceCatalogPickerTest, APageGoneBeforeItsFirstFrameStartsNoLoad) {
    open(VoiceProtocol::openAi, VoiceCatalogKind::asr, true, false);
    window->show();
    window.reset(); // the posted first-frame call has not run yet
    QApplication::processEvents();
    EXPECT_EQ(loads, 0);
    // Hidden before the call runs: still none.
    open(VoiceProtocol::openAi, VoiceCatalogKind::asr, true, false);
    window->show();
    window->hide();
    QApplication::processEvents();
    EXPECT_EQ(loads, 0);
    // Shown again, it is its first frame no more.
    window->show();
    // Showing the same page again must not make up for the load that was skipped.
    QApplication::processEvents();
    EXPECT_EQ(loads, 0);
}

// The dialog starts with the page's initial id. Its result is trimmed before it closes the page,
// so " tts-1 " returns "tts-1", and three spaces count as no input at all.
TEST_F(VoiceCatalogPickerTest, TheManualDialogReturnsTheTrimmedIdAndIgnoresBlanks) {
    VoiceCatalogPicker* page = open(VoiceProtocol::openAi, VoiceCatalogKind::tts, false);
    ManualVoiceIdDialog* dialog = openManualDialog(page);
    ASSERT_NE(dialog, nullptr);
    // An alert: centred on every platform.
    ASSERT_NE(window->findChild<ModalOverlay*>(), nullptr);
    EXPECT_EQ(window->findChild<ModalOverlay*>()->placement(), ModalOverlay::Placement::centred);
    QLineEdit* edit = dialog->field()->edit();
    EXPECT_EQ(edit->text(), QStringLiteral("whisper-1"));
    EXPECT_EQ(edit->placeholderText(), T(QStringLiteral("i18n.enter_a_model_or_voice")));
    EXPECT_TRUE(spinUntil([&] { return edit->hasFocus(); }));
    edit->setText(QStringLiteral("   "));
    // The button and the Return key are both tried with blank text, since each is a way to submit.
    // Events are then processed so that a close that was merely delayed would be noticed.
    QTest::mouseClick(dialog->useButton(), Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_NE(window->findChild<ManualVoiceIdDialog*>(), nullptr);
    EXPECT_TRUE(host->closedWith.empty());
    edit->setText(QStringLiteral(" tts-1 "));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !host->closedWith.empty(); }));
    EXPECT_EQ(closedId(), QStringLiteral("tts-1"));
    // Cancel closes only the dialog.
    host->closedWith.clear();
    // The page can be used again after its close because the fake host only records it.
    dialog = openManualDialog(page);
    // The dialog may be deleted while the test waits. This pointer turns null then, where the
    // plain one would dangle.
    QPointer<ManualVoiceIdDialog> watched = dialog;
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return watched.isNull() || !watched->isVisible(); }));
    QApplication::processEvents();
    EXPECT_TRUE(host->closedWith.empty());
}

// The limit counts UTF-16 units. The emoji takes two, at positions 160 and 161, so keeping 160
// units would leave half of it; the text is cut to 159 instead. The "bb" behind it is dropped too
// and does not move up into the free place.
TEST_F(VoiceCatalogPickerTest, TheManualFieldStopsAt160UnitsWithoutSplittingAPair) {
    struct Case {
        const char* name;
        QString pasted;
        qsizetype kept;
    } cases[] = {
        {"plain", QString(200, QLatin1Char('a')), 160},
        {"a pair across the limit",
         QString(159, QLatin1Char('a')) + QStringLiteral("\U0001F600") + QStringLiteral("bb"), 159},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The braces matter: with QString() this line would declare a function.
        ManualVoiceIdDialog dialog(QString{});
        QLineEdit* edit = dialog.field()->edit();
        QApplication::clipboard()->setText(c.pasted);
        edit->setFocus();
        // Goes through the clipboard because pasting puts the whole text in at once, unlike
        // typing, which would meet the limit one character at a time.
        edit->paste();
        EXPECT_EQ(edit->text(), c.pasted.left(c.kept));
    }
}

// ---- frames for a look by eye ---------------------------------------------------------------

class VoiceCatalogPickerGallery : public VoiceCatalogPickerTest {
protected:
    void save(const QString& name) {
        // Pending layout and paint work is finished first, so the image shows the state the test
        // has just set.
        QApplication::processEvents();
        frames.save(window->grab().toImage(), name);
    }
    // Takes the palette in force before the test applies its own two.
    const PaletteGuard palette{IosColors::current()};
    const GalleryFrames frames{};
};

// Walks one page through its looks and saves an image of each, in light and then in dark. Nothing
// compares the images; the test fails by assertion only if a load doesn't start or the dialog
// doesn't open.
TEST_F(VoiceCatalogPickerGallery, TheListsTheErrorLineAndTheManualDialog) {
    for (const bool dark : {false, true}) {
        const QString look = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Applied before the page is built, so its widgets start out in the right colours.
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, dark));
        VoiceCatalogPicker* page = open(VoiceProtocol::openAi, VoiceCatalogKind::asr, true);
        ASSERT_TRUE(spinUntil([&] { return answers.waiting() == 1; }));
        answers.answer(
            bare({"gpt-4o-mini-transcribe", "gpt-4o-transcribe", "whisper-1", "my-asr"}));
        // The look is part of each name, so the dark round doesn't overwrite the light one.
        save(QStringLiteral("voice-catalog-server-") + look);
        page->searchField()->setText(QStringLiteral("mini"));
        save(QStringLiteral("voice-catalog-query-") + look);
        page->state().refresh();
        // The failure arrives while the query "mini" is still set; clearing it next lets the error
        // line be seen with the unfiltered rows.
        answers.fail(FormatException(T(QStringLiteral("i18n.model_list_unavailable_manual"))));
        page->searchField()->clear();
        save(QStringLiteral("voice-catalog-error-") + look);
        ASSERT_NE(openManualDialog(page), nullptr);
        save(QStringLiteral("voice-catalog-manual-") + look);
        // Opening the next page replaces the window, and the manual dialog goes with it.
        open(VoiceProtocol::doubao, VoiceCatalogKind::voice, false);
        save(QStringLiteral("voice-catalog-doubao-") + look);
    }
}

} // namespace voiceCatalogPickerTest
