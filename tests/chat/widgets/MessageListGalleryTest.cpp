// The message list in every look: saved as PNG files when TAVRINE_GALLERY_DIR names a folder,
// for a look by eye, and checked for the bubbles' own colours.
#include "chat/widgets/ChatMessageList.h"

#include "chat/AttachmentImages.h"
#include "chat/widgets/AssistantMarkdown.h"
#include "chat/widgets/MessageBubble.h"
#include "core/AttachmentStore.h"
#include "ui/AppTheme.h"
#include "ui/IosKit.h"

#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/ManualClock.h"
#include "support/TestImages.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextFrame>
#include <QTextTable>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

// One skin on its light or dark side. The name goes into the saved picture's file name and is
// printed when a check fails, so each entry needs a name of its own.
struct ListLook {
    PaletteSkin skin;
    bool dark;
    const char* name;
};

const ListLook listLooks[] = {
    {PaletteSkin::blue, false, "light"},          {PaletteSkin::blue, true, "dark"},
    {PaletteSkin::teal, false, "teal-light"},     {PaletteSkin::teal, true, "teal-dark"},
    {PaletteSkin::wechat, false, "wechat-light"}, {PaletteSkin::wechat, true, "wechat-dark"},
    {PaletteSkin::violet, false, "violet-light"}, {PaletteSkin::violet, true, "violet-dark"},
};

// One reply that runs through a heading, bold text, a link, inline code, a nested list, a fenced
// block and a table. The table has to stay: without it listTableGrid finds nothing and the test
// stops at its has_value check.
const char* replyText = R"(## Three ways

Here is a **short** answer with a [link](https://example.com) and `inline code`.

1. First, the list
2. Then a second item
   - with a nested point

```cpp
int main() {
    return 0;
}
```

| Name | Value |
|------|-------|
| alpha | 1 |
| beta | 2 |
)";

// How far two colours lie apart: the sum of their channels' differences.
int listColourStep(const QColor& a, const QColor& b) {
    // Alpha plays no part, and the result runs from 0 for equal colours to 765 for black against
    // white. For example, (250, 250, 250) and (240, 245, 250) lie 10 + 5 + 0 = 15 apart.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// The colour of the grid of the first table in view's reply; none without a table.
std::optional<QColor> listTableGrid(AssistantMarkdown* view) {
    // Only direct children of the root frame are looked at, so a table nested in another frame is
    // not found.
    for (QTextFrame* frame : view->document()->rootFrame()->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            // This is the colour the document's format asks for, not proof that it was painted;
            // listShows looks for it in the picture.
            return table->format().borderBrush().color();
        }
    }
    return std::nullopt;
}

// Whether shot shows colour anywhere inside area of window.
bool listShows(const QImage& shot, const QRect& area, const QColor& colour) {
    // The area comes in the window's logical units, while the picture counts device pixels. At a
    // ratio of 2, an area at (10, 20) sized 100 by 50 becomes one at (20, 40) sized 200 by 100.
    const QRect pixels(area.topLeft() * shot.devicePixelRatio(),
                       area.size() * shot.devicePixelRatio());
    // QRect's bottom() and right() are the last pixels inside the rectangle, hence the loops that
    // include them.
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            // The match is exact: a line blended with its background does not count, but a single
            // pixel in the full colour is enough.
            if (shot.pixelColor(x, y) == colour) {
                return true;
            }
        }
    }
    return false;
}

class MessageListGallery : public ::testing::Test {
protected:
    // Writes a plain one-colour PNG through files, so the attachment has real bytes on disk for
    // the thumbnails to decode.
    ChatAttachment image(const char* name, Qt::GlobalColor colour) {
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(colour);
        return files.write(QString::fromLatin1(name), QStringLiteral("image/png"),
                           testimages::encode(picture, "png"), "png");
    }
    // The ids matter: the test finds the reply as 2 and the long user message as 3. The first
    // message brings the attachments, the second the Markdown with its times and token counts, the
    // third a text long enough to wrap.
    std::vector<ChatMessage> conversation() {
        ChatMessage first;
        first.id = 1;
        first.role = QStringLiteral("user");
        first.content = QStringLiteral("What are these two pictures?");
        first.attachments = {image("sea.png", Qt::darkCyan), image("sun.png", Qt::darkYellow)};
        ChatMessage answer;
        answer.id = 2;
        answer.role = QStringLiteral("assistant");
        answer.content = QString::fromUtf8(replyText);
        answer.providerName = QStringLiteral("DeepSeek");
        answer.providerPresetId = QStringLiteral("deepseek");
        answer.modelId = QStringLiteral("deepseek-chat");
        answer.firstTokenMs = 640;
        answer.totalMs = 4321;
        answer.inputTokens = 812;
        answer.outputTokens = 236;
        ChatMessage again;
        again.id = 3;
        again.role = QStringLiteral("user");
        again.content = QStringLiteral("Thanks! And a longer follow-up question that wraps over "
                                       "more than one line, to see how the user's bubble grows.");
        again.providerName = QStringLiteral("DeepSeek");
        again.modelId = QStringLiteral("deepseek-chat");
        return {first, answer, again};
    }

    const EnglishTexts english;
    // Takes the palette in force before the test applies its first look.
    const PaletteGuard palette{IosColors::current()};
    AttachmentFiles files;
    // The order of these members counts: the store is built on the folder of files and the
    // thumbnails on the store, and they are destroyed in reverse.
    AttachmentStore store{files.folder()};
    AttachmentThumbnails thumbnails{store};
    ManualClock frames;
    const GalleryFrames gallery{};
};

TEST_F(MessageListGallery, AChatWithALiveReplyInEveryLook) {
    for (const ListLook& look : listLooks) {
        // The look is applied before any widget exists, so the window and the list are built under
        // it. The checks below read their expected colours from IosColors::current().
        applyAppTheme(IosColors::resolve(look.skin, look.dark));
        QWidget window;
        window.resize(900, 1100);
        window.setAutoFillBackground(true);
        // The predicate answers true for every info field, so none is held back from the picture.
        ChatMessageList list({[](ChatInfoField) { return true; }, &thumbnails, nullptr}, &window,
                             frames);
        list.setGeometry(window.rect());
        list.setMessages(conversation());
        list.setSpeech(SpeechPlaybackState::idle, std::nullopt, true);
        ChatMessageList::LiveRow live;
        live.text = QStringLiteral("Working on it: the first **part** of the reply");
        live.elapsedMs = 2345;
        live.contextTrimmed = true;
        list.setLive(live);
        window.show();
        // A failed ASSERT leaves the whole test, so later looks are not drawn; a failed EXPECT
        // lets the loop go on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Thumbnails decode off the UI thread.
        QTest::qWait(200);
        gallery.hold();
        const QImage shot = window.grab().toImage();
        // Saving comes before the colour checks, so a look that fails them has still been handed
        // over for viewing.
        gallery.save(shot, QStringLiteral("message-list-") + QString::fromLatin1(look.name));

        MessageBubble* user = list.bubbleFor(3);
        ASSERT_NE(user, nullptr);
        const QRect box = user->bubble()->bubbleRect();
        // The probe sits 4 units in from the left edge at half height, away from the rounded
        // corners. It is mapped to the window first and scaled after, since the picture starts at
        // the window's corner.
        const QPoint inside =
            user->bubble()->mapTo(&window, QPoint(box.left() + 4, box.center().y()));
        EXPECT_EQ(shot.pixelColor(inside * shot.devicePixelRatio()),
                  IosColors::current().userBubble)
            << look.name;
        EXPECT_NE(list.liveBubble(), nullptr);

        // The table's grid stands apart from the reply's bubble as plainly as a separator
        // from the surface it is drawn on, and it is drawn.
        MessageBubble* reply = list.bubbleFor(2);
        ASSERT_NE(reply, nullptr);
        ASSERT_NE(reply->markdown(), nullptr);
        const IosPalette& colours = IosColors::current();
        const std::optional<QColor> grid = listTableGrid(reply->markdown());
        ASSERT_TRUE(grid.has_value()) << look.name;
        // The bar moves with the look: if separator and surface lie 60 apart, the grid must lie at
        // least 60 from the assistant's bubble.
        EXPECT_GE(listColourStep(*grid, colours.assistantBubble),
                  listColourStep(colours.separator, colours.surface))
            << look.name << " " << IosColors::hex(*grid).toStdString();
        // The search is kept to the reply's own view, so a line of the same colour elsewhere in
        // the window cannot satisfy it.
        const QRect replyBox(reply->markdown()->mapTo(&window, QPoint(0, 0)),
                             reply->markdown()->size());
        EXPECT_TRUE(listShows(shot, replyBox, *grid)) << look.name;
    }
}

} // namespace
