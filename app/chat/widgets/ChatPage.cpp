/*
 * Builds the chat page's widgets and keeps them in step with the chat controller that it owns
 * through home_. User actions go to the controller's state or to actions_, mostly by way of run().
 * The state's changed signal then leads back to render(), which writes the fields into title,
 * list, error card, composer and topic panel. Streaming text, elapsed time and single agent cards
 * skip that path and go straight to the list. The render steps compare with what they last showed
 * where rebuilding would be costly or visible. Scrolling is shared between the scroll controller,
 * which follows the end, and the timed reveal of a single message, which first stops the
 * following.
 */
#include "chat/widgets/ChatPage.h"

#include "agent/AgentCardStates.h"
#include "agent/AgentRunner.h"
#include "agent/widgets/ChatAgentCard.h"
#include "chat/ChatAgentTasks.h"
#include "chat/ChatHome.h"
#include "chat/ChatMoreMenu.h"
#include "chat/ChatPageModel.h"
#include "chat/ComposerFocus.h"
#include "chat/DesktopMenuChannel.h"
#include "chat/ReadAloud.h"
#include "chat/TopicListStore.h"
#include "chat/VoiceInput.h"
#include "chat/widgets/ChatComposer.h"
#include "chat/widgets/ChatDrawer.h"
#include "chat/widgets/ChatErrorCard.h"
#include "chat/widgets/ChatFeatureHints.h"
#include "chat/widgets/ChatMessageList.h"
#include "chat/widgets/ChatModelTitle.h"
#include "chat/widgets/ChatMoreButton.h"
#include "chat/widgets/ChatPageButtons.h"
#include "chat/widgets/ChatWelcome.h"
#include "chat/widgets/ComposerTextField.h"
#include "chat/widgets/DesktopAttachmentDrop.h"
#include "chat/widgets/TopicScreen.h"
#include "chat/widgets/WidgetChatHost.h"
#include "core/AppPreferences.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/Platform.h"
#include "ui/HostTextShown.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/KitIcons.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int pageSpinnerSize = 28;
// The gap in pixels that placeReturnButton() leaves at both the right and the bottom edge.
constexpr int returnMargin = 16;

} // namespace

// The message list's scroll offset as the scroll controller's position.
class ChatPage::ListPosition final : public ChatScrollPosition {
public:
    // The position is constructed before the list exists, so buildBody() hands the list over
    // later. Until then the offsets answer 0 and jumpTo() does nothing.
    void setList(ChatMessageList* list) { list_ = list; }
    // A list behind the welcome view or the spinner page is not visible, so it counts as having no
    // position.
    bool hasPosition() const override { return list_ != nullptr && list_->isVisible(); }
    // The scroll bar's slider position: while the user's wheel turn or key is reported, it
    // already holds where the list goes, and the value still holds where it was.
    double pixels() const override {
        return list_ != nullptr ? list_->verticalScrollBar()->sliderPosition() : 0;
    }
    double maxExtent() const override { return list_ != nullptr ? list_->maxScrollOffset() : 0; }
    void jumpTo(double pixels) override {
        // Rounds to the nearest pixel: 10.6 becomes 11, where a plain cast would cut it to 10.
        if (list_ != nullptr) {
            list_->setScrollOffset(int(std::lround(pixels)));
        }
    }

private:
    // Turns null by itself when the list is destroyed, which is what the null checks above rely
    // on.
    QPointer<ChatMessageList> list_;
};

// The initializers read deps_, because deps has already been moved from. In the body the order
// matters: the controller comes before the widgets, whose callbacks ask state(); the widgets come
// before the connections and the first render, which use them; and start() comes last.
ChatPage::ChatPage(ChatPageDeps deps, std::function<void()> onReady, QWidget* parent)
    : QWidget(parent)
    , deps_(std::move(deps))
    , document_(new QTextDocument(this))
    , focus_(new ComposerFocus(this))
    , drawer_(new ChatDrawer(this))
    , host_(std::make_unique<WidgetChatHost>(this, drawer_, focus_, deps_.pages, deps_.links,
                                             deps_.clipboard, deps_.timers))
    , position_(std::make_unique<ListPosition>())
    , scroll_(std::make_unique<ChatScrollController>(*position_, deps_.timers))
    , topicStore_(std::make_unique<ChatTopicListStore>(deps_.store)) {
    setObjectName(QStringLiteral("chat_page"));
    ChatHomeDeps homeDeps{deps_.store,       deps_.uuids, *host_,       *this,
                          deps_.preferences, deps_.clock, deps_.timers, deps_.replyClients};
    homeDeps.agentRunners = deps_.agentRunners;
    homeDeps.attachmentPorts = deps_.attachmentPorts;
    homeDeps.voice = deps_.voice;
    // Phones: a load counts a request the watch side is still handling.
    homeDeps.watchProbe = [messenger = &deps_.messenger] { return askWatchProcessing(*messenger); };
    home_ = std::make_unique<ChatHome>(
        std::move(homeDeps),
        [this](ChatVoice& voice) {
            // The lifecycle parts need the chat's voice, which is handed in by the caller, so they
            // are given as a function and not as a finished value.
            return ChatLifecycleDeps{deps_.appLifecycle, deps_.messenger, deps_.storefront, voice,
                                     deps_.watchConfiguration};
        },
        std::move(onReady));
    // Takes the state by reference, so it can be made only once home_ exists.
    actions_ = std::make_unique<ChatPageActions>(
        ChatPageParts{home_->state(), *host_, deps_.store, deps_.messenger, deps_.clipboard});
    cardStates_ = std::make_unique<AgentCardStates>(
        AgentTaskActionsParts{*host_, deps_.preferences, deps_.store});
    if (platform::isDesktopApp()) {
        // The channel gets a weak reference to the state and so does not keep the controller
        // alive. Off the desktop menuChannel_ stays empty.
        menuChannel_ =
            std::make_unique<DesktopMenuChannel>(deps_.messenger, home_->state().weak_from_this());
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildAppBar());
    auto* bodyRow = new QHBoxLayout;
    bodyRow->setContentsMargins(0, 0, 0, 0);
    bodyRow->addStretch(0);
    // Files dropped anywhere on the body join the composer's attachments.
    drop_ = new DesktopAttachmentDrop([this] { return state().canDropAttachments(); },
                                      [this](QList<DroppedItem> items) {
                                          run("drop attachments", [this, items = std::move(items)] {
                                              return state().dropAttachments(items);
                                          });
                                      },
                                      buildBody());
    // The body takes all the width up to maxBodyWidth. What the window has beyond that goes to the
    // stretches on both sides, which keeps the body centred.
    drop_->setMaximumWidth(maxBodyWidth);
    bodyRow->addWidget(drop_, 1);
    bodyRow->addStretch(0);
    column->addLayout(bodyRow, 1);

    auto* topics = new TopicScreen(
        {*topicStore_, deps_.timers, *host_,
         [this]() -> std::optional<qint64> {
             // Looked up at the moment of asking, since the active runner changes over time. No
             // runner, or a runner without a task, gives no topic.
             const AgentRunner* runner = AgentRunner::active();
             return runner != nullptr && runner->task() ? runner->task()->topicId : std::nullopt;
         }},
        {
            .onChoose =
                [this](qint64 id) {
                    run("choose chat", [this, id] { return actions_->chooseTopic(id); });
                },
            .onSearchMatch =
                [this](qint64 id, std::optional<qint64> message) {
                    run("choose match",
                        [this, id, message] { return actions_->chooseSearchMatch(id, message); });
                },
            .onNewChat =
                [this](std::optional<qint64> project) {
                    run("new chat in project",
                        [this, project] { return actions_->newInProject(project); });
                },
            .onChooseProjects = [this](bool pickOnly) { return state().chooseProjects(pickOnly); },
            .onClose = [this] { actions_->closeTopics(); },
            .onSettings =
                [this] { run("settings", [this] { return actions_->settingsFromDrawer(); }); },
            .onChanged = [this] { run("reload", [this] { return state().load(); }); },
        },
        {});
    topics->setObjectName(QStringLiteral("topics_false"));
    topics_ = topics;
    // The panel starts in the drawer; showTopicsIn() moves this same widget to a sidebar and back.
    drawer_->setPanel(topics);

    ChatHomeState& chat = home_->state();
    connect(&chat, &ChatHomeState::changed, this, &ChatPage::render);
    // The short path for streamed text: it updates the live row without a full render(). A reply
    // that runs in another chat changes nothing here.
    connect(&chat, &ChatHomeState::streamingTextChanged, this, [this] {
        if (chatReplyRunsHere(state().fields())) {
            list_->setStreamingText(state().streamingText());
            // The held copy has to keep up with chunks that arrive between two renders, because
            // renderList() shows it as the final text once the reply ends. It is empty until
            // renderList() has built the live row.
            if (finishedLive_) {
                ChatStreamingReply::follow(finishedLive_->text, state().streamingText());
            }
        }
    });
    connect(&chat, &ChatHomeState::elapsedMsChanged, this,
            [this] { list_->setElapsedMs(state().elapsedMs()); });
    connect(&chat, &ChatHomeState::agentTaskChanged, this,
            [this](const QString& taskId) { list_->refreshCard(taskId); });
    // This fires for changes of other preferences too; both calls compare with what they last
    // showed and do nothing if their own values are the same.
    connect(&deps_.preferences, &AppPreferences::changed, this, [this] {
        renderHints(false);
        renderInfoChoices();
    });
    // returnButton_ is made in buildBody(), so this connection has to come after it.
    connect(scroll_.get(), &ChatScrollController::showReturnToLatestChanged, returnButton_,
            &QWidget::setVisible);
    connect(document_, &QTextDocument::contentsChanged, this, [this] {
        // renderComposer() also changes the document, and that raises the same signal. Without the
        // flag the state's own text would come back to it as an edit by the user.
        if (!syncingText_) {
            state().composerEdited(document_->toPlainText());
        }
    });

    // This first call records the current choices without refreshing the list.
    renderInfoChoices();
    // All bits set means every group counts as changed, so the steps that depend on a group draw
    // once as well.
    render(ChatChanges::fromInt(~0u));
    home_->start();
}

ChatPage::~ChatPage() {
    // The list goes with the page's children, after the controller: it tells nothing on the way.
    list_->disconnect(this);
    list_->verticalScrollBar()->disconnect(this);
    // A pending reveal step calls back into this page and its list, so it is dropped while both
    // are still whole.
    revealTimer_.reset();
    scroll_->dispose();
    // The File menu stops reaching the chat before the controller goes.
    menuChannel_.reset();
    // The sidebar's chat list may be gone already: what the release changes renders nothing.
    state().disconnect(this);
    // The controller goes first: its later steps must not reach the views.
    home_.reset();
}

// The reference points into home_, so it must not be used after the destructor has reset home_.
ChatHomeState& ChatPage::state() const {
    return home_->state();
}

// This view and those of the next three getters are replaced by new objects when their content
// changes. Ask again after a change instead of keeping the pointer.
ChatModelTitle* ChatPage::title() const {
    return title_;
}

ChatWelcome* ChatPage::welcome() const {
    return welcome_;
}

ChatErrorCard* ChatPage::errorCard() const {
    return errorCard_;
}

ChatFeatureHints* ChatPage::hints() const {
    return hints_;
}

// The name labels the work in the chat's log category. The work can go on after the signal handler
// has returned, so callers capture ids, texts and tasks by value and not by reference.
template <typename Work> void ChatPage::run(const char* name, Work work) {
    launch(logChat, name, std::move(work));
}

QWidget* ChatPage::buildAppBar() {
    menu_ = new IosNavButton(
        KitIcons::icon(KitIcons::Glyph::menu), [this] { actions_->openTopics(); },
        QStringLiteral("i18n.open_chat_list"));
    menu_->setObjectName(QStringLiteral("chat-menu"));
    // Stays empty here; renderTitle() puts the title in and replaces it inside this holder, so the
    // app bar itself need not be rebuilt.
    titleHolder_ = new QWidget;
    auto* titleRow = new QHBoxLayout(titleHolder_);
    titleRow->setContentsMargins(0, 0, 0, 0);
    // Starts without callbacks; the constructor's first render() fills them in through
    // renderMore().
    more_ = new ChatMoreButton({});
    IosAppBarOptions options;
    options.backgroundColor = &IosPalette::chatChrome;
    options.leading = menu_;
    options.titleWidget = titleHolder_;
    options.actions = {more_};
    bar_ = iosAppBar(std::move(options), this);
    bar_->setObjectName(QStringLiteral("chat-app-bar"));
    return bar_;
}

QWidget* ChatPage::buildBody() {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("chat-body"));
    body->setMaximumWidth(maxBodyWidth);
    bodyStack_ = new QStackedLayout(body);

    auto* spinnerPage = new QWidget;
    auto* spinnerRow = new QVBoxLayout(spinnerPage);
    spinner_ = new IosActivityIndicator(pageSpinnerSize, spinnerPage, systemClock(), deps_.timers);
    spinner_->setObjectName(QStringLiteral("chat-loading"));
    spinnerRow->addWidget(spinner_, 0, Qt::AlignCenter);
    // This page gets index 0 and the column below gets index 1. render() selects them by number,
    // so the order of the two calls must stay.
    bodyStack_->addWidget(spinnerPage);

    column_ = new QWidget;
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    projectBar_ = new ChatProjectBar(column_);
    connect(projectBar_, &QAbstractButton::clicked, this,
            [this] { run("project", [this] { return actions_->manageCurrentProject(); }); });
    column->addWidget(projectBar_);

    messageArea_ = new QWidget(column_);
    messageArea_->setObjectName(QStringLiteral("chat-message-area"));
    auto* areaLayout = new QVBoxLayout(messageArea_);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    content_ = new QStackedWidget(messageArea_);
    areaLayout->addWidget(content_);
    MessageBubbleContext context;
    // Reads the preference when asked and stores nothing, so after a change the list only has to
    // be told to refresh, as renderInfoChoices() does.
    context.showInfo = [this](ChatInfoField field) {
        return deps_.preferences.showChatInfo(field);
    };
    context.thumbnails = &deps_.thumbnails;
    context.imageLoader = deps_.imageLoader;
    list_ = new ChatMessageList(std::move(context), content_, deps_.timers);
    list_->setObjectName(QStringLiteral("chat-list"));
    // makeAgentCard() dereferences the file manager, so without one the list gets no card maker.
    if (deps_.fileManager != nullptr) {
        list_->setCardMaker([this](const std::shared_ptr<AgentTask>& task, QWidget* parent) {
            return makeAgentCard(task, parent);
        });
    }
    content_->addWidget(list_);
    // From here on the scroll controller sees the list. It has to happen before the scroll bar's
    // signals are connected to the controller below.
    position_->setList(list_);
    // The text is copied into the work, because the message reference is good only for the
    // duration of the signal.
    connect(list_, &ChatMessageList::copyRequested, this, [this](const ChatMessage& message) {
        run("copy", [this, text = message.content, assistant = !message.isUser()] {
            return actions_->copyBubble(text, assistant);
        });
    });
    // The signal carries just the id, so the text is taken from the messages the state holds now.
    // If the message has gone in the meantime, nothing is played.
    connect(list_, &ChatMessageList::speechRequested, this, [this](qint64 messageId) {
        for (const ChatMessage& message : state().fields().messages) {
            if (message.id == messageId) {
                state().readAloud().playSpeech(message.content, messageId);
                return;
            }
        }
    });
    connect(list_, &ChatMessageList::linkActivated, this,
            [this](const QString& link) { actions_->openMarkdownLink(link); });
    // The scroll bar's valueChanged fires for the user's moves and for the program's alike. These
    // three notifications tell the controller which moves are the user's.
    connect(list_, &ChatMessageList::userScrolled, this, [this] {
        scroll_->onScrollNotification({ChatScrollEvent::userMove, 0});
    });
    connect(list_, &ChatMessageList::scrollBarPressed, this, [this] {
        scroll_->onScrollNotification({ChatScrollEvent::dragStart, 0});
    });
    connect(list_, &ChatMessageList::scrollBarReleased, this, [this] {
        scroll_->onScrollNotification({ChatScrollEvent::dragEnd, 0});
    });
    // Rows measured late move the end: a following list stays at it.
    connect(list_, &ChatMessageList::rowGeometryChanged, this,
            [this] { scroll_->scrollToLatest(false); });
    QScrollBar* bar = list_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, scroll_.get(),
            &ChatScrollController::onPositionChanged);
    // The range is watched as well as the value: rows that grow below the visible part move the
    // end while the value stays where it was.
    connect(bar, &QScrollBar::rangeChanged, scroll_.get(),
            &ChatScrollController::onPositionChanged);
    list_->installEventFilter(this);
    // Installs the same filter on the list a second time, which Qt treats as a move, so events
    // still arrive once. The list's child widgets are covered as well.
    watchPresses(list_);

    // Lies over the messages and belongs to no layout, so eventFilter() places it by hand whenever
    // the area is resized.
    returnButton_ = new ChatReturnButton(messageArea_);
    returnButton_->hide();
    connect(returnButton_, &QAbstractButton::clicked, this,
            [this] { scroll_->scrollToLatest(true); });
    messageArea_->installEventFilter(this);
    column->addWidget(messageArea_, 1);

    // An empty slot between the messages and the composer; it takes up no room until
    // renderErrorCard() adds a card.
    errorHolder_ = new QVBoxLayout;
    errorHolder_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(errorHolder_);

    composer_ = new ChatComposer(deps_.thumbnails, column_);
    column->addWidget(composer_);
    bodyStack_->addWidget(column_);
    return body;
}

void ChatPage::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}

void ChatPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWidget* host = window();
    // The page can be shown in a different window than before, so the filter moves from the old
    // window to the new one. It is what reports the window's closing to the controller.
    if (host != hostWindow_) {
        if (hostWindow_ != nullptr) {
            hostWindow_->removeEventFilter(this);
        }
        hostWindow_ = host;
        host->installEventFilter(this);
    }
}

void ChatPage::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The page itself takes the focus when a page above it closes; on desktop the keys typed next
    // belong in the composer.
    if (platform::isDesktopApp()) {
        host_->moveFocus(ChatFocusTarget::composer);
    }
}

// Watches events without consuming them: each path returns the base class's answer, so the watched
// widget still handles its own press or resize.
bool ChatPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == hostWindow_) {
        if (event->type() == QEvent::Close) {
            home_->windowClosing();
        }
        // Leaves here so that presses that reach the window itself do not fall through to the
        // focus handling below.
        return QWidget::eventFilter(watched, event);
    }
    if (watched == messageArea_ && event->type() == QEvent::Resize) {
        placeReturnButton();
    } else if (watched == list_ && event->type() == QEvent::Resize) {
        // Wrapping anew moves the end: a following list stays at it.
        scroll_->scrollToLatest(false);
    } else if (event->type() == QEvent::MouseButtonPress) {
        // A press on a watched widget outside the composer takes the focus away from it. If the
        // focus is already elsewhere, nothing is moved.
        const QWidget* focused = QApplication::focusWidget();
        if (focused != nullptr && composer_->isAncestorOf(focused)) {
            host_->moveFocus(ChatFocusTarget::none);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Covers the widgets that exist at the time of the call. A view made later needs a call of its
// own, as renderContent() does for a new welcome view.
void ChatPage::watchPresses(QWidget* widget) {
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
}

void ChatPage::placeReturnButton() {
    // In an area of 400 by 600 a button of 40 by 40 lands at x = 400 - 40 - 16 = 344 and y = 600 -
    // 40 - 16 = 544. Raising it keeps it above the stacked views, which share its parent.
    const QSize size = returnButton_->size();
    returnButton_->move(messageArea_->width() - size.width() - returnMargin,
                        messageArea_->height() - size.height() - returnMargin);
    returnButton_->raise();
}

// The groups tell what changed. Title and topic list are skipped when neither the shown chat nor
// the lists did; the other steps run each time and take the groups into account or compare for
// themselves.
void ChatPage::render(ChatChanges groups) {
    const ChatHomeFields& f = state().fields();
    bodyStack_->setCurrentIndex(f.initialLoading ? 0 : 1);
    if (groups & (ChatChange::shown | ChatChange::lists)) {
        renderTitle();
        renderTopics();
    }
    renderMore();
    renderProjectBar();
    renderContent();
    renderList(groups);
    renderErrorCard();
    renderComposer();
    // Comes after renderComposer() but may call it again: when the hints are new, the composer has
    // to receive them. On the first render the composer is therefore filled twice, first without
    // hints.
    renderHints(false);
    drop_->refresh();
}

void ChatPage::renderTitle() {
    const ChatHomeFields& f = state().fields();
    const ChatPageTitle title = chatPageTitle(f);
    const bool tappable = !f.providers.empty();
    // render() runs for many changes that leave the title alone, so the widget is kept while its
    // text and whether it can be tapped stay the same.
    if (title_ != nullptr && title.text == shownTitle_ && tappable == titleTappable_) {
        return;
    }
    delete title_;
    std::function<void()> onTap;
    // Without a provider there is no model to choose, so the title gets an empty callback.
    if (tappable) {
        onTap = [this] { run("change model", [this] { return state().changeModel(); }); };
    }
    title_ = new ChatModelTitle(title.text, std::move(onTap), title.providerName, title.presetId,
                                titleHolder_);
    title_->followWidthOf(this);
    titleHolder_->layout()->addWidget(title_);
    shownTitle_ = title.text;
    titleTappable_ = tappable;
}

void ChatPage::renderMore() {
    const ChatHomeFields& f = state().fields();
    ChatMoreButtonFields fields;
    fields.onNewTopic = [this] { run("new chat", [this] { return state().newTopic(); }); };
    // The fields are built from nothing and replaced as a whole, so a project entry offered in an
    // earlier render does not linger once it no longer applies.
    if (projectEntryOffered(f)) {
        fields.onProject = [this] {
            run("assign project", [this] { return state().assignCurrentProject(); });
        };
    }
    fields.inProject = f.shownProjectId().has_value();
    fields.onModel = [this] { run("change model", [this] { return state().changeModel(); }); };
    fields.onSettings = [this] { run("settings", [this] { return state().openSettings(); }); };
    fields.onMessageSettings = [this] {
        run("message settings", [this] { return state().openMessageSettings(); });
    };
    more_->setFields(std::move(fields));
}

void ChatPage::renderProjectBar() {
    const ChatHomeFields& f = state().fields();
    const std::optional<QString> name = chatProjectBarName(f);
    projectBar_->setVisible(name.has_value());
    // Without a name the bar is merely hidden and keeps its old text; the next name overwrites it.
    if (name) {
        projectBar_->setName(*name);
    }
    projectBar_->setEnabled(chatProjectBarEnabled(f));
}

void ChatPage::renderContent() {
    const ChatHomeFields& f = state().fields();
    if (chatShowsList(f)) {
        content_->setCurrentWidget(list_);
        return;
    }
    const bool hasProviders = !f.providers.empty();
    // The view's button starts a new chat if there are providers and opens the services if there
    // are none, so it is rebuilt when that flips. Otherwise it is kept, even while the list is
    // shown.
    if (welcome_ == nullptr || welcomeHasProviders_ != hasProviders) {
        delete welcome_;
        welcome_ = new ChatWelcome(hasProviders, [this, hasProviders] {
            if (hasProviders) {
                run("new chat", [this] { return state().newTopic(); });
            } else {
                run("services", [this] { return state().openProviders(); });
            }
        });
        welcome_->setObjectName(QStringLiteral("chat-welcome"));
        content_->addWidget(welcome_);
        watchPresses(welcome_);
        welcomeHasProviders_ = hasProviders;
    }
    content_->setCurrentWidget(welcome_);
}

void ChatPage::renderList(ChatChanges groups) {
    const ChatHomeFields& f = state().fields();
    if (f.chatGeneration != shownGeneration_) {
        // Another chat: a reveal of the one before ends.
        shownGeneration_ = f.chatGeneration;
        // Resetting the timer drops the step that is waiting, and the new number makes a step that
        // still runs with the old one stop at its first check.
        ++reveal_;
        revealTimer_.reset();
    }
    renderAgentCards(groups);
    // The stored messages first, then the live row: a stored reply takes the live row's place
    // without moving what is shown.
    if (groups & ChatChange::shown) {
        // A reply that could not be stored is not among the state's messages. It is added to a
        // copy, so the state's list stays as it is, and the plain case needs no such copy here.
        if (const ChatMessage* unsaved = chatUnsavedReplyShown(f)) {
            std::vector<ChatMessage> shown = f.messages;
            shown.push_back(*unsaved);
            list_->setMessages(shown);
        } else {
            list_->setMessages(f.messages);
        }
    }
    list_->setRevealedMessageId(f.revealedMessageId);
    list_->setSpeech(f.speechState, f.speakingMessageId, f.speechAvailable);
    std::optional<ChatMessageList::LiveRow> live;
    if (chatReplyRunsHere(f)) {
        const bool agent = actions_->agentRunningHere();
        live = ChatMessageList::LiveRow{state().streamingText(),
                                        state().elapsedMs(),
                                        f.searching,
                                        f.contextTrimmed,
                                        !agent,
                                        agent,
                                        f.searchSources,
                                        f.knowledgeSources,
                                        {}};
        // Its own copy of the text, grown in place: holding the state's buffer would have the
        // next chunk appended to it copy the whole reply.
        QString text = finishedLive_ ? std::move(finishedLive_->text) : QString();
        // The held text was moved out just above, because this assignment would overwrite it. If
        // it was "Hel" and the state now has "Hello", follow() brings it up to "Hello" before it
        // is put back.
        finishedLive_ = live;
        ChatStreamingReply::follow(text, live->text);
        finishedLive_->text = std::move(text);
        // Remembers the chat and its message count as of the last render with the reply running.
        // If the reply ends at 4 messages, the row is held while there are still 4; the stored
        // answer makes 5, the pair no longer matches and the row is let go. Another chat, an error
        // or an empty text lets it go too.
        finishedAt_ = {f.chatGeneration, f.messages.size()};
    } else if (finishedLive_ && !finishedLive_->text.isEmpty() && !f.errorText &&
               finishedAt_ == std::make_pair(f.chatGeneration, f.messages.size())) {
        // The reply ended; the stored answer comes with the next change. Until then the live
        // row stays with its final text, so that the answer takes its place without a gap.
        finishedLive_->showStatus = false;
        // Copied and not moved, because several renders can come before the stored answer does,
        // and each of them needs the row again.
        live = finishedLive_;
    } else {
        finishedLive_.reset();
    }
    list_->setLive(std::move(live));
}

void ChatPage::renderAgentCards(ChatChanges groups) {
    const ChatHomeFields& f = state().fields();
    if (groups & (ChatChange::shown | ChatChange::agents)) {
        // The cards' states belong to the tasks shown: another chat's go.
        QStringList taskIds;
        for (const auto& [userMessageId, task] : f.agentTasks) {
            taskIds.append(task->id);
        }
        cardStates_->keepOnly(taskIds);
        list_->setAgentTasks(ChatAgentIndex(f.agentTasks));
    }
    // What the cards offer follows the reply and the last message.
    if (groups & (ChatChange::shown | ChatChange::turn | ChatChange::lists)) {
        // A change of the agents alone does not come here, since setAgentTasks() above has already
        // given the list the new tasks.
        list_->refreshCards();
    }
}

QWidget* ChatPage::makeAgentCard(const std::shared_ptr<AgentTask>& task, QWidget* parent) {
    const ChatAgentCardView view =
        chatAgentCardView(*task, state().fields(), ChatAgentRun::of(AgentRunner::active()));
    ChatAgentCardFields fields;
    fields.task = task;
    fields.live = view.live;
    // The callbacks hold the task by shared pointer, so it stays alive as long as the card can ask
    // for it.
    fields.onSteps = [this, task] {
        run("agent details", [this, task] { return actions_->openAgentDetails(task); });
    };
    // Left empty unless resuming is offered. The offer is decided when the card is made, which is
    // why renderAgentCards() refreshes the cards when the turn or the messages change.
    if (view.resumeOffered) {
        fields.onResume = [this, task] {
            run("resume agent", [this, task] { return state().resumeAgent(task); });
        };
    }
    fields.onPause = [this] { state().stopReply(); };
    fields.onChat = [this](AgentChatRequest request) {
        run("agent chat",
            [this, request = std::move(request)] { return state().openAgentChat(request); });
    };
    fields.selectionChanged = view.selectionChanged;
    // Only a card whose view asks for the time is tied to the state's running clock.
    if (view.elapsed) {
        fields.elapsed =
            agentElapsedOf(state(), &ChatHomeState::elapsedMs, &ChatHomeState::elapsedMsChanged);
    }
    return new ChatAgentCard(
        std::move(fields),
        {*host_, *cardStates_,
         AgentResultParts{AgentStore(deps_.store), *deps_.fileManager, deps_.viewHosts}},
        parent);
}

void ChatPage::renderErrorCard() {
    const ChatHomeFields& f = state().fields();
    const std::optional<ChatErrorCardContent> card = chatErrorCard(f);
    if (!card) {
        delete errorCard_;
        shownError_.reset();
        return;
    }
    // These three values decide whether the card has to be rebuilt. While they stay the same,
    // renders for other reasons leave the visible card untouched.
    const auto shown = std::make_tuple(keyOrText(card->text), card->action, chatCanRetry(f));
    if (errorCard_ != nullptr && shownError_ == shown) {
        return;
    }
    delete errorCard_;
    ChatErrorCardOptions options;
    options.message = std::get<0>(shown);
    options.action = card->action;
    options.canRetry = std::get<2>(shown);
    options.onConfigure = [this] {
        run("edit service", [this] { return actions_->editCurrentProvider(); });
    };
    options.onSearchSettings = [this] {
        run("search settings", [this] { return actions_->openSearchSettings(); });
    };
    options.onRetry = [this] { run("retry", [this] { return state().retryReply(); }); };
    options.onAdjustContext = [this] {
        run("context window", [this] { return actions_->openContextWindow(); });
    };
    options.onNewChat = [this] { run("new chat", [this] { return state().newTopic(); }); };
    options.onSwitchModel = [this] {
        run("change model", [this] { return state().changeModel(); });
    };
    options.onSaveReply = [this] {
        run("save reply", [this] { return state().saveUnsavedReply(); });
    };
    errorCard_ = new ChatErrorCard(std::move(options), column_);
    errorCard_->setObjectName(QStringLiteral("chat-error-card"));
    errorHolder_->addWidget(errorCard_);
    shownError_ = shown;
}

void ChatPage::renderComposer() {
    const ChatHomeFields& f = state().fields();
    // The user's typing has already reached the state through composerEdited(), so the texts are
    // usually equal here. Setting the text regardless would throw away the cursor position and the
    // undo history on each render.
    if (document_->toPlainText() != f.composerText) {
        syncingText_ = true;
        document_->setPlainText(f.composerText);
        syncingText_ = false;
        // A text the controller placed (a transcript) is continued at its end.
        if (composer_ != nullptr && composer_->textField() != nullptr) {
            composer_->textField()->moveCursor(QTextCursor::End);
        }
    }
    ChatComposerFields fields;
    fields.controller = document_;
    fields.focusNode = focus_;
    fields.voiceMode = f.voiceMode;
    fields.transcribing = f.transcribing;
    fields.voicePressed = f.voicePressActive;
    fields.recording = f.isRecording;
    // A screen runs one reply at a time: its stop button shows in every chat while it runs.
    fields.busy = f.replying || actions_->agentRunningHere();
    // The two differ while a message is being sent: otherBusy is then true, yet the field stays
    // enabled. A switch of chats or a draft that is not ready sets otherBusy and disables the
    // field too.
    fields.otherBusy = f.sending || f.switching || !f.draftReady;
    fields.enabled = f.draftReady && !f.switching;
    fields.hasProviders = !f.providers.empty();
    fields.attachments = f.attachments;
    fields.attaching = f.attaching;
    fields.onSend = [this] { run("send", [this] { return state().send(); }); };
    fields.onStop = [this] { state().stopReply(); };
    fields.onPickAttachment = [this] {
        run("pick attachment", [this] { return state().pickAttachment(); });
    };
    fields.onRemoveAttachment = [this](const ChatAttachment& attachment) {
        run("remove attachment",
            [this, attachment] { return state().removeAttachment(attachment); });
    };
    fields.onToggleVoiceMode = [this] { state().voiceInput().toggleVoiceMode(); };
    fields.onVoiceDown = [this](const VoicePointerEvent& e) { state().voiceInput().voiceDown(e); };
    fields.onVoiceMove = [this](const VoicePointerEvent& e) { state().voiceInput().voiceMove(e); };
    fields.onVoiceUp = [this](const VoicePointerEvent& e) { state().voiceInput().voiceUp(e); };
    fields.onVoiceCancel = [this](const VoicePointerEvent& e) {
        state().voiceInput().voiceCancel(e);
    };
    fields.hints = hints_;
    composer_->setFields(std::move(fields));
}

void ChatPage::renderHints(bool force) {
    const ChatHomeFields& f = state().fields();
    const AppPreferences& preferences = deps_.preferences;
    // Replies read aloud count only if speech is available, and chat memory counts only outside a
    // project. A project chat with memory on thus gives false as its fourth value.
    const auto wanted =
        std::make_tuple(f.webSearchEnabled, preferences.autoReadReplies() && f.speechAvailable,
                        preferences.agentEnabled(), f.chatMemoryOn && !f.shownProjectId());
    if (!force && hints_ != nullptr && shownHints_ == wanted) {
        return;
    }
    hints_ = new ChatFeatureHints(std::get<0>(wanted), std::get<1>(wanted), std::get<2>(wanted),
                                  std::get<3>(wanted));
    hints_->setObjectName(QStringLiteral("chat-feature-hints"));
    shownHints_ = wanted;
    // The new view was made without a parent; this hands it to the composer. renderComposer() does
    // not call back here, so the two cannot loop.
    renderComposer();
}

void ChatPage::renderInfoChoices() {
    std::vector<bool> shown;
    for (ChatInfoField field : chatInfoField::all) {
        shown.push_back(deps_.preferences.showChatInfo(field));
    }
    // The flags stand in the order of chatInfoField::all, so the two lists compare place by place.
    // An empty shownInfo_ marks the first call, made before the list has drawn anything that could
    // be out of date.
    if (shown != shownInfo_) {
        const bool first = shownInfo_.empty();
        shownInfo_ = std::move(shown);
        if (!first) {
            list_->refreshInfo();
        }
    }
}

void ChatPage::renderTopics() {
    const ChatHomeFields& f = state().fields();
    TopicScreenInputs inputs;
    inputs.revision = chatListRevision(f.topics);
    inputs.selection = f.projectFilter;
    inputs.currentTopicId = f.shownTopicId();
    inputs.replyingTopicId = f.replyingTopicId;
    // Depends on where the panel sits and not on the chat's fields, so showTopicsIn() has to call
    // this function after a move.
    inputs.persistent = host_->sidebarShown();
    topics_->setInputs(inputs);
}

// Takes a sidebar to move the topic panel there, or null to put it back into the drawer. The
// sidebar must already have a layout. If the panel is already in the wanted kind of place the call
// does nothing, even when it names a different sidebar.
void ChatPage::showTopicsIn(QWidget* sidebar) {
    const bool inSidebar = sidebar != nullptr;
    if (inSidebar == host_->sidebarShown()) {
        return;
    }
    // Set before renderTopics() at the end, which reads it back through the host.
    host_->setSidebarShown(inSidebar);
    if (inSidebar) {
        // The drawer lets go of the panel before the sidebar's layout takes it over. Qt hides a
        // widget that changes its parent, hence the show() afterwards.
        drawer_->takePanel();
        sidebar->layout()->addWidget(topics_);
        topics_->show();
    } else {
        drawer_->setPanel(topics_);
    }
    // With the list in the sidebar there is nothing for the menu button to open.
    bar_->setLeadingShown(!inSidebar);
    renderTopics();
}

// The functions look at the state when they are called, so the caller may keep them across
// changes, but not beyond the life of this page.
DesktopChatKeyboardParts ChatPage::keyboardParts() {
    return {*host_, [this] { return state().fields().voiceMode; },
            [this] { run("send", [this] { return state().send(); }); },
            [this] { run("new chat", [this] { return state().newTopic(); }); },
            [this] { run("settings", [this] { return state().openSettings(); }); }};
}

void ChatPage::scrollToLatest(bool force) {
    // A forced scroll to the end takes over from a reveal that is under way. An unforced one
    // leaves it running.
    if (force) {
        ++reveal_;
        revealTimer_.reset();
    }
    scroll_->scrollToLatest(force);
}

void ChatPage::stopFollowing() {
    scroll_->stopFollowing();
}

void ChatPage::revealMessage(qint64 messageId) {
    revealTimer_.reset();
    // Takes the next number, which makes the steps of any earlier reveal outdated.
    const quint64 reveal = ++reveal_;
    // While the list follows its end, rows measured late pull it back there, which would work
    // against the reveal.
    scroll_->stopFollowing();
    revealStep(
        {messageId, reveal, 0, double(list_->scrollOffset()), deps_.clock.nowMs(), std::nullopt});
}

void ChatPage::revealStep(Reveal step) {
    // Ends a reveal that a newer one, another chat or a forced scroll has replaced. The frame
    // limit ends one whose target does not come to rest.
    if (step.reveal != reveal_ || step.frame >= revealFrames) {
        return;
    }
    // If the message has no row in the list, the reveal ends and the list stays where it is.
    const std::optional<int> top = list_->rowTop(step.messageId);
    if (!top) {
        return;
    }
    // Puts the top of the row at a fixed share of the visible height. With a share of 0.25, a
    // height of 600 and a row at 1000, the target is 850; a row at 50 would give -100 and is held
    // at 0.
    const double target = std::clamp(*top - revealAlignment * list_->viewportHeight(), 0.0,
                                     double(list_->maxScrollOffset()));
    // Progress comes from the clock and not from the frame count, so late timers make the steps
    // larger and do not lengthen the movement.
    const double progress =
        std::min(1.0, double(deps_.clock.nowMs() - step.startedMs) / double(revealMs));
    // Ease out: fast at first, slowing into place.
    const double eased = 1.0 - std::pow(1.0 - progress, 3);
    // Halfway in time, eased is 1 - 0.5 * 0.5 * 0.5 = 0.875, so a way from 0 to 800 has reached
    // 700. The start stays fixed while the target is the newest one, so a target that moves bends
    // the way without restarting it.
    list_->setScrollOffset(int(std::lround(step.from + (target - step.from) * eased)));
    // Rows measured on the way move the target: the step goes on until it holds still.
    if (progress >= 1.0 && step.lastTarget == target) {
        return;
    }
    // Kept for the next step to compare with. If the time is up and the target went from 850 to
    // 870, the list is set to 870 and one more frame runs; the reveal ends when two steps in a row
    // agree. The first step has nothing to compare with and so is not the last.
    step.lastTarget = target;
    ++step.frame;
    revealTimer_ = deps_.timers.start(ChatScrollController::frameMs, [this, step] {
        // The running callback belongs to the timer in revealTimer_, and revealStep() may assign a
        // new timer there. Moving the old one aside first keeps the callback and its captured step
        // alive until it has returned.
        revealFiring_ = std::move(revealTimer_);
        revealStep(step);
    });
}
