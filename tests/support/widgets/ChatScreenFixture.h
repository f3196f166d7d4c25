// The chat page over the chat controller fixture, in an offscreen window: alone in a page stack
// as on phones, or as the desktop screen, the two panes inside the main page stack. Frames pass
// on the manual clock while the tests wait.
//
//   class MyTest : public ChatScreenFixture {};
//   TEST_F(MyTest, X) {
//       addService();
//       openScreen({1100, 760});
//       ASSERT_TRUE(screen->sidebarVisible());
//   }
#pragma once

#include "chat/AttachmentImages.h"
#include "chat/widgets/ChatPage.h"
#include "chat/widgets/DesktopChatLayout.h"
#include "core/AttachmentStore.h"
#include "support/ChatHomeFixture.h"
#include "support/FakeClipboard.h"
#include "support/FakeFileDialogs.h"
#include "support/FakeFileManager.h"
#include "support/FakeLinkOpener.h"
#include "support/SpinUntil.h"
#include "ui/AppRoutes.h"
#include "ui/WidgetPageHost.h"

#include <QTimer>

#include <any>
#include <memory>
#include <optional>

class ChatScreenFixture : public ChatHomeFixture {
public:
    ChatScreenFixture();
    ~ChatScreenFixture() override;

    ChatPageDeps pageDeps();
    // The chat page alone in a window of the given size, after its first load.
    ChatPage& openPage(QSize size = {900, 760});
    // The desktop screen in the main page stack, in a window of the given size, after the
    // page's first load.
    DesktopChatLayout& openScreen(QSize size = {1100, 760});
    // Spins with frames passing on the manual clock until condition holds.
    template <typename Condition> bool frameUntil(Condition condition);
    void frames(int count);

    // A page of the table that closes at once with a scripted result.
    template <typename Result> static QWidget* closingWith(std::optional<Result> result) {
        auto* page = new QWidget;
        QTimer::singleShot(0, page, [page, result] {
            appRoutes::closeWith(page, result ? std::any(*result) : std::any());
        });
        return page;
    }

    // The task page's stand-in in the page table: it records the task it shows and closes at
    // once with taskPageAnswer.
    void standInTaskPage();

    // What the page pushes to the watch on phones; none by default.
    ChatLifecycleDeps::WatchConfiguration watchConfiguration;
    PageTable pages;
    FakeLinkOpener links;
    FakeClipboard clipboard;
    FakeFileDialogs dialogs;
    FakeFileManager fileManager;
    std::vector<std::shared_ptr<AgentTask>> taskPagesOpened;
    std::optional<AgentChatRequest> taskPageAnswer;
    AttachmentThumbnails thumbnails{store().attachmentStore()};
    ChatPage* page = nullptr;
    DesktopChatLayout* screen = nullptr;
    std::unique_ptr<PageStack> window;

private:
    void show(QWidget* home, QSize size);
};

template <typename Condition> bool ChatScreenFixture::frameUntil(Condition condition) {
    return spinUntil([&] {
        frames(1);
        return condition();
    });
}
