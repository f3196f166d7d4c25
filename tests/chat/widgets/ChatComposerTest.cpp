/*
 * Drives the chat composer with keys, clicks, input-method events, mouse and touch, and checks
 * which controls it shows and which callbacks it runs. The fixture owns what the composer only
 * borrows: the text document, the focus request and the counters behind the callbacks. A test
 * takes a default set from fields(), changes what it needs and hands the whole set to show(), so
 * one composer passes through several states as it would under a live screen. The hold-to-talk
 * tests reuse the same fixture with voice mode on and read the recorded pointer events.
 */
#include "chat/widgets/ChatComposer.h"

#include "chat/AttachmentImages.h"
#include "chat/ComposerFocus.h"
#include "chat/widgets/AttachmentTile.h"
#include "chat/widgets/ChatAttachments.h"
#include "chat/widgets/ComposerButton.h"
#include "chat/widgets/ComposerTextField.h"
#include "chat/widgets/HoldToTalkArea.h"
#include "core/AttachmentStore.h"
#include "core/Platform.h"
#include "ui/IosActivityIndicator.h"

#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/PlatformGuard.h"
#include "support/widgets/PaintCount.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// Stands in for the chat page's keyboard handling: plain Enter and Ctrl+Enter send unless an
// input-method composition is open; Shift+Enter goes on to the field.
class EnterRule final : public QObject {
public:
    // Keeps a reference to the field and filters its events, so it sees each key before the field
    // does.
    explicit EnterRule(ComposerTextField& field)
        : field_(field) {
        field.installEventFilter(this);
    }
    int sends = 0;

protected:
    // Returning true swallows the key; returning false lets it go on to the field.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
            return false;
        }
        // Enter on the numeric keypad carries KeypadModifier. Without masking it out, that key
        // would count as modified and reach the field instead of sending.
        const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
        // Exactly no modifier or exactly Ctrl passes this check. Shift, and also Ctrl+Shift, leave
        // the key to the field.
        if (held != Qt::NoModifier && held != Qt::ControlModifier) {
            return false;
        }
        // During a composition the key is swallowed all the same; it just does not count as a
        // send.
        if (!field_.composing()) {
            ++sends;
        }
        return true;
    }

private:
    ComposerTextField& field_;
};

// Sets the text being composed, which is not yet part of the document. An empty text ends the
// composition and inserts nothing.
void preedit(QWidget* field, const QString& text) {
    QInputMethodEvent event(text, {});
    QApplication::sendEvent(field, &event);
}

// The event carries no composed text, so it closes the composition and puts the committed text
// into the document in one step.
void commit(QWidget* field, const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(field, &event);
}

// Shared state for the composer tests, set up as a Linux desktop. Tests that need another platform
// place their own guard and build a second composer.
class ChatComposerTest : public ::testing::Test {
protected:
    // A complete idle set: a service exists, nothing is busy and nothing is attached. Since
    // setFields takes a whole set, a later call to show(fields()) also clears every flag a test
    // had set before.
    ChatComposerFields fields() {
        ChatComposerFields f;
        f.controller = &document;
        f.focusNode = &focus;
        f.hasProviders = true;
        f.onSend = [this] { ++sends; };
        f.onStop = [this] { ++stops; };
        f.onPickAttachment = [this] { ++picks; };
        f.onToggleVoiceMode = [this] { ++toggles; };
        // Removal is only recorded. The composer keeps its tile until the test passes in new
        // fields, as the screen would.
        f.onRemoveAttachment = [this](const ChatAttachment& a) { removed.append(a.name); };
        f.onVoiceDown = [this](const VoicePointerEvent& e) { voice.append({"down", e}); };
        f.onVoiceMove = [this](const VoicePointerEvent& e) { voice.append({"move", e}); };
        f.onVoiceUp = [this](const VoicePointerEvent& e) { voice.append({"up", e}); };
        f.onVoiceCancel = [this](const VoicePointerEvent& e) { voice.append({"cancel", e}); };
        return f;
    }
    ChatAttachment textFile(const char* name) {
        return files.write(QString::fromLatin1(name), QStringLiteral("text/plain"), "hi", "txt");
    }
    // The fields go in before the first showing, so the composer never appears without a document.
    // Later calls replace the fields and keep the size.
    void show(ChatComposerFields f) {
        composer.setFields(std::move(f));
        if (!composer.isVisible()) {
            composer.resize(600, 240);
            composer.show();
        }
    }

    // The order of these members matters. The platform is set before the composer is built, the
    // store needs the folder of files, the thumbnails need the store, and the composer needs the
    // thumbnails. Members are destroyed in reverse, so the composer goes before the document and
    // focus it borrows.
    PlatformGuard desktop{PlatformKind::linuxDesktop};
    EnglishTexts texts;
    AttachmentFiles files;
    AttachmentStore store{files.folder()};
    AttachmentThumbnails thumbnails{store};
    QTextDocument document;
    ComposerFocus focus;
    ChatComposer composer{thumbnails};
    int sends = 0;
    int stops = 0;
    int picks = 0;
    int toggles = 0;
    QStringList removed;
    // Each voice callback by kind, in order of arrival, with the event it was given.
    QList<std::pair<QString, VoicePointerEvent>> voice;
};

TEST_F(ChatComposerTest, TheInputMethodsCompositionHoldsBackEnter) {
    show(fields());
    ComposerTextField* field = composer.textField();
    EnterRule rule(*field);

    // Composed text is not in the document, so the composer still counts the message as empty and
    // keeps the attach form.
    preedit(field, QStringLiteral("ni"));
    EXPECT_TRUE(field->composing());
    EXPECT_TRUE(document.toPlainText().isEmpty());
    EXPECT_EQ(composer.rightForm(), ComposerRightForm::attach);
    // Both forms of Enter that would normally send are tried while the composition is open.
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter, Qt::ControlModifier);
    EXPECT_EQ(rule.sends, 0);

    commit(field, QStringLiteral("你"));
    EXPECT_FALSE(field->composing());
    EXPECT_EQ(document.toPlainText(), QStringLiteral("你"));
    EXPECT_EQ(composer.rightForm(), ComposerRightForm::send);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(rule.sends, 1);

    // A composition that is given up: the empty text closes it, and the character committed
    // earlier must stay as it was.
    preedit(field, QStringLiteral("hao"));
    EXPECT_TRUE(field->composing());
    preedit(field, QString());
    EXPECT_FALSE(field->composing());
    EXPECT_EQ(document.toPlainText(), QStringLiteral("你"));

    // EnterRule lets this one through, so the field adds a line break and the send count stays at
    // 1.
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(document.toPlainText(), QStringLiteral("你\n"));
    EXPECT_EQ(rule.sends, 1);
}

TEST_F(ChatComposerTest, TheFieldAnswersTheInputMethodsQueries) {
    show(fields());
    ComposerTextField* field = composer.textField();
    EXPECT_TRUE(field->testAttribute(Qt::WA_InputMethodEnabled));
    // Input methods place their candidate window by this rectangle, so it has to be valid and lie
    // within the field.
    const QRect cursor = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_TRUE(cursor.isValid());
    EXPECT_TRUE(field->rect().intersects(cursor));
}

TEST_F(ChatComposerTest, OnDesktopReturnBreaksTheLineInTheField) {
    show(fields());
    QTest::keyClicks(composer.textField(), QStringLiteral("a"));
    // No EnterRule is installed here, so this is the field's own answer to Return: a line break
    // and no call to onSend.
    QTest::keyClick(composer.textField(), Qt::Key_Return);
    EXPECT_EQ(document.toPlainText(), QStringLiteral("a\n"));
    EXPECT_EQ(sends, 0);
}

TEST_F(ChatComposerTest, OnPhonesReturnSends) {
    // The guard comes before the new composer, so that one is a phone composer from its
    // construction. The fixture's own composer was built for the desktop. Both use the same
    // document and counters.
    PlatformGuard phone(PlatformKind::android);
    ChatComposer phoneComposer(thumbnails);
    phoneComposer.setFields(fields());
    QTest::keyClicks(phoneComposer.textField(), QStringLiteral("a"));
    QTest::keyClick(phoneComposer.textField(), Qt::Key_Return);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(document.toPlainText(), QStringLiteral("a"));
    EXPECT_EQ(phoneComposer.textField()->placeholderText(), QStringLiteral("Message"));
}

TEST_F(ChatComposerTest, TheRightFormFollowsTypingWithoutRebuildingTheBar) {
    ChatComposerFields f = fields();
    // With no text typed, an attachment alone is enough for the send form.
    f.attachments = {textFile("a.txt")};
    f.voiceMode = false;
    show(f);
    // Taken while the strip exists. Neither dropping the attachment nor the typing below may raise
    // it.
    const int builds = composer.stripBuilds();
    EXPECT_EQ(composer.rightForm(), ComposerRightForm::send);
    show(fields());
    EXPECT_EQ(composer.rightForm(), ComposerRightForm::attach);
    EXPECT_TRUE(composer.attachButton()->isVisible());
    EXPECT_FALSE(composer.sendButton()->isVisible());

    ChatAttachments* strip = composer.strip();
    // Blanks alone are no message, so attach stays. The x turns the text into two blanks and a
    // letter, which brings send; Backspace leaves the two blanks and brings attach back.
    QTest::keyClicks(composer.textField(), QStringLiteral("  "));
    EXPECT_EQ(composer.rightForm(), ComposerRightForm::attach);
    QTest::keyClicks(composer.textField(), QStringLiteral("x"));
    EXPECT_TRUE(composer.sendButton()->isVisible());
    EXPECT_FALSE(composer.attachButton()->isVisible());
    QTest::keyClick(composer.textField(), Qt::Key_Backspace);
    EXPECT_TRUE(composer.attachButton()->isVisible());
    // The same strip pointer and build count show that typing only swapped the buttons and left
    // the strip alone.
    EXPECT_EQ(composer.strip(), strip);
    EXPECT_EQ(composer.stripBuilds(), builds);

    QTest::keyClicks(composer.textField(), QStringLiteral("y"));
    QTest::mouseClick(composer.sendButton(), Qt::LeftButton);
    EXPECT_EQ(sends, 1);
}

TEST_F(ChatComposerTest, TheControlsFollowTheScreensFlags) {
    ChatComposerFields f = fields();
    f.attachments = {textFile("a.txt")};
    show(f);
    ASSERT_NE(composer.strip(), nullptr);
    EXPECT_NE(composer.strip()->tiles().first()->removeButton(), nullptr);
    EXPECT_TRUE(composer.stripAttachButton()->isEnabled());

    // A send being prepared: the field takes no input but stays enabled, so it keeps the
    // keyboard.
    f = fields();
    f.attachments = {textFile("a.txt")};
    f.otherBusy = true;
    show(f);
    EXPECT_TRUE(composer.textField()->isReadOnly());
    EXPECT_TRUE(composer.textField()->isEnabled());
    // The keys go straight to the field, so it is the read-only state that turns them away, not a
    // lack of focus.
    QTest::keyClicks(composer.textField(), QStringLiteral("lost"));
    EXPECT_TRUE(document.isEmpty());
    EXPECT_FALSE(composer.sendButton()->isEnabled());
    EXPECT_FALSE(composer.stripAttachButton()->isEnabled());
    // The remove button is gone altogether while a send is prepared, whereas the strip's attach
    // button stays and is disabled.
    EXPECT_EQ(composer.strip()->tiles().first()->removeButton(), nullptr);

    // The reply under way: the field takes the next message, stop stands in for send.
    f = fields();
    // The document is empty, which would normally give the attach button; a running reply takes
    // precedence and shows stop.
    f.busy = true;
    show(f);
    EXPECT_FALSE(composer.textField()->isReadOnly());
    EXPECT_TRUE(composer.stopButton()->isVisible());
    EXPECT_FALSE(composer.attachButton()->isVisible());
    QTest::mouseClick(composer.stopButton(), Qt::LeftButton);
    EXPECT_EQ(stops, 1);

    // An import: the spinner in the attach button's place.
    f = fields();
    f.attaching = true;
    show(f);
    EXPECT_FALSE(composer.attachButton()->isVisible());
    EXPECT_TRUE(composer.findChildren<IosActivityIndicator*>().size() >= 1);

    // Not bound to its draft.
    f = fields();
    f.enabled = false;
    f.otherBusy = true;
    show(f);
    EXPECT_TRUE(composer.textField()->isReadOnly());
    EXPECT_FALSE(composer.modeButton()->isEnabled());

    // Idle: attach and mode act.
    show(fields());
    // Fresh fields have cleared the earlier flags, so each click must reach its callback exactly
    // once.
    QTest::mouseClick(composer.attachButton(), Qt::LeftButton);
    QTest::mouseClick(composer.modeButton(), Qt::LeftButton);
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(composer.modeButton()->accessibleName(), QStringLiteral("Switch to voice input"));
}

TEST_F(ChatComposerTest, PlaceholderAndRemoveLabelsAreTheRightTexts) {
    ChatComposerFields f = fields();
    f.attachments = {textFile("notes.txt")};
    show(f);
    EXPECT_EQ(composer.textField()->placeholderText(),
              QStringLiteral("Message (Shift+Enter for a new line)"));
    // The label includes the file name, so a screen reader can tell the remove buttons of several
    // tiles apart.
    EXPECT_EQ(composer.strip()->tiles().first()->removeButton()->accessibleName(),
              QStringLiteral("Remove notes.txt"));
    QTest::mouseClick(composer.strip()->tiles().first()->removeButton(), Qt::LeftButton);
    EXPECT_EQ(removed, QStringList({"notes.txt"}));
    f = fields();
    // Without a service only the placeholder changes. The field still accepts a draft.
    f.hasProviders = false;
    show(f);
    EXPECT_EQ(composer.textField()->placeholderText(), QStringLiteral("Add a model service first"));
    EXPECT_FALSE(composer.textField()->isReadOnly());
    // Screen readers name the field, in the language shown.
    EXPECT_EQ(composer.textField()->accessibleName(), T(QStringLiteral("i18n.message")));
    // The language itself does not change in this test, so a wrong name is planted first. Only a
    // field that sets its name again on LanguageChange can bring the right one back.
    composer.textField()->setAccessibleName(QStringLiteral("stale"));
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(composer.textField(), &change);
    EXPECT_EQ(composer.textField()->accessibleName(), T(QStringLiteral("i18n.message")));
}

TEST_F(ChatComposerTest, ANewPlaceholderIsPaintedAtOnce) {
    ChatComposerFields f = fields();
    f.hasProviders = false;
    show(f);
    // Waits for the first showing and lets its paints run, so the counter below starts from a
    // quiet field.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&composer));
    QApplication::processEvents();
    // A scrolling text field draws its content on the viewport, so that is the widget to watch.
    PaintCount paints(composer.textField()->viewport());
    // Only hasProviders differs from the set before. The document is untouched, so no text change
    // can cause the repaint.
    show(fields());
    QApplication::processEvents();
    EXPECT_EQ(composer.textField()->placeholderText(),
              QStringLiteral("Message (Shift+Enter for a new line)"));
    EXPECT_GT(paints.count, 0) << "the old placeholder would stay on screen";
}

// The screen answers a tile's remove button at once with new attachments: the strip it rebuilds
// must leave the pressed button whole until its click has ended.
TEST_F(ChatComposerTest, ARemoveThatRebuildsTheStripLetsTheClickEnd) {
    ChatComposerFields f = fields();
    f.attachments = {textFile("a.txt"), textFile("b.txt")};
    // Runs inside the button's clicked signal and replaces the fields there, so the strip that
    // holds the pressed button is swapped while the signal is still being delivered.
    f.onRemoveAttachment = [this](const ChatAttachment& a) {
        removed.append(a.name);
        ChatComposerFields after = fields();
        after.attachments = {textFile("b.txt")};
        composer.setFields(std::move(after));
    };
    show(f);
    QAbstractButton* remove = composer.strip()->tiles().first()->removeButton();
    int clicksEnded = 0;
    QObject watcher;
    // Qt calls receivers in the order they were connected, so this one runs after the composer's
    // own. If the callback destroyed the button outright, the count would stay at 0.
    QObject::connect(remove, &QAbstractButton::clicked, &watcher, [&] { ++clicksEnded; });
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(removed, QStringList({"a.txt"}));
    EXPECT_EQ(clicksEnded, 1) << "the click's later receivers still hear of it";
    // Carries out deletions put off with deleteLater. The new strip must survive this with its
    // single tile.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(composer.strip(), nullptr);
    ASSERT_EQ(composer.strip()->tiles().size(), 1);
}

TEST_F(ChatComposerTest, TheFieldGrowsToFiveLinesThenScrolls) {
    show(fields());
    ComposerTextField* field = composer.textField();
    // Heights are compared with one another instead of with fixed numbers, so the test does not
    // depend on the font.
    const int one = field->height();
    document.setPlainText(QStringLiteral("1\n2\n3"));
    const int three = field->height();
    document.setPlainText(QStringLiteral("1\n2\n3\n4\n5"));
    const int five = field->height();
    EXPECT_FALSE(field->verticalScrollBar()->isVisible());
    // Nine lines must give the same height as five, with the rest reached by scrolling.
    document.setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
    EXPECT_LT(one, three);
    EXPECT_LT(three, five);
    EXPECT_EQ(field->height(), five);
    EXPECT_GT(field->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(field->verticalScrollBar()->isVisible());
}

TEST_F(ChatComposerTest, APastedMegabyteIsKeptWhole) {
    show(fields());
    QString big;
    // Stops at the first whole line that brings the text to 1'048'576 UTF-16 units, so it ends
    // slightly above that or exactly on it.
    for (int i = 0; big.size() < 1'048'576; ++i) {
        big += QStringLiteral("line %1 of a long paste that goes on and on\n").arg(i);
    }
    composer.textField()->insertPlainText(big);
    EXPECT_EQ(document.toPlainText(), big);
    EXPECT_EQ(composer.rightForm(), ComposerRightForm::send);
    EXPECT_EQ(composer.textField()->height(), [&] {
        document.setPlainText(QStringLiteral("1\n2\n3\n4\n5"));
        return composer.textField()->height();
    }());
}

TEST_F(ChatComposerTest, TheTextOutlivesTheView) {
    {
        // The inner scope destroys this composer while the fixture's document lives on, so the
        // view must not own the text.
        ChatComposer shortLived(thumbnails);
        shortLived.setFields(fields());
        QTest::keyClicks(shortLived.textField(), QStringLiteral("kept"));
    }
    EXPECT_EQ(document.toPlainText(), QStringLiteral("kept"));
    // The text is already in the document when this composer receives it, so the send form has to
    // come from the fields alone, without any typing.
    show(fields());
    EXPECT_EQ(composer.textField()->toPlainText(), QStringLiteral("kept"));
    EXPECT_EQ(composer.rightForm(), ComposerRightForm::send);
}

TEST_F(ChatComposerTest, TheFocusRequestReachesTheField) {
    show(fields());
    // A widget has focus only in the active window, so the test waits for activation before
    // asking.
    composer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&composer));
    // Puts the focus elsewhere first, so that only the request can explain the field having it
    // afterwards.
    composer.modeButton()->setFocus();
    focus.request();
    EXPECT_TRUE(composer.textField()->hasFocus());
}

// The same fixture in voice mode, where the hold-to-talk area takes the place of the text field.
class HoldToTalkTest : public ChatComposerTest {
protected:
    // Reads transcribing when called, so a test sets that flag first. The area belongs to the
    // composer.
    HoldToTalkArea* area() {
        ChatComposerFields f = fields();
        f.voiceMode = true;
        f.transcribing = transcribing;
        show(f);
        return composer.holdToTalk();
    }
    bool transcribing = false;
};

TEST_F(HoldToTalkTest, MousePressesBecomePointerEvents) {
    HoldToTalkArea* hold = area();
    EXPECT_FALSE(composer.textField()->isVisible());
    EXPECT_EQ(hold->height(), HoldToTalkArea::areaHeight);
    EXPECT_EQ(hold->labelKey(), "i18n.hold_to_talk");
    EXPECT_EQ(hold->accessibleName(), QStringLiteral("Hold to speak, release to send"));
    // The mouse reports as pointer 0 and only the x position within the area is passed on: a press
    // at (10, 20) arrives as {0, 10}.
    QTest::mousePress(hold, Qt::LeftButton, {}, QPoint(10, 20));
    // Built by hand as a drag: no button causes the event, but the left one is listed as held.
    QMouseEvent move(QEvent::MouseMove, QPointF(30, 20), hold->mapToGlobal(QPointF(30, 20)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(hold, &move);
    QTest::mouseRelease(hold, Qt::LeftButton, {}, QPoint(40, 20));
    ASSERT_EQ(voice.size(), 3);
    EXPECT_EQ(voice[0], std::pair(QStringLiteral("down"), VoicePointerEvent{0, 10}));
    EXPECT_EQ(voice[1], std::pair(QStringLiteral("move"), VoicePointerEvent{0, 30}));
    EXPECT_EQ(voice[2], std::pair(QStringLiteral("up"), VoicePointerEvent{0, 40}));
}

TEST_F(HoldToTalkTest, MouseEventsMadeFromTouchAreIgnoredAndALostGrabCancels) {
    HoldToTalkArea* hold = area();
    // Marked as made by the system from a touch. The area handles the touch itself, so accepting
    // this press too would report one finger twice.
    QMouseEvent synthesized(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                            hold->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier, Qt::MouseEventSynthesizedBySystem);
    QApplication::sendEvent(hold, &synthesized);
    EXPECT_TRUE(voice.isEmpty());
    QTest::mousePress(hold, Qt::LeftButton, {}, QPoint(10, 20));
    // Losing the mouse grab means that no release will come, so the open press has to end as a
    // cancel.
    QEvent ungrab(QEvent::UngrabMouse);
    QApplication::sendEvent(hold, &ungrab);
    ASSERT_EQ(voice.size(), 2);
    EXPECT_EQ(voice[1].first, "cancel");
}

TEST_F(HoldToTalkTest, TouchesAndTheirCancelReachTheScreen) {
    HoldToTalkArea* hold = area();
    QPointingDevice* screen = QTest::createTouchDevice();
    // Each touchEvent sequence sends its event when the temporary object ends, so every line
    // delivers one step on its own. The ids 4 and 5 must come through unchanged.
    QTest::touchEvent(hold, screen).press(4, QPoint(12, 20));
    QTest::touchEvent(hold, screen).move(4, QPoint(22, 20));
    QTest::touchEvent(hold, screen).release(4, QPoint(22, 20));
    QTest::touchEvent(hold, screen).press(5, QPoint(12, 20));
    // A touch cancel made this way lists no points, so the area has to remember that pointer 5 was
    // down to name it.
    QTouchEvent cancel(QEvent::TouchCancel, screen);
    QApplication::sendEvent(hold, &cancel);
    QStringList kinds;
    for (const auto& [kind, event] : voice) {
        kinds.append(kind + QString::number(event.pointerId));
    }
    EXPECT_EQ(kinds, QStringList({"down4", "move4", "up4", "down5", "cancel5"}));
}

TEST_F(HoldToTalkTest, TranscribingTakesNoPressAndReadsSo) {
    transcribing = true;
    HoldToTalkArea* hold = area();
    EXPECT_EQ(hold->labelKey(), "i18n.transcribing");
    EXPECT_EQ(hold->accessibleName(), QStringLiteral("Transcribing…"));
    // A full press and release, so that neither half may report anything.
    QTest::mousePress(hold, Qt::LeftButton, {}, QPoint(10, 20));
    QTest::mouseRelease(hold, Qt::LeftButton, {}, QPoint(10, 20));
    EXPECT_TRUE(voice.isEmpty());
    EXPECT_FALSE(composer.modeButton()->isEnabled());
}

TEST_F(HoldToTalkTest, HeldTurnsTheAccentOnOver120Ms) {
    HoldToTalkArea* hold = area();
    ChatComposerFields f = fields();
    f.voiceMode = true;
    // The held look comes from this field, not from a press on the area; no pointer event is sent
    // here.
    f.voicePressed = true;
    show(f);
    // The amount is animated, so the test polls for it. The comparison is exact, which means the
    // animation has to finish on heldOpacity itself; 2000 ms leaves ample room for a slow machine.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return hold->heldAmount() == HoldToTalkArea::heldOpacity; }, 2000));
}

} // namespace
