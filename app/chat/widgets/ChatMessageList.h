// The chat's messages as one scrolling column: a row per stored message, then the live reply
// while one runs here, or an empty state. A stored message's row is its bubble followed by the
// cards of its agent tasks. Only rows near the view hold a built bubble and cards; the others
// keep a height, measured once they were laid out and estimated before. The vertical
// scroll bar is the one scroll position; content changes keep the first row in view where it
// was.
#pragma once

#include "chat/ChatAgentIndex.h"
#include "chat/ChatStreamingReply.h"
#include "chat/widgets/MessageBubble.h"

#include <QAbstractScrollArea>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AssistantMarkdown;
class QWidget;

class ChatMessageList final : public QAbstractScrollArea {
    Q_OBJECT
public:
    // The live reply's row.
    struct LiveRow {
        QString text;
        qint64 elapsedMs = 0;
        bool searching = false;
        bool contextTrimmed = false;
        bool showStatus = true;
        // An agent's run shows elsewhere: no bubble until its answer has text.
        bool emptyUntilText = false;
        QList<SearchSource> searchSources;
        QList<KnowledgeSource> knowledgeSources;
        QList<ChatAttachment> attachments;
        friend bool operator==(const LiveRow&, const LiveRow&) = default;
    };

    // Makes the card of an agent task as the chat decides it now; the list owns it.
    using CardMaker =
        std::function<QWidget*(const std::shared_ptr<AgentTask>& task, QWidget* parent)>;

    explicit ChatMessageList(MessageBubbleContext context, QWidget* parent = nullptr,
                             TimerSource& frames = systemTimers());
    ~ChatMessageList() override;

    // Without a maker no cards show.
    void setCardMaker(CardMaker maker);
    // The chat's agent tasks: only rows whose cards changed build them again.
    void setAgentTasks(ChatAgentIndex index);
    // The built cards again, for what they offer changed (a reply began or ended).
    void refreshCards();
    // The task's own built card again; no other card or bubble is touched.
    void refreshCard(const QString& taskId);
    // The built cards under a stored message, in order.
    std::vector<QWidget*> cardsFor(qint64 messageId) const;
    int cardsBuilt() const { return cardsBuilt_; }

    // When a reply ends, give the stored messages first and then clear the live row: the
    // stored reply then takes the live row's place without moving what is shown. Only the
    // messages of new rows are copied: the same list again costs one comparison.
    void setMessages(const std::vector<ChatMessage>& messages);
    void setLive(std::optional<LiveRow> live);
    // Cheap paths while a reply streams: only the live row changes.
    void setStreamingText(const QString& text);
    void setElapsedMs(qint64 elapsedMs);
    void setRevealedMessageId(std::optional<qint64> messageId);
    // Read-aloud: the chat's state, the message being read and whether a speech service exists.
    void setSpeech(SpeechPlaybackState state, std::optional<qint64> speakingMessageId,
                   bool speechAvailable);
    // The info row's choices changed: every row is built again with them.
    void refreshInfo();

    // The content y of the message's row (estimated while it was never laid out); none for
    // an id not in the list. rowGeometryChanged() tells when it may have moved.
    std::optional<int> rowTop(qint64 messageId) const;
    int contentHeight() const;
    int viewportHeight() const;
    int scrollOffset() const;
    int maxScrollOffset() const;
    // A move of the program's (following, revealing): it emits no userScrolled().
    void setScrollOffset(int offset);

    bool showsEmptyState() const;
    std::optional<qint64> revealedMessageId() const { return revealed_; }
    // The built bubble of a stored message or of the live reply; nullptr while not built.
    MessageBubble* bubbleFor(qint64 messageId) const;
    MessageBubble* liveBubble() const;
    // Rows holding a built bubble, and how many bubbles were built so far.
    int builtRowCount() const;
    int bubblesBuilt() const { return bubblesBuilt_; }
    // How many times the live row was laid out again for a new text.
    int liveRelayouts() const { return liveRelayouts_; }
    const ChatStreamingReply& streaming() const { return streaming_; }

signals:
    void copyRequested(ChatMessage message);
    void linkActivated(QString target);
    void speechRequested(qint64 messageId);
    // Scrolling by the user: a wheel turn, PageUp/PageDown/Home/End, or a press or drag on the
    // scroll bar; never a move of the program's.
    void userScrolled();
    void scrollBarPressed();
    void scrollBarReleased();
    // Row heights were measured or the rows changed: rowTop() answers may differ.
    void rowGeometryChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Card {
        std::shared_ptr<AgentTask> task;
        QWidget* widget = nullptr;
        int height = 0;
    };
    struct Row {
        ChatMessage message;
        bool live = false;
        int height = 0; // the bubble's and the cards'
        bool measured = false;
        MessageBubble* bubble = nullptr;
        std::vector<Card> cards;
        int cardsHeight = 0;       // of the built cards, with their gaps
        std::size_t cardCount = 0; // the cards its height counts
    };
    struct Anchor {
        std::optional<qint64> id; // none: the live row
        std::size_t index = 0;
        int offset = 0; // the row's top less the scroll offset
    };

    struct Rendered {
        qint64 id;
        std::unique_ptr<AssistantMarkdown> markdown;
    };

    bool handOver(Row& live, std::vector<Row>& next);
    void keepRendered(qint64 id, std::unique_ptr<AssistantMarkdown> markdown);
    std::unique_ptr<AssistantMarkdown> takeRendered(qint64 id);
    void appendLive();
    Row* liveRow();
    const Row* liveRow() const;
    int estimateHeight(const Row& row) const;
    void rebuildTops();
    std::optional<Anchor> anchor() const;
    void restore(const std::optional<Anchor>& anchor);
    // Builds the rows near the view, releases the others, measures and places them; keeps the
    // anchor row where it was.
    void relayout();
    void build(Row& row);
    void buildCards(Row& row);
    QWidget* makeCard(const std::shared_ptr<AgentTask>& task);
    // The card's widget made again from its task, the old one retired.
    void remakeCard(Card& card);
    void retireCard(QWidget* card);
    void releaseCards(Row& row);
    void release(Row& row);
    // Measures the row again and lays the list out around the row in view.
    void remeasure(Row& row);
    int cardWidth() const;
    bool measure(Row& row);
    void placeBubbles();
    // The revealed row's tint, in viewport coordinates; empty without one.
    QRect tintRect() const;
    // Repaints the tint where it was and where it is, when it moved.
    void updateTint();
    void updateScrollBar();
    void updateEmptyState();
    void renderLive(const QString& text);
    MessageBubbleData dataFor(const Row& row) const;
    RowSpeech speechFor(const Row& row) const;
    int rowIndexAt(int contentY) const;

    MessageBubbleContext context_;
    std::vector<Row> rows_;
    std::vector<int> tops_; // tops_[i]: content y of row i; one more entry for the end
    std::optional<LiveRow> live_;
    // Text views of long replies whose rows were let go, newest last, for the rows to take up
    // again as they are laid out: the live reply's for its stored row, and those scrolled away.
    std::vector<Rendered> rendered_;
    std::optional<qint64> revealed_;
    SpeechPlaybackState speechState_ = SpeechPlaybackState::idle;
    std::optional<qint64> speakingId_;
    bool speechAvailable_ = false;
    ChatStreamingReply streaming_;
    QWidget* emptyState_ = nullptr;
    QRect tinted_;
    int laidOutWidth_ = 0;
    bool placing_ = false;
    bool geometryMoved_ = false;
    int bubblesBuilt_ = 0;
    int cardsBuilt_ = 0;
    CardMaker cardMaker_;
    ChatAgentIndex cards_;
    int liveRelayouts_ = 0;
};
