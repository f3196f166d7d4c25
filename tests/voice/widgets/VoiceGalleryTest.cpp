/*
 * Draws the voice widgets in light and dark for two skins and saves a frame of each, so that
 * people can look at them, while a few checks guard what a picture must show. Each round applies a
 * look, builds a fresh window, waits until it is exposed, grabs it and then reads pixels or widget
 * state. The palette, the animation override and the application's style sheet are shared by the
 * whole process, so both tests put back what they change at the end.
 */
#include "chat/widgets/ChatMessageMeta.h"
#include "ui/AppTheme.h"
#include "ui/IosColors.h"
#include "ui/Motion.h"
#include "voice/widgets/SpeechPlaybackIndicator.h"
#include "voice/widgets/VoiceRecordingOverlay.h"

#include "support/EnglishTexts.h"
#include "support/FakeSystemAppearance.h"
#include "support/ManualClock.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/KitGallery.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The look's name goes into the saved frame's name and into failure messages: "blue-dark" with the
// cancel action gives "voice-overlay-blue-dark-cancel".
struct VoiceLook {
    PaletteSkin skin;
    bool dark;
    const char* name;
};

const VoiceLook voiceLooks[] = {{PaletteSkin::blue, false, "blue-light"},
                                {PaletteSkin::blue, true, "blue-dark"},
                                {PaletteSkin::wechat, false, "wechat-light"},
                                {PaletteSkin::wechat, true, "wechat-dark"}};

// The overlay over the kit gallery in each action, 7,350 ms in at level 0.6.
TEST(VoiceGallery, TheOverlayInEachActionAndLook) {
    const EnglishTexts english;
    const FakeSystemAppearance appearance;
    // Taken before the first applyAppTheme call, since that call replaces what
    // IosColors::current() returns.
    const IosPalette saved = IosColors::current();
    const GalleryFrames frames{};
    // Forces motion on whatever the machine's own setting says, so the wave moves with the manual
    // clock and the frames come out alike.
    motion::setAnimationsEnabledOverride([] { return true; });
    for (const VoiceLook& look : voiceLooks) {
        applyAppTheme(IosColors::resolve(look.skin, look.dark));
        QWidget window;
        window.resize(1100, 760);
        // The window owns the gallery and deletes it at the end of the look's round.
        auto* gallery = new KitGallery(&window);
        gallery->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (const auto& [action, name] : {std::pair{VoiceReleaseAction::send, "send"},
                                           std::pair{VoiceReleaseAction::cancel, "cancel"},
                                           std::pair{VoiceReleaseAction::review, "review"}}) {
            // Declared before the overlay, as are the values, so that the overlay, which works
            // with both, is destroyed first.
            ManualClock clock;
            VoiceOverlayValues values;
            values.setAction(action);
            values.setLevel(0.6);
            values.setElapsedMs(7'350);
            std::unique_ptr<VoiceRecordingOverlay> overlay(
                gallery->showRecordingOverlay(values, clock, clock));
            clock.advance(400); // the wave part of the way through
            QApplication::processEvents();
            frames.hold();
            const QImage image = window.grab().toImage();
            frames.save(image, QStringLiteral("voice-overlay-%1-%2").arg(look.name, name));
            // The circle's rim in the action's colour, the page below dimmed.
            const QWidget* circle =
                overlay->findChild<QWidget*>(QStringLiteral("voice-overlay-circle"));
            ASSERT_NE(circle, nullptr);
            // The sample is the middle of the circle's top edge, one pixel down, so it falls on
            // the border. Widget coordinates index the grabbed image directly, which needs a
            // device pixel ratio of 1.
            EXPECT_EQ(image.pixelColor(circle->mapTo(&window, QPoint(circle->width() / 2, 1))),
                      overlay->colour())
                << look.name << " " << name;
            // In a light look the page's left edge must be at least 40 darker than the plain
            // background: from a lightness of 255 it has to fall to 215 or less. A dark background
            // has little room to fall, so there it must merely not get lighter.
            EXPECT_LE(image.pixelColor(4, 300).lightness(),
                      IosColors::current().background.lightness() - (look.dark ? 0 : 40))
                << look.name;
        }
    }
    motion::setAnimationsEnabledOverride({});
    applyAppTheme(saved);
    // Cleared after the last theme call, so that no style sheet set along the way reaches later
    // tests.
    qApp->setStyleSheet(QString());
}

// A reply's info row with the read-aloud button in each state.
TEST(VoiceGallery, TheIndicatorInAReplysInfoRow) {
    const EnglishTexts english;
    const IosPalette saved = IosColors::current();
    const GalleryFrames frames{};
    for (const VoiceLook& look : voiceLooks) {
        applyAppTheme(IosColors::resolve(look.skin, look.dark));
        QWidget window;
        window.resize(420, 180);
        window.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&window);
        ChatMessage reply;
        reply.id = 7;
        reply.role = QStringLiteral("assistant");
        reply.content = QStringLiteral("About 8 minutes and 20 seconds.");
        reply.modelId = QStringLiteral("model-1");
        // Plain pointers for the checks below; the window owns the rows once the layout has taken
        // them.
        QList<ChatMessageMeta*> rows;
        for (const SpeechPlaybackState state :
             {SpeechPlaybackState::idle, SpeechPlaybackState::loading,
              SpeechPlaybackState::playing}) {
            // Limits the row to the model, the read-aloud button and the copy button, so the frame
            // does not depend on the other info fields.
            const auto show = [](ChatInfoField field) {
                return field == ChatInfoField::modelId || field == ChatInfoField::speech ||
                       field == ChatInfoField::copy;
            };
            auto* row =
                new ChatMessageMeta(reply, show, {[] {}, [] {}}, RowSpeech{state, true}, 400);
            column->addWidget(row);
            rows.append(row);
        }
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        frames.hold();
        const QImage image = window.grab().toImage();
        frames.save(image, QStringLiteral("voice-indicator-%1").arg(look.name));
        // The rows stand in the order of the states above: 0 is idle, 1 loading, 2 playing. Just
        // the loading one refuses clicks; while playing the button stays enabled.
        ASSERT_NE(rows[0]->speechButton(), nullptr);
        EXPECT_TRUE(rows[0]->speechButton()->isEnabled());
        EXPECT_FALSE(rows[1]->speechButton()->isEnabled());
        EXPECT_TRUE(rows[2]->speechButton()->isEnabled());
        EXPECT_EQ(rows[2]->speechIndicator()->state(), SpeechPlaybackState::playing);
    }
    applyAppTheme(saved);
    qApp->setStyleSheet(QString());
}

} // namespace
