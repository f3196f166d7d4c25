// The chat page over the chat controller: the app bar with the menu button, the title and the
// more button, and a top-centred body of at most 960 with the spinner of the first load, the
// project bar, the message area (the welcome panel or the message list, with the return-to-latest
// button), the error card and the composer. The chat list is its drawer, or the desktop sidebar
// while one shows. The page is the controller's scroll target: it follows the list's end through
// ChatScrollController. On the desktop it serves the host's File menu while it lives.
#pragma once

#include "chat/ChatHomeState.h"
#include "chat/ChatLifecycle.h"
#include "chat/ChatPageActions.h"
#include "chat/ChatScrollController.h"
#include "chat/ChatScrollTarget.h"
#include "chat/widgets/ChatMessageList.h"
#include "chat/widgets/DesktopChatKeyboard.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

class AgentCardStates;
class AppLifecycle;
class AttachmentThumbnails;
class BinaryMessenger;
class ChatComposer;
class ChatDrawer;
class ChatErrorCard;
class ChatFeatureHints;
class ChatHome;
class ChatModelTitle;
class ChatMoreButton;
class ChatProjectBar;
class ChatReturnButton;
class ChatTopicListStore;
class ChatWelcome;
class DesktopAttachmentDrop;
class DesktopMenuChannel;
class Clipboard;
class FileManager;
class ComposerFocus;
class IosActivityIndicator;
class IosAppBar;
class IosNavButton;
class LinkOpener;
class PageTable;
class QStackedLayout;
class QStackedWidget;
class QTextDocument;
class QVBoxLayout;
class StorefrontPolicy;
class TopicScreen;
class WidgetChatHost;

namespace markdown {
class ImageLoader;
}

// What the page is built from; every part must outlive the page and the controller's work.
struct ChatPageDeps {
    ChatStore& store;
    UuidSource& uuids;
    AppPreferences& preferences;
    const Clock& clock;
    TimerSource& timers;
    ChatHomeDeps::ReplyClientFactory replyClients;
    const PageTable& pages;
    LinkOpener& links;
    Clipboard& clipboard;
    BinaryMessenger& messenger;
    AttachmentThumbnails& thumbnails;
    // The application's life cycle and the regional rule, as the screen's life cycle follows
    // them.
    AppLifecycle& appLifecycle;
    StorefrontPolicy& storefront;
    // What hold-to-talk and read-aloud record, play and speak with; empty: neither works.
    ChatVoiceParts voice = {};
    // The open dialog and, on phones, the photo library, camera and share channel.
    ChatAttachmentPorts attachmentPorts = {};
    // Remote images of replies; none: they stay placeholders.
    std::shared_ptr<markdown::ImageLoader> imageLoader = {};
    // Phones: the watch configuration the chat pushes; none pushes nothing.
    ChatLifecycleDeps::WatchConfiguration watchConfiguration = {};
    // The runners of agent replies; none: replies always stream.
    ChatHomeDeps::AgentRunnerFactory agentRunners = {};
    // What the agent cards open and share their files with, and the host of a card's file
    // actions; without a file manager the list shows no cards.
    FileManager* fileManager = nullptr;
    std::function<std::unique_ptr<PageHost>(QWidget* view)> viewHosts = {};
};

class ChatPage final : public QWidget, public ChatScrollTarget {
    Q_OBJECT
public:
    static constexpr int maxBodyWidth = 960;
    static constexpr int revealMs = 250;
    static constexpr double revealAlignment = 0.2;
    static constexpr int revealFrames = 40;

    // onReady runs once, after the first load.
    ChatPage(ChatPageDeps deps, std::function<void()> onReady, QWidget* parent = nullptr);
    ~ChatPage() override;

    ChatHomeState& state() const;
    ChatPageActions& actions() const { return *actions_; }
    ChatScrollController& scroll() const { return *scroll_; }
    WidgetChatHost& host() const { return *host_; }

    // Desktop: the chat list shows in sidebar, or in the drawer again when it is null; while
    // the sidebar shows, the page has no menu button and no drawer.
    void showTopicsIn(QWidget* sidebar);
    // What the desktop keys run on this page's chat.
    DesktopChatKeyboardParts keyboardParts();

    void scrollToLatest(bool force) override;
    void stopFollowing() override;
    void revealMessage(qint64 messageId) override;

    // The parts as shown, for tests; null while not shown.
    ChatModelTitle* title() const;
    IosNavButton* menuButton() const { return menu_; }
    ChatMoreButton* moreButton() const { return more_; }
    IosActivityIndicator* spinner() const { return spinner_; }
    ChatProjectBar* projectBar() const { return projectBar_; }
    ChatWelcome* welcome() const;
    ChatMessageList* list() const { return list_; }
    ChatReturnButton* returnButton() const { return returnButton_; }
    ChatErrorCard* errorCard() const;
    ChatComposer* composer() const { return composer_; }
    ChatFeatureHints* hints() const;
    ChatDrawer* drawer() const { return drawer_; }
    TopicScreen* topics() const { return topics_; }
    QTextDocument* composerText() const { return document_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ListPosition;

    QWidget* buildAppBar();
    QWidget* buildBody();
    void render(ChatChanges groups);
    void renderTitle();
    void renderMore();
    void renderProjectBar();
    void renderContent();
    void renderList(ChatChanges groups);
    void renderErrorCard();
    void renderComposer();
    void renderHints(bool force);
    void renderTopics();
    // The info row's choices; the rows are built again when they change.
    void renderInfoChoices();
    void placeReturnButton();
    void watchPresses(QWidget* widget);
    // One frame of a reveal.
    struct Reveal {
        qint64 messageId;
        quint64 reveal;
        int frame;
        double from;
        qint64 startedMs;
        std::optional<double> lastTarget;
    };
    void revealStep(Reveal step);
    template <typename Work> void run(const char* name, Work work);
    // The card of an agent task as the chat decides it now.
    QWidget* makeAgentCard(const std::shared_ptr<AgentTask>& task, QWidget* parent);
    void renderAgentCards(ChatChanges groups);

    ChatPageDeps deps_;
    QTextDocument* document_;
    ComposerFocus* focus_;
    ChatDrawer* drawer_;
    std::unique_ptr<WidgetChatHost> host_;
    DesktopAttachmentDrop* drop_ = nullptr;
    std::unique_ptr<ListPosition> position_;
    std::unique_ptr<ChatScrollController> scroll_;
    std::unique_ptr<ChatTopicListStore> topicStore_;
    std::unique_ptr<ChatHome> home_;
    std::unique_ptr<ChatPageActions> actions_;
    // The local states of the shown chat's agent cards.
    std::unique_ptr<AgentCardStates> cardStates_;
    // The window the page is shown in: its close ends the screen as a quit does.
    QPointer<QWidget> hostWindow_;
    std::unique_ptr<DesktopMenuChannel> menuChannel_;

    IosAppBar* bar_ = nullptr;
    IosNavButton* menu_ = nullptr;
    ChatMoreButton* more_ = nullptr;
    QWidget* titleHolder_ = nullptr;
    QPointer<ChatModelTitle> title_;
    QString shownTitle_;
    bool titleTappable_ = false;
    QStackedLayout* bodyStack_ = nullptr;
    IosActivityIndicator* spinner_ = nullptr;
    QWidget* column_ = nullptr;
    ChatProjectBar* projectBar_ = nullptr;
    QWidget* messageArea_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QPointer<ChatWelcome> welcome_;
    std::optional<bool> welcomeHasProviders_;
    ChatMessageList* list_ = nullptr;
    ChatReturnButton* returnButton_ = nullptr;
    QVBoxLayout* errorHolder_ = nullptr;
    QPointer<ChatErrorCard> errorCard_;
    std::optional<std::tuple<QString, ChatErrorAction, bool>> shownError_;
    ChatComposer* composer_ = nullptr;
    QPointer<ChatFeatureHints> hints_;
    std::optional<std::tuple<bool, bool, bool, bool>> shownHints_;
    TopicScreen* topics_ = nullptr;
    std::vector<bool> shownInfo_;
    // The live row of the reply that ended, until its stored answer is shown.
    std::optional<ChatMessageList::LiveRow> finishedLive_;
    // The chat and the number of its messages while that reply ran.
    std::pair<qint64, std::size_t> finishedAt_;
    bool syncingText_ = false;
    qint64 shownGeneration_ = -1;
    quint64 reveal_ = 0;
    std::unique_ptr<TimerHandle> revealTimer_;
    std::unique_ptr<TimerHandle> revealFiring_;
};
