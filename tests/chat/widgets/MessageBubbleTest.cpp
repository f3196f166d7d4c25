/*
 * Builds message bubbles as rows of a list with a given width and checks their geometry, texts and
 * reactions to clicks. A test fills a data record, stored or live, and the fixture turns it into a
 * shown and laid-out widget whose callbacks write into the fixture's own lists and counter.
 * Switches on the fixture, such as which info fields show or whether speech is offered, are set
 * before the bubble is built. Positions are compared in whole pixels, mostly against the style
 * constants, so a change of those constants carries over to the tests.
 */
#include "chat/widgets/MessageBubble.h"

#include "chat/AttachmentImages.h"
#include "chat/widgets/AssistantMarkdown.h"
#include "chat/widgets/ChatAttachments.h"
#include "chat/widgets/ChatLoadingStatus.h"
#include "chat/widgets/ChatMessageMeta.h"
#include "core/AttachmentStore.h"
#include "search/widgets/SearchSources.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"
#include "ui/KitText.h"
#include "voice/widgets/SpeechPlaybackIndicator.h"

#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/TestImages.h"

#include <QAbstractButton>
#include <QAction>
#include <QLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <map>

namespace {

using S = SpeechPlaybackState;

// The callbacks and the field filter capture this fixture, so a bubble must not outlive it.
// Bubbles held as locals of a test body meet that, since the fixture is destroyed after the body
// has ended.
class MessageBubbleTest : public ::testing::Test {
protected:
    ChatMessage message(const char* role, QString content) {
        ChatMessage m;
        // The id is fixed because other checks count on it: the sources list is named sources_11,
        // and the read-aloud cases pass 11 as the id of this row.
        m.id = 11;
        m.role = QString::fromLatin1(role);
        m.content = std::move(content);
        return m;
    }
    ChatAttachment photo() {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        return files.write(QStringLiteral("photo.png"), QStringLiteral("image/png"),
                           testimages::encode(image, "png"), "png");
    }
    // The bubble as a row of a list of this width, shown and laid out.
    std::unique_ptr<MessageBubble> shown(MessageBubbleData data, int listWidth = 800) {
        MessageBubbleActions actions;
        actions.onCopy = [this](const QString& text) { copies << text; };
        actions.onOpenLink = [this](const QString& target) { links << target; };
        // Without speech the callback stays empty, and an empty callback is what makes the info
        // row leave out its button. The switch is read here, so changing it later does not affect
        // a bubble already built.
        if (withSpeech)
            actions.onSpeak = [this] { ++speaks; };
        auto bubble =
            std::make_unique<MessageBubble>(std::move(data), context(), std::move(actions));
        // The width has to be set first, with a provisional height, so that the parts are laid out
        // for it. The second resize then gives the height which that width asks for.
        bubble->resize(listWidth, 100);
        bubble->show();
        // A window as tall as a long reply would take the painter an age to fill; the parts
        // are placed by the width alone.
        bubble->resize(listWidth, std::min(bubble->heightForWidth(listWidth), 2000));
        // Delivers the pending show, resize and layout events. Without this a test could read
        // geometry from before the final size.
        QApplication::processEvents();
        return bubble;
    }
    MessageBubbleContext context() {
        // The filter goes through the member at the time of each call instead of copying it, so a
        // test can assign a new function to it between two bubbles. The thumbnails are lent by
        // pointer and stay owned by the fixture.
        return {[this](ChatInfoField field) { return show(field); }, &thumbnails, nullptr};
    }
    MessageBubbleData stored(ChatMessage m) {
        MessageBubbleData data;
        data.message = std::move(m);
        return data;
    }
    MessageBubbleData live(QString text) {
        MessageBubbleData data;
        data.message = message("assistant", std::move(text));
        data.live = true;
        return data;
    }

    // Declaration order matters here: the store is opened on the folder of the files, and the
    // thumbnails are built on the store. Destruction runs the other way, so each goes before what
    // it was built from.
    const EnglishTexts english;
    AttachmentFiles files;
    AttachmentStore store{files.folder()};
    AttachmentThumbnails thumbnails{store};
    std::function<bool(ChatInfoField)> show = [](ChatInfoField) { return true; };
    bool withSpeech = true;
    QStringList copies;
    QStringList links;
    int speaks = 0;
};

TEST_F(MessageBubbleTest, TheBubbleKeepsToItsCapOnTheSpeakersSide) {
    const QString longText = QStringLiteral("word ").repeated(400);
    for (const int listWidth : {360, 700, 884, 1280}) {
        for (const char* role : {"user", "assistant"}) {
            auto bubble = shown(stored(message(role, longText)), listWidth);
            const QRect box = bubble->bubble()->geometry();
            // The expected cap is the smallest of three limits: 760, 86% of the list rounded, and
            // the list less its padding on both sides. At 360 the share is 309.6, so 310; at 700
            // it is 602. At 884 it is 760.24, just where the fixed 760 takes over, and at 1280 it
            // would be 1101, so 760 holds again.
            const int cap = std::min(std::min(760, int(std::lround(listWidth * 0.86))),
                                     listWidth - 2 * IosStyle::messageBubble::rowPaddingH);
            EXPECT_EQ(box.width(), cap) << role << " at " << listWidth;
            // QRect::right() is the last column inside the box, not the one after it, hence the
            // extra 1: with a list of 360 the last column is 359, less the padding.
            if (QString::fromLatin1(role) == QLatin1String("user"))
                EXPECT_EQ(box.right(), listWidth - 1 - IosStyle::messageBubble::rowPaddingH);
            else
                EXPECT_EQ(box.left(), IosStyle::messageBubble::rowPaddingH);
        }
    }
}

TEST_F(MessageBubbleTest, AShortMessageTakesOnlyTheWidthItNeeds) {
    for (const char* role : {"user", "assistant"}) {
        auto bubble = shown(stored(message(role, QStringLiteral("Hi"))));
        EXPECT_LT(bubble->bubble()->width(), 100) << role;
        // The lower bound catches a bubble that has shrunk to its padding and left no room for the
        // text.
        EXPECT_GT(bubble->bubble()->width(), 2 * IosStyle::bubble::paddingH) << role;
    }
}

TEST_F(MessageBubbleTest, TheUserTextIsPlainSelectableAndSpaced) {
    // The text carries both HTML and Markdown marks, so either kind of parsing would change what
    // comes back. A user message has no markdown widget at all, so code that handles both roles
    // must check which of the two text widgets exists.
    auto bubble = shown(stored(message("user", QStringLiteral("<b>not bold</b> **nor this**"))));
    QTextEdit* text = bubble->userText();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(bubble->markdown(), nullptr);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("<b>not bold</b> **nor this**"));
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(text->document()->defaultFont().pixelSize(), 15);
    const QTextBlockFormat format = text->document()->firstBlock().blockFormat();
    EXPECT_EQ(format.lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
    // With the proportional type the number is a percentage of the font's normal line height, so
    // 145 means 1.45 lines and not 145 pixels.
    EXPECT_DOUBLE_EQ(format.lineHeight(), 145);
    EXPECT_EQ(text->palette().color(QPalette::Text), IosColors::current().userBubbleText);
}

TEST_F(MessageBubbleTest, HostileRepliesShowWithinTheCap) {
    const QString deepQuote = QStringLiteral("> ").repeated(300) + QStringLiteral("deep");
    QString deepList;
    // Line i is indented by 2 * i spaces, so each item nests one level below the one before, and
    // the last one, i = 199, starts after 398 spaces.
    for (int i = 0; i < 200; ++i)
        deepList += QStringLiteral("  ").repeated(i) + QStringLiteral("- level\n");
    // The cases are of two kinds: content that could push the text wider than the bubble, by an
    // unbreakable word or by indentation, and content that names outside targets. Both roles run
    // through all of them, because a user message takes the plain-text path and a reply the
    // Markdown one.
    const std::pair<const char*, QString> cases[] = {
        {"raw html", QStringLiteral("<script>alert(1)</script><img src=x onerror=y><table><tr>"
                                    "<td>cell</td></tr></table>")},
        {"remote image", QStringLiteral("![tracker](https://example.com/p.png)")},
        {"data image", QStringLiteral("![dot](data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEA"
                                      "AAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJ"
                                      "RU5ErkJggg==)")},
        {"other schemes", QStringLiteral("[a](javascript:alert(1)) [b](file:///etc/passwd) "
                                         "[c](mailto:x@y)")},
        {"1 MB code block", QStringLiteral("```\n") +
                                QStringLiteral("int x = 0; // filler\n").repeated(50000) +
                                QStringLiteral("```")},
        {"10,000-character word", QString(10000, QLatin1Char('w'))},
        {"deep quote", deepQuote},
        {"deep list", deepList},
        {"right to left",
         QStringLiteral("مرحبا بالعالم، هذا نص من اليمين إلى اليسار. ").repeated(40)},
    };
    for (const auto& [name, content] : cases) {
        for (const char* role : {"assistant", "user"}) {
            auto bubble = shown(stored(message(role, content)), 900);
            EXPECT_LE(bubble->bubble()->width(), MessageBubble::widthCap(900)) << name;
            QTextEdit* text = bubble->markdown() != nullptr
                                  ? static_cast<QTextEdit*>(bubble->markdown())
                                  : bubble->userText();
            EXPECT_LE(text->width(), MessageBubble::widthCap(900)) << name;
            // The document's width is fractional and the widget's is in whole pixels, so one pixel
            // is allowed for rounding. Anything wider would mean that the text had to scroll
            // sideways.
            EXPECT_LE(text->document()->size().width(), text->width() + 1) << name << role;
            EXPECT_GT(bubble->height(), 0) << name;
        }
    }
    EXPECT_TRUE(links.isEmpty()); // nothing opened by itself
}

TEST_F(MessageBubbleTest, ALinkGoesOutThroughTheBubblesLinkOperation) {
    auto bubble = shown(stored(message("assistant", QStringLiteral("Go [here](ftp://h/x) now"))));
    AssistantMarkdown* text = bubble->markdown();
    const QTextCursor found = text->document()->find(QStringLiteral("here"));
    ASSERT_FALSE(found.isNull());
    QTextCursor middle(text->document());
    // The found cursor selects the word, so its start plus 2 lies between the second and third
    // letters, he|re. Aiming at the middle keeps the click off the edges of the link.
    middle.setPosition(found.selectionStart() + 2);
    const QPoint at = text->cursorRect(middle).center();
    // cursorRect() gives viewport coordinates, so the click is sent to the viewport and not to the
    // text widget around it. The target must arrive as it was written, including its ftp scheme.
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(links, QStringList{"ftp://h/x"});
}

TEST_F(MessageBubbleTest, TheLiveBubble) {
    MessageBubbleData data = live(QStringLiteral("Part"));
    data.contextTrimmed = true;
    // The milliseconds are padded to three digits once there are seconds: 1005 becomes 1s 005ms.
    // Seconds are not turned into minutes, so 65000 further down reads 65s 000ms.
    data.elapsedMs = 1005;
    data.searching = true;
    auto bubble = shown(data);
    EXPECT_EQ(bubble->meta(), nullptr);
    ASSERT_NE(bubble->status(), nullptr);
    EXPECT_EQ(bubble->status()->text(), QStringLiteral("Searching the web · 1s 005ms"));
    // Both setters act on the existing status line. When searching ends, the text falls back to
    // the loading one and the running time stays.
    bubble->setSearching(false);
    bubble->setElapsedMs(65000);
    EXPECT_EQ(bubble->status()->text(), QStringLiteral("Loading · 65s 000ms"));
    ASSERT_NE(bubble->note(), nullptr);
    EXPECT_EQ(bubble->note()->key(), QStringLiteral("i18n.earlier_messages_were_omitted"));

    // Once stored, neither the note nor the status line shows, and the info row does.
    MessageBubbleData storedData = stored(message("assistant", QStringLiteral("Part")));
    storedData.contextTrimmed = true;
    auto kept = shown(storedData);
    EXPECT_EQ(kept->note(), nullptr);
    EXPECT_EQ(kept->status(), nullptr);
    EXPECT_NE(kept->meta(), nullptr);

    MessageBubbleData quiet = live(QStringLiteral("Part"));
    quiet.showStatus = false;
    // The temporary bubble lives until the end of the full expression, which includes the
    // comparison. Keeping the returned pointer for a later statement would leave it dangling.
    EXPECT_EQ(shown(quiet)->status(), nullptr);
}

// Attachments that could not be read leave the message shown with its text and a note.
TEST_F(MessageBubbleTest, UnreadableAttachmentsGiveANoteInsteadOfTiles) {
    for (const char* role : {"user", "assistant"}) {
        SCOPED_TRACE(role);
        MessageBubbleData data = stored(message(role, QStringLiteral("With files")));
        // The attachment list itself stays empty here, so the flag alone has to bring up the note.
        data.message.attachmentsUnreadable = true;
        auto bubble = shown(data);
        EXPECT_EQ(bubble->attachments(), nullptr);
        ASSERT_NE(bubble->note(), nullptr);
        EXPECT_EQ(bubble->note()->key(), QStringLiteral("i18n.attachments_unreadable"));
    }
}

TEST_F(MessageBubbleTest, EmptyTextWithAttachmentsShowsTheTilesWithoutAGap) {
    for (const bool isLive : {false, true}) {
        MessageBubbleData data = isLive ? live({}) : stored(message("user", {}));
        // A status line would add to the height of the live bubble and spoil the comparison below,
        // which allows for the tiles and the frame's margins and nothing else.
        data.showStatus = false;
        data.message.attachments = {photo()};
        auto bubble = shown(data);
        ASSERT_NE(bubble->attachments(), nullptr);
        const QMargins frame = bubble->bubble()->layout()->contentsMargins();
        EXPECT_EQ(bubble->bubble()->height(),
                  bubble->attachments()->sizeHint().height() + frame.top() + frame.bottom())
            << isLive;
    }
    // With text, the gap of 8 separates the tiles from it.
    MessageBubbleData withText = stored(message("user", QStringLiteral("see")));
    withText.message.attachments = {photo()};
    auto bubble = shown(withText);
    const QRect tiles = bubble->attachments()->geometry();
    // QRect::bottom() is the last row inside the tiles, so the free rows between are top - bottom
    // - 1. With tiles ending at row 49 and text starting at 58, that is 58 - 49 - 1 = 8.
    EXPECT_EQ(bubble->userText()->geometry().top() - tiles.bottom() - 1,
              IosStyle::messageBubble::attachmentsGap);
}

TEST_F(MessageBubbleTest, CopyOnTheLiveBubbleTakesTheTextAsPressed) {
    auto bubble = shown(live(QStringLiteral("first")));
    // The callback gets the text at the moment of the trigger. Content that streams in afterwards
    // must not reach the earlier copy, while the next trigger has to see it.
    bubble->copyAction()->trigger();
    bubble->setContent(QStringLiteral("first and more"));
    EXPECT_EQ(copies, QStringList{"first"});
    bubble->copyAction()->trigger();
    EXPECT_EQ(copies, (QStringList{"first", "first and more"}));
}

TEST_F(MessageBubbleTest, SourcesSitUnderAReplyWithTheirNames) {
    ChatMessage m = message("assistant", QStringLiteral("text"));
    m.searchSources = {
        SearchSource{QStringLiteral("Title"), QStringLiteral("https://a.b/x"), {}, std::nullopt}};
    auto storedBubble = shown(stored(m));
    ASSERT_NE(storedBubble->searchSources(), nullptr);
    // The name comes from the message id for a stored reply. A live one gets the fixed suffix
    // instead, even though the fixture gives its message the same id 11.
    EXPECT_EQ(storedBubble->searchSources()->objectName(), QStringLiteral("sources_11"));
    EXPECT_GE(storedBubble->searchSources()->y(), storedBubble->bubble()->geometry().bottom());
    MessageBubbleData liveData = live(QStringLiteral("text"));
    liveData.message.searchSources = m.searchSources;
    EXPECT_EQ(shown(liveData)->searchSources()->objectName(), QStringLiteral("sources_live"));
    // A user message never lists sources.
    ChatMessage user = m;
    user.role = QStringLiteral("user");
    EXPECT_EQ(shown(stored(user))->searchSources(), nullptr);
}

TEST_F(MessageBubbleTest, TheInfoRowSitsFourBelowWithItsButtons) {
    ChatMessage m = message("assistant", QStringLiteral("text"));
    m.providerName = QStringLiteral("A service with a really long name that cannot fit at all "
                                    "whatever the width of the window is");
    // Both names are far too long for the row, so their width limits are sure to apply: 62% of 600
    // is 372 for the service, and 70% is 420 for the model.
    m.modelId = QString(300, QLatin1Char('m'));
    m.totalMs = 1234;
    auto bubble = shown(stored(m), 600);
    ChatMessageMeta* meta = bubble->meta();
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->y() - bubble->bubble()->geometry().bottom() - 1, IosStyle::messageMeta::topGap);
    EXPECT_LE(meta->width(), 600);
    QWidget* service = meta->findChild<QWidget*>(QStringLiteral("message-meta-service"));
    QWidget* model = meta->findChild<QWidget*>(QStringLiteral("message-meta-model"));
    ASSERT_NE(service, nullptr);
    ASSERT_NE(model, nullptr);
    EXPECT_LE(service->width(), int(600 * 0.62));
    EXPECT_LE(model->width(), int(600 * 0.70));
    QAbstractButton* copy = meta->copyButton();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->size(), QSize(44, 44));
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copy"));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(copies, QStringList{"text"});
    ASSERT_NE(meta->speechButton(), nullptr);
    EXPECT_EQ(meta->speechButton()->size(), QSize(44, 44));
    QTest::mouseClick(meta->speechButton(), Qt::LeftButton);
    EXPECT_EQ(speaks, 1);
    // The user's row starts at the right.
    auto user = shown(stored(message("user", QStringLiteral("text"))), 600);
    EXPECT_EQ(user->meta()->geometry().right(), 600 - 1 - IosStyle::messageBubble::rowPaddingH);
}

TEST_F(MessageBubbleTest, AWrappedInfoRowOfTheUsersEndsEveryLineAtTheRight) {
    ChatMessage m = message("user", QStringLiteral("text"));
    m.providerName = QStringLiteral("A service with a long name");
    m.modelId = QStringLiteral("a-model-with-a-long-identifier-of-its-own");
    auto bubble = shown(stored(m), 420);
    ChatMessageMeta* meta = bubble->meta();
    ASSERT_NE(meta, nullptr);
    // Each line's right end: the items of one line share their top.
    std::map<int, int> lineEnds;
    // Direct children share the row's coordinates. Deeper widgets report positions within their
    // own parent, and these would mix up the lines.
    for (const QWidget* item : meta->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (item->isVisible())
            lineEnds[item->y()] = std::max(lineEnds[item->y()], item->geometry().right());
    }
    // If everything fitted on one line, the loop below would say nothing about wrapping, so the
    // test stops here instead of passing for the wrong reason.
    ASSERT_GE(lineEnds.size(), 2u) << "the row wraps";
    for (const auto& [top, right] : lineEnds)
        EXPECT_EQ(right, meta->width() - 1) << "line at " << top;
}

TEST_F(MessageBubbleTest, TheInfoRowsTextsHaveAccessibleNames) {
    ChatMessage m = message("assistant", QStringLiteral("text"));
    m.providerName = QStringLiteral("Service");
    m.modelId = QStringLiteral("model-1");
    m.totalMs = 1234;
    auto bubble = shown(stored(m), 600);
    ChatMessageMeta* meta = bubble->meta();
    ASSERT_NE(meta, nullptr);
    QStringList names;
    for (const QWidget* child : meta->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        names.append(child->accessibleName());
    ASSERT_FALSE(meta->texts().isEmpty());
    // The service and model names are added by hand so that they are checked along with the other
    // texts. Each must appear in full as the accessible name of some child.
    for (const QString& text : meta->texts() + QStringList{"Service", "model-1"})
        EXPECT_TRUE(names.contains(text)) << text.toStdString();
}

TEST_F(MessageBubbleTest, ReadAloudInItsFourCases) {
    struct Case {
        const char* name;
        RowSpeech speech;
        S shows;
        bool enabled;
    };
    // The arguments of rowSpeech are the playback state, the id of the message being read and the
    // id of this row. With 12 being read and this row being 11, the row shows idle but is
    // disabled. The row being read stays enabled while playing, so that a press can stop it, and
    // is disabled while loading.
    const Case cases[] = {
        {"idle", rowSpeech(S::idle, std::nullopt, 11), S::idle, true},
        {"another playing", rowSpeech(S::playing, 12, 11), S::idle, false},
        {"this loading", rowSpeech(S::loading, 11, 11), S::loading, false},
        {"this playing", rowSpeech(S::playing, 11, 11), S::playing, true},
    };
    for (const Case& c : cases) {
        MessageBubbleData data = stored(message("assistant", QStringLiteral("text")));
        data.speech = c.speech;
        auto bubble = shown(data);
        QAbstractButton* button = bubble->meta()->speechButton();
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(bubble->meta()->speechIndicator()->state(), c.shows) << c.name;
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(button->accessibleName(), SpeechPlaybackIndicator::label(c.shows)) << c.name;
        // A disabled button ignores the click, so the counter tells whether the press really got
        // through, beyond what isEnabled() reports.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(speaks, c.enabled ? 1 : 0) << c.name;
        // The counter belongs to the fixture and is shared by all the cases, so it has to go back
        // to zero or the next case would start from 1.
        speaks = 0;
        // The same bubble follows a change of state without being built again.
        bubble->setSpeech(rowSpeech(S::idle, std::nullopt, 11));
        EXPECT_TRUE(button->isEnabled()) << c.name;
        EXPECT_EQ(button->accessibleName(), QStringLiteral("Read reply aloud")) << c.name;
    }
}

TEST_F(MessageBubbleTest, TheReadAloudButtonIsNamedForItsStateInTheLanguage) {
    MessageBubbleData data = stored(message("assistant", QStringLiteral("text")));
    data.speech = rowSpeech(S::playing, 11, 11);
    auto bubble = shown(data);
    QAbstractButton* button = bubble->meta()->speechButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Stop reading aloud"));
    EXPECT_EQ(bubble->meta()->speechIndicator()->size(), QSize(20, 20));
    // The indicator's geometry is in its parent's coordinates, so it can be compared with the
    // button's rect() because it sits inside the button. In a button 44 wide, an indicator of 20
    // placed at 12 covers 12 to 31, and both centres come out at 21.
    EXPECT_EQ(bubble->meta()->speechIndicator()->geometry().center(), button->rect().center());
    // The new texts must be loaded before the event goes out, since the event is what makes the
    // row take its names again. sendEvent() returns after delivery, so the name can be checked at
    // once, on the same button as before.
    await(I18n::load(AppLanguage::zh));
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(bubble->meta(), &change);
    EXPECT_EQ(button->accessibleName(), QString::fromUtf8("停止朗读"));
}

TEST_F(MessageBubbleTest, AbsentValuesDropTheirItems) {
    withSpeech = false;
    auto bubble = shown(stored(message("assistant", QStringLiteral("text"))));
    ChatMessageMeta* meta = bubble->meta();
    EXPECT_EQ(meta->findChild<QWidget*>(QStringLiteral("message-meta-service")), nullptr);
    EXPECT_EQ(meta->findChild<QWidget*>(QStringLiteral("message-meta-model")), nullptr);
    // No provider, model or time was set, so what remains is the length of the content: "text" has
    // 4 characters.
    EXPECT_EQ(meta->texts(), QStringList{"4 chars"});
    EXPECT_EQ(meta->speechButton(), nullptr);
    for (const QString& text : meta->texts())
        EXPECT_FALSE(text.contains(QStringLiteral("—")));
}

TEST_F(MessageBubbleTest, WithEveryItemOffTheRowTakesNoSpace) {
    show = [](ChatInfoField) { return false; };
    auto bubble = shown(stored(message("assistant", QStringLiteral("text"))));
    EXPECT_TRUE(bubble->meta()->isEmpty());
    // The row object still exists, but neither its height nor the gap above it may count. The
    // total is the bubble plus the padding above and below.
    EXPECT_EQ(bubble->height(),
              bubble->bubble()->height() + 2 * IosStyle::messageBubble::rowPaddingV);
    show = [](ChatInfoField field) { return field == ChatInfoField::copy; };
    auto onlyCopy = shown(stored(message("assistant", QStringLiteral("text"))));
    EXPECT_NE(onlyCopy->meta()->copyButton(), nullptr);
    // Speech is still offered by the fixture here, so this shows that the field filter can remove
    // the button even when the callback is there.
    EXPECT_EQ(onlyCopy->meta()->speechButton(), nullptr);
    EXPECT_TRUE(onlyCopy->meta()->texts().isEmpty());
}

TEST_F(MessageBubbleTest, TheStatusDigitsTakeEqualCells) {
    // Both times have the same form, 1s 111ms and 8s 888ms, and differ just in their digits. In
    // many fonts a 1 is narrower than an 8, and without equal cells the line would change width as
    // the time runs.
    ChatLoadingStatus ones(QStringLiteral("i18n.loading"), 1111);
    ChatLoadingStatus eights(QStringLiteral("i18n.loading"), 8888);
    EXPECT_EQ(ones.sizeHint().width(), eights.sizeHint().width());
    // A text that is no key shows as itself.
    ChatLoadingStatus plain(QStringLiteral("Thinking"), 5);
    // Below one second the seconds are left out and the milliseconds are not padded, so 5 gives
    // 5ms and not 005ms.
    EXPECT_EQ(plain.text(), QStringLiteral("Thinking · 5ms"));
}

} // namespace
