/*
 * Puts the chat page together from the fixture's own fakes and drives it on a clock that moves
 * only by hand. Opening loads the preferences, builds the page with a callback that counts its
 * loads, and lets frames pass until the first load is counted. Weak pointers to the controllers
 * are kept in made, so that the destructor can tell when their work is over.
 */
#include "support/widgets/ChatScreenFixture.h"

#include "chat/ChatScrollController.h"
#include "core/PageRequests.h"
#include "support/FakePageHost.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QTest>

#include <algorithm>

ChatScreenFixture::ChatScreenFixture() {
    // Frames pass on the manual clock faster than the server's gaps in real time: a reply's
    // silence limit must not end it.
    idleTimeoutMs = 10 * 60 * 1000;
}

ChatScreenFixture::~ChatScreenFixture() {
    window.reset();
    // The released controller's work ends before this fixture's parts go.
    spinUntil([this] {
        // With no controller made this holds at once. A controller that is never released costs
        // the ten seconds of spinUntil and does not hang the test.
        return std::all_of(made.begin(), made.end(),
                           [](const std::weak_ptr<ChatHomeState>& weak) { return weak.expired(); });
    });
}

ChatPageDeps ChatScreenFixture::pageDeps() {
    ChatPageDeps deps{
        store(),   uuids, *preferences, clock,     clock,      this->deps().replyClients,
        pages,     links, clipboard,    messenger, thumbnails, appLifecycle,
        storefront};
    deps.attachmentPorts.files = &dialogs;
    // Read when the page is opened, so a test sets watchConfiguration before openPage or
    // openScreen.
    deps.watchConfiguration = watchConfiguration;
    deps.voice = voiceParts;
    deps.agentRunners = this->deps().agentRunners;
    deps.fileManager = &fileManager;
    deps.viewHosts = [](QWidget*) -> std::unique_ptr<PageHost> {
        return std::make_unique<FakePageHost>();
    };
    return deps;
}

void ChatScreenFixture::standInTaskPage() {
    pages.add<AgentTaskPageRequest>([this](const AgentTaskPageRequest& request) {
        taskPagesOpened.push_back(request.task);
        return appPageRoute<AgentChatRequest>(
            [this] { return closingWith<AgentChatRequest>(taskPageAnswer); });
    });
}

void ChatScreenFixture::show(QWidget* home, QSize size) {
    window = std::make_unique<PageStack>(home);
    window->resize(size);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(frameUntil([&] { return readyCount == 1; }));
}

ChatPage& ChatScreenFixture::openPage(QSize size) {
    await(preferences->load());
    page = new ChatPage(pageDeps(), [this] { ++readyCount; });
    // Its work (a title request) ends before the fixture's parts go.
    made.push_back(page->state().weak_from_this());
    show(page, size);
    return *page;
}

DesktopChatLayout& ChatScreenFixture::openScreen(QSize size) {
    await(preferences->load());
    page = new ChatPage(pageDeps(), [this] { ++readyCount; });
    made.push_back(page->state().weak_from_this());
    screen = new DesktopChatLayout(page, clock, clock);
    show(screen, size);
    return *screen;
}

void ChatScreenFixture::frames(int count) {
    for (int i = 0; i < count; ++i) {
        // The clock moves one frame at a time, with events handled in between, so work queued by
        // one frame runs before the next. A single jump of count frames would skip those steps.
        clock.advance(ChatScrollController::frameMs);
        QApplication::processEvents();
    }
}
