// The message list in every look: saved as PNG files when TAVRINE_GALLERY_DIR names a folder,
// for a look by eye, and checked for the bubbles' own colours.
#include "chat/widgets/ChatMessageList.h"

#include "chat/AttachmentImages.h"
#include "core/AttachmentStore.h"
#include "ui/AppTheme.h"
#include "ui/IosKit.h"

#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/ManualClock.h"
#include "support/TestImages.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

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

class MessageListGallery : public ::testing::Test {
protected:
    ChatAttachment image(const char* name, Qt::GlobalColor colour) {
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(colour);
        return files.write(QString::fromLatin1(name), QStringLiteral("image/png"),
                           testimages::encode(picture, "png"), "png");
    }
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
    const PaletteGuard palette{IosColors::current()};
    AttachmentFiles files;
    AttachmentStore store{files.folder()};
    AttachmentThumbnails thumbnails{store};
    ManualClock frames;
    const GalleryFrames gallery{};
};

TEST_F(MessageListGallery, AChatWithALiveReplyInEveryLook) {
    for (const ListLook& look : listLooks) {
        applyAppTheme(IosColors::resolve(look.skin, look.dark));
        QWidget window;
        window.resize(900, 1100);
        window.setAutoFillBackground(true);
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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Thumbnails decode off the UI thread.
        QTest::qWait(200);
        gallery.hold();
        const QImage shot = window.grab().toImage();
        gallery.save(shot, QStringLiteral("message-list-") + QString::fromLatin1(look.name));

        MessageBubble* user = list.bubbleFor(3);
        ASSERT_NE(user, nullptr);
        const QRect box = user->bubble()->bubbleRect();
        const QPoint inside =
            user->bubble()->mapTo(&window, QPoint(box.left() + 4, box.center().y()));
        EXPECT_EQ(shot.pixelColor(inside * shot.devicePixelRatio()),
                  IosColors::current().userBubble)
            << look.name;
        EXPECT_NE(list.liveBubble(), nullptr);
    }
}

} // namespace
