/*
 * Shows a chat as a virtual list: a Row keeps its height, estimated until measured, while relayout
 * builds bubbles near the viewport and releases those far from it. rebuildTops turns heights into
 * running offsets, and placeBubbles moves the widgets to them. Changes to rows take an anchor()
 * first, then alter the rows, rebuild the tops if heights moved, restore() the anchor and
 * relayout, so the reader's place holds. The reply being streamed is an extra last row, whose text
 * passes through streaming_ to renderLive.
 */
#include "chat/widgets/ChatMessageList.h"

#include "chat/widgets/AssistantMarkdown.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"
#include "ui/KitGlyph.h"
#include "ui/KitText.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>

using namespace IosStyle::messageList;

namespace {

// A rough height of a row never laid out: lines of text at the bubble's width, the bubble's
// frame, attachment tiles and the info row. It only needs to be near enough for the scroll bar.
int estimatedHeight(const ChatMessage& message, int listWidth, bool live) {
    constexpr int averageCharWidth = 8;
    constexpr int lineHeight = 22;
    constexpr int frame = 2 * IosStyle::bubble::paddingV + 2 * IosStyle::messageBubble::rowPaddingV;
    constexpr int tilesHeight = 100;
    constexpr int metaHeight = 48;
    // The floor of 40 keeps the estimate usable while the viewport has hardly any width: it still
    // gives 40 / 8 = 5 characters a line.
    const int inner =
        std::max(40, MessageBubble::widthCap(listWidth) - 2 * IosStyle::bubble::paddingH);
    const int perLine = std::max(1, inner / averageCharWidth);
    // With 40 characters a line, a paragraph of 100 counts 1 + 100 / 40 = 3 lines and an empty one
    // counts 1.
    int lines = 0;
    for (const QStringView paragraph : QStringView(message.content).split(u'\n'))
        lines += 1 + int(paragraph.size()) / perLine;
    int height = frame + lines * lineHeight;
    if (!message.attachments.isEmpty())
        height += tilesHeight;
    if (!live)
        height += metaHeight;
    return height;
}

} // namespace

// Text given to streaming_ comes back through renderLive, which puts it into the live row.
ChatMessageList::ChatMessageList(MessageBubbleContext context, QWidget* parent, TimerSource& frames)
    : QAbstractScrollArea(parent)
    , context_(std::move(context))
    , streaming_([this](const QString& text) { renderLive(text); }, frames) {
    setObjectName(QStringLiteral("chat-message-list"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(wheelStep / 3);
    // The bar emits actionTriggered for slider actions but not for setValue, so the scrolling done
    // by restore() and setScrollOffset does not count as the user's.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this] { emit userScrolled(); });
    connect(bar, &QAbstractSlider::sliderPressed, this, &ChatMessageList::scrollBarPressed);
    connect(bar, &QAbstractSlider::sliderReleased, this, &ChatMessageList::scrollBarReleased);

    emptyState_ = new QWidget(viewport());
    emptyState_->setObjectName(QStringLiteral("chat-empty-state"));
    auto* column = new QVBoxLayout(emptyState_);
    column->setSpacing(emptyGap);
    column->addStretch();
    column->addWidget(new KitGlyph(KitIcons::Glyph::bubbles, emptyIcon, &IosPalette::secondary), 0,
                      Qt::AlignHCenter);
    auto* title =
        new WrappedText(QStringLiteral("i18n.start_new_chat"), emptyTitle, &IosPalette::label);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto* hint = new WrappedText(QStringLiteral("i18n.type_a_message_to_begin"), emptyText,
                                 &IosPalette::secondary);
    hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(hint);
    column->addStretch();
    // Even an empty list needs its one entry in tops_, because contentHeight reads the last one.
    rebuildTops();
    updateEmptyState();
}

ChatMessageList::~ChatMessageList() = default;

// ---- inputs -------------------------------------------------------------------------------

void ChatMessageList::setMessages(const std::vector<ChatMessage>& messages) {
    // The live row is not among the given messages, so it is left out of the comparison.
    const std::size_t stored = liveRow() != nullptr ? rows_.size() - 1 : rows_.size();
    const bool same =
        messages.size() == stored &&
        std::equal(messages.begin(), messages.end(), rows_.begin(),
                   [](const ChatMessage& m, const Row& row) { return m == row.message; });
    if (same)
        return;
    // Taken while rows_ and tops_ still describe what is on screen.
    std::optional<Anchor> kept = anchor();
    std::unordered_map<qint64, std::size_t> known;
    for (std::size_t i = 0; i < stored; ++i)
        known.emplace(rows_[i].message.id, i);
    // A reply stored where the live row was shown takes the live row's place in view.
    if (kept && !kept->id && kept->index < messages.size() &&
        !known.contains(messages[kept->index].id))
        kept->id = messages[kept->index].id;
    std::vector<Row> next;
    next.reserve(messages.size() + 1);
    for (const ChatMessage& message : messages) {
        const auto found = known.find(message.id);
        if (found != known.end() && rows_[found->second].message == message) {
            // A row moved out leaves an empty Row behind, so the release loop below finds no
            // widget in it. A second message with the same id no longer equals that empty row and
            // gets a row of its own.
            next.push_back(std::exchange(rows_[found->second], Row{}));
            continue;
        }
        // A new or edited message starts from an estimate. The old row of an edited one stays in
        // rows_ and is released below.
        Row row;
        row.message = message;
        row.height = estimateHeight(row);
        row.cardCount = cardMaker_ ? cards_.cardsFor(message.id).size() : 0;
        next.push_back(std::move(row));
    }
    // The live row stays last, unless the stored reply takes it over.
    std::optional<Row> live;
    if (Row* current = liveRow())
        live = std::exchange(*current, Row{});
    // After a hand-over live_ is empty as well, so a later setLive(std::nullopt) sees no change
    // and returns at once.
    if (live && handOver(*live, next)) {
        live.reset();
        live_.reset();
    }
    for (Row& row : rows_)
        release(row);
    rows_ = std::move(next);
    if (live)
        rows_.push_back(std::move(*live));
    rebuildTops();
    restore(kept);
    relayout();
}

// The reply stored from the live row's text takes the live row's place and its text view as
// it is laid out: rendering and laying out a long reply again would stall the window.
bool ChatMessageList::handOver(Row& live, std::vector<Row>& next) {
    if (next.empty() || live.bubble == nullptr || live.bubble->markdown() == nullptr ||
        live.bubble->markdown()->data() != live.message.content)
        return false;
    // The stored reply is the last message, new to the list.
    Row& stored = next.back();
    // The stored row must not have been built or measured yet, and its text must equal the live
    // text, or the view taken over would show something else.
    if (stored.bubble != nullptr || stored.measured || stored.message.isUser() ||
        stored.message.content != live.message.content)
        return false;
    // The view waits under the stored message's id until build() fetches it with takeRendered.
    keepRendered(stored.message.id, live.bubble->takeMarkdown());
    // The live height stands in until the stored row is measured, which keeps the content from
    // jumping far.
    stored.height = live.height;
    release(live);
    return true;
}

void ChatMessageList::keepRendered(qint64 id, std::unique_ptr<AssistantMarkdown> markdown) {
    // A few long replies' worth: each view holds its text laid out, which costs memory.
    constexpr qsizetype maxUnits = 1'000'000;
    constexpr std::size_t maxViews = 16;
    // An id has at most one kept view; a newer one replaces it.
    std::erase_if(rendered_, [id](const Rendered& kept) { return kept.id == id; });
    rendered_.push_back({id, std::move(markdown)});
    qsizetype units = 0;
    for (const Rendered& kept : rendered_)
        units += kept.markdown->data().size();
    // The oldest views go first, and the one just added stays whatever its size. Views of 600,000,
    // 300,000 and 200,000 units make 1,100,000, so the first is dropped and 500,000 remain.
    while (rendered_.size() > 1 && (units > maxUnits || rendered_.size() > maxViews)) {
        units -= rendered_.front().markdown->data().size();
        rendered_.erase(rendered_.begin());
    }
}

// Moves the view out of the store, so it belongs either to the store or to the caller, never to
// both. Returns null for an id without one.
std::unique_ptr<AssistantMarkdown> ChatMessageList::takeRendered(qint64 id) {
    const auto found = std::find_if(rendered_.begin(), rendered_.end(),
                                    [id](const Rendered& kept) { return kept.id == id; });
    if (found == rendered_.end())
        return nullptr;
    std::unique_ptr<AssistantMarkdown> markdown = std::move(found->markdown);
    rendered_.erase(found);
    return markdown;
}

void ChatMessageList::setLive(std::optional<LiveRow> live) {
    if (live == live_)
        return;
    const std::optional<Anchor> kept = anchor();
    // The text, the time, the search label and the status line's end change in place.
    const bool inPlace = live && live_ && [&] {
        // Copies the shown state, takes over the fields that may change in place and compares the
        // rest. showStatus is combined with and, so going from true to false passes, while going
        // from false to true leaves a difference and makes a new live row.
        LiveRow shown = *live_;
        shown.text = live->text;
        shown.elapsedMs = live->elapsedMs;
        shown.searching = live->searching;
        shown.showStatus = shown.showStatus && live->showStatus;
        return shown == *live;
    }();
    if (inPlace) {
        // Has to be read before live_ is replaced.
        const bool statusEnds = live_->showStatus && !live->showStatus;
        // The text held so far follows the given one: holding the caller's buffer would have
        // the next chunk appended to it copy the whole reply.
        QString text = std::exchange(live->text, std::move(live_->text));
        live_ = std::move(live);
        ChatStreamingReply::follow(live_->text, text);
        // Gives up this function's share of the caller's buffer before the renders below.
        text.clear();
        if (Row* row = liveRow()) {
            if (row->bubble != nullptr) {
                row->bubble->setSearching(live_->searching);
                if (statusEnds)
                    row->bubble->hideStatus();
            }
        }
        setElapsedMs(live_->elapsedMs);
        setStreamingText(live_->text);
        // The reply ended: all of its text shows.
        if (statusEnds)
            streaming_.flush();
        return;
    }
    if (Row* row = liveRow()) {
        release(*row);
        rows_.pop_back();
    }
    // Comes before appendLive, which hands streaming_ the first text of the new reply.
    streaming_.restart();
    live_ = std::move(live);
    if (live_)
        appendLive();
    rebuildTops();
    restore(kept);
    relayout();
}

// live_ must be set and the former live row gone. The new row has no top yet, so the caller has to
// rebuild tops_ before any geometry is read.
void ChatMessageList::appendLive() {
    Row row;
    row.live = true;
    row.message.role = QStringLiteral("assistant");
    row.message.content = live_->text;
    row.message.searchSources = live_->searchSources;
    row.message.knowledgeSources = live_->knowledgeSources;
    row.message.attachments = live_->attachments;
    row.height = estimateHeight(row);
    rows_.push_back(std::move(row));
    streaming_.setText(live_->text);
}

void ChatMessageList::setStreamingText(const QString& text) {
    if (!live_)
        return;
    // live_ follows the text at once, while the row's content waits for renderLive, so the two can
    // differ between renders.
    ChatStreamingReply::follow(live_->text, text);
    streaming_.setText(text);
}

void ChatMessageList::renderLive(const QString& text) {
    Row* row = liveRow();
    if (row == nullptr || row->message.content == text)
        return;
    // Taken before the height changes, so that a reader further up is not moved by the growing
    // reply.
    const std::optional<Anchor> kept = anchor();
    const bool wasEmpty = row->message.content.isEmpty();
    row->message.content = text;
    // With emptyUntilText the row takes no height until text arrives, and gives its height up
    // again if the text becomes empty.
    const bool hidden = live_->emptyUntilText && text.isEmpty();
    if (row->bubble == nullptr || (live_->emptyUntilText && wasEmpty != text.isEmpty())) {
        // Not built (far from the view), or it appears now: an estimate until it is built.
        release(*row);
        row->measured = false;
        row->height = hidden ? 0 : estimateHeight(*row);
    } else {
        // A built bubble takes the text in place and is measured at once, so the tops rebuilt
        // below already hold its true height.
        row->bubble->setContent(text);
        ++liveRelayouts_;
        measure(*row);
    }
    rebuildTops();
    restore(kept);
    relayout();
}

void ChatMessageList::setElapsedMs(qint64 elapsedMs) {
    if (!live_)
        return;
    live_->elapsedMs = elapsedMs;
    if (const Row* row = liveRow(); row != nullptr && row->bubble != nullptr)
        row->bubble->setElapsedMs(elapsedMs);
}

void ChatMessageList::setRevealedMessageId(std::optional<qint64> messageId) {
    if (messageId == revealed_)
        return;
    revealed_ = messageId;
    updateTint();
}

void ChatMessageList::setSpeech(SpeechPlaybackState state, std::optional<qint64> speakingMessageId,
                                bool speechAvailable) {
    // Compared before the new value is stored. Rows without a bubble need nothing here: they read
    // the speech state through dataFor when they are built.
    const bool rebuild = speechAvailable != speechAvailable_;
    speechState_ = state;
    speakingId_ = speakingMessageId;
    speechAvailable_ = speechAvailable;
    if (rebuild) {
        // The read-aloud button comes or goes.
        refreshInfo();
        return;
    }
    for (Row& row : rows_) {
        if (row.bubble != nullptr && !row.live)
            row.bubble->setSpeech(speechFor(row));
    }
}

// Drops the bubbles of all stored rows so that relayout builds those near the view with current
// data. Heights are kept, so tops_ stays valid, and the live row goes on undisturbed.
void ChatMessageList::refreshInfo() {
    const std::optional<Anchor> kept = anchor();
    for (Row& row : rows_) {
        if (!row.live) {
            release(row);
            row.measured = false;
        }
    }
    restore(kept);
    relayout();
}

// ---- geometry -----------------------------------------------------------------------------

std::optional<int> ChatMessageList::rowTop(qint64 messageId) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!rows_[i].live && rows_[i].message.id == messageId)
            return tops_[i];
    }
    return std::nullopt;
}

int ChatMessageList::contentHeight() const {
    return tops_.back();
}

int ChatMessageList::viewportHeight() const {
    return viewport()->height();
}

int ChatMessageList::scrollOffset() const {
    return verticalScrollBar()->value();
}

int ChatMessageList::maxScrollOffset() const {
    return verticalScrollBar()->maximum();
}

void ChatMessageList::setScrollOffset(int offset) {
    verticalScrollBar()->setValue(offset);
}

bool ChatMessageList::showsEmptyState() const {
    // isHidden tells the widget's own state; isVisible would also be false while the window itself
    // is not shown.
    return !emptyState_->isHidden();
}

MessageBubble* ChatMessageList::bubbleFor(qint64 messageId) const {
    for (const Row& row : rows_) {
        if (!row.live && row.message.id == messageId)
            return row.bubble;
    }
    return nullptr;
}

MessageBubble* ChatMessageList::liveBubble() const {
    const Row* row = liveRow();
    return row != nullptr ? row->bubble : nullptr;
}

int ChatMessageList::builtRowCount() const {
    return int(std::count_if(rows_.begin(), rows_.end(),
                             [](const Row& row) { return row.bubble != nullptr; }));
}

// Only the last row can be live. The pointer goes stale as soon as rows_ grows or is replaced.
ChatMessageList::Row* ChatMessageList::liveRow() {
    return !rows_.empty() && rows_.back().live ? &rows_.back() : nullptr;
}

const ChatMessageList::Row* ChatMessageList::liveRow() const {
    return !rows_.empty() && rows_.back().live ? &rows_.back() : nullptr;
}

int ChatMessageList::estimateHeight(const Row& row) const {
    if (row.live && live_ && live_->emptyUntilText && row.message.content.isEmpty())
        return 0;
    const int cards = row.live || !cardMaker_ ? 0 : int(cards_.cardsFor(row.message.id).size());
    // Uses the same gaps as measure(): two cards add 2 * (cardEstimate + cardGap) +
    // cardsBottomGap, and no cards add nothing.
    return estimatedHeight(row.message, std::max(1, viewport()->width()), row.live) +
           cards * (cardEstimate + cardGap) + (cards > 0 ? cardsBottomGap : 0);
}

// ---- agent cards --------------------------------------------------------------------------

void ChatMessageList::setCardMaker(CardMaker maker) {
    cardMaker_ = std::move(maker);
    // Passing the present index through again adds cards once there is a maker and removes them
    // when it is empty. Cards whose tasks are unchanged keep their widgets.
    setAgentTasks(std::move(cards_));
}

void ChatMessageList::setAgentTasks(ChatAgentIndex index) {
    cards_ = std::move(index);
    const std::optional<Anchor> kept = anchor();
    bool moved = false;
    for (Row& row : rows_) {
        if (row.live)
            continue;
        const std::vector<std::shared_ptr<AgentTask>> tasks =
            cardMaker_ ? cards_.cardsFor(row.message.id)
                       : std::vector<std::shared_ptr<AgentTask>>{};
        if (row.bubble == nullptr) {
            // Without a bubble there are no card widgets, and only the number of cards affects the
            // estimate.
            if (tasks.size() != row.cardCount) {
                row.cardCount = tasks.size();
                row.measured = false;
                row.height = estimateHeight(row);
                moved = true;
            }
            continue;
        }
        // Compares the task pointers, so another object for the same task brings new cards, while
        // a task altered in place goes unnoticed here; refreshCard and refreshCards serve that
        // case.
        const bool same =
            std::equal(tasks.begin(), tasks.end(), row.cards.begin(), row.cards.end(),
                       [](const auto& task, const Card& card) { return task == card.task; });
        if (same)
            continue;
        // buildCards appends, so the old cards have to be gone first.
        releaseCards(row);
        buildCards(row);
        // measure stands on the left so that it runs for this row even when moved is already true.
        moved = measure(row) || moved;
    }
    if (moved)
        rebuildTops();
    restore(kept);
    relayout();
}

void ChatMessageList::refreshCards() {
    const std::optional<Anchor> kept = anchor();
    bool moved = false;
    for (Row& row : rows_) {
        if (row.cards.empty())
            continue;
        for (Card& card : row.cards)
            remakeCard(card);
        moved = measure(row) || moved;
    }
    if (moved)
        rebuildTops();
    restore(kept);
    relayout();
}

void ChatMessageList::refreshCard(const QString& taskId) {
    for (Row& row : rows_) {
        for (Card& card : row.cards) {
            if (card.task->id != taskId)
                continue;
            remakeCard(card);
            // The layout that follows may release rows and clear their cards, so the loops must
            // not continue after it.
            remeasure(row);
            return;
        }
    }
}

std::vector<QWidget*> ChatMessageList::cardsFor(qint64 messageId) const {
    std::vector<QWidget*> widgets;
    for (const Row& row : rows_) {
        if (!row.live && row.message.id == messageId) {
            for (const Card& card : row.cards)
                widgets.push_back(card.widget);
        }
    }
    return widgets;
}

void ChatMessageList::buildCards(Row& row) {
    if (!cardMaker_ || row.live)
        return;
    for (const std::shared_ptr<AgentTask>& task : cards_.cardsFor(row.message.id))
        row.cards.push_back({task, makeCard(task)});
    // Remembered so that setAgentTasks can tell a changed number of cards after the row's widgets
    // are gone.
    row.cardCount = row.cards.size();
}

QWidget* ChatMessageList::makeCard(const std::shared_ptr<AgentTask>& task) {
    QWidget* card = cardMaker_(task, viewport());
    ++cardsBuilt_;
    // A card that grows (its steps unfolded) asks for a new layout: its row is measured again.
    card->installEventFilter(this);
    // A provisional size at the right width; measure() and placeBubbles set the real height. Until
    // the card is stored in its row, eventFilter finds no match for it and starts no layout.
    card->resize(cardWidth(), cardEstimate);
    card->show();
    return card;
}

void ChatMessageList::remakeCard(Card& card) {
    retireCard(card.widget);
    card.widget = makeCard(card.task);
}

void ChatMessageList::retireCard(QWidget* card) {
    // Stops layout requests of the retired card from reaching the list.
    card->removeEventFilter(this);
    // The card may be the sender of what led here: it goes once the event is handled.
    card->hide();
    card->deleteLater();
}

void ChatMessageList::releaseCards(Row& row) {
    for (const Card& card : row.cards)
        retireCard(card.widget);
    row.cards.clear();
    row.cardsHeight = 0;
}

// Cards keep the row's padding on both sides and stop growing at cardMaxWidth. The floor of 1
// covers a viewport narrower than the padding.
int ChatMessageList::cardWidth() const {
    return std::max(
        1, std::min(viewport()->width() - 2 * IosStyle::messageBubble::rowPaddingH, cardMaxWidth));
}

void ChatMessageList::remeasure(Row& row) {
    const std::optional<Anchor> kept = anchor();
    if (measure(row)) {
        rebuildTops();
        restore(kept);
    }
    relayout();
}

bool ChatMessageList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        for (Row& row : rows_) {
            for (const Card& card : row.cards) {
                if (card.widget == watched) {
                    remeasure(row);
                    // Returning false lets the card handle the request too, so its own layout
                    // still runs.
                    return false;
                }
            }
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void ChatMessageList::rebuildTops() {
    // Heights 50, 80 and 30 give the tops 0, 50 and 130 and the total 160 in the extra last entry,
    // so row i spans tops_[i] to tops_[i + 1].
    tops_.resize(rows_.size() + 1);
    int y = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        tops_[i] = y;
        y += rows_[i].height;
    }
    tops_.back() = y;
    geometryMoved_ = true;
}

int ChatMessageList::rowIndexAt(int contentY) const {
    // The last row whose top is at or above contentY.
    const auto after = std::upper_bound(tops_.begin(), tops_.end() - 1, contentY);
    return std::max(0, int(after - tops_.begin()) - 1);
}

std::optional<ChatMessageList::Anchor> ChatMessageList::anchor() const {
    if (rows_.empty())
        return std::nullopt;
    const int offset = scrollOffset();
    std::size_t index = std::size_t(rowIndexAt(offset));
    // The first row with a part in view.
    while (index + 1 < rows_.size() && tops_[index + 1] <= offset)
        ++index;
    const Row& row = rows_[index];
    Anchor kept;
    // A missing id stands for the live row; index then helps to find the message that replaced it.
    kept.id = row.live ? std::nullopt : std::optional<qint64>(row.message.id);
    kept.index = index;
    // A row at 50 under a scroll offset of 60 keeps -10. If rows added above push it to 90,
    // restore scrolls to 90 + 10 = 100 and the row stays where it was on screen.
    kept.offset = tops_[index] - offset;
    return kept;
}

void ChatMessageList::restore(const std::optional<Anchor>& kept) {
    // The new range has to be in place first, since setValue clamps to it.
    updateScrollBar();
    if (!kept)
        return;
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < rows_.size() && !index; ++i) {
        const Row& row = rows_[i];
        if (kept->id ? (!row.live && row.message.id == *kept->id) : row.live)
            index = i;
    }
    // The live row gave way to its stored message: that one takes its place.
    if (!index && !kept->id && kept->index < rows_.size())
        index = kept->index;
    // The anchored message has left the list: the scroll value stays, within the new range.
    if (!index)
        return;
    // While placing_ is set, scrollContentsBy only moves the bubbles; otherwise it would call
    // relayout, which calls restore again.
    placing_ = true;
    verticalScrollBar()->setValue(tops_[*index] - kept->offset);
    placing_ = false;
}

void ChatMessageList::updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const bool wasPlacing = placing_;
    // A shorter range can change the bar's value and so call scrollContentsBy. The former flag is
    // put back afterwards, so a caller that had set it keeps it.
    placing_ = true;
    bar->setPageStep(std::max(1, viewportHeight()));
    bar->setRange(0, std::max(0, contentHeight() - viewportHeight()));
    placing_ = wasPlacing;
}

void ChatMessageList::updateEmptyState() {
    const bool empty = rows_.empty();
    emptyState_->setVisible(empty);
    if (empty)
        emptyState_->setGeometry(viewport()->rect());
}

MessageBubbleData ChatMessageList::dataFor(const Row& row) const {
    MessageBubbleData data;
    data.message = row.message;
    data.live = row.live;
    if (row.live && live_) {
        data.showStatus = live_->showStatus;
        data.elapsedMs = live_->elapsedMs;
        data.searching = live_->searching;
        data.contextTrimmed = live_->contextTrimmed;
    }
    data.speech = speechFor(row);
    return data;
}

RowSpeech ChatMessageList::speechFor(const Row& row) const {
    if (row.live)
        return {SpeechPlaybackState::idle, false};
    return rowSpeech(speechState_, speakingId_, row.message.id);
}

void ChatMessageList::build(Row& row) {
    // A live row waiting for its first text gets no bubble; renderLive gives it a height once
    // there is something to show.
    if (row.bubble != nullptr || (row.live && row.height == 0 && row.message.content.isEmpty() &&
                                  live_ && live_->emptyUntilText))
        return;
    MessageBubbleActions actions;
    if (row.live) {
        // The live row has no stored message yet, so the copy travels in a fresh one that carries
        // just the role and the text.
        actions.onCopy = [this](const QString& text) {
            ChatMessage copied;
            copied.role = QStringLiteral("assistant");
            copied.content = text;
            emit copyRequested(copied);
        };
    } else {
        // Holds the message by value: rows move between vectors while their bubble lives, so a
        // reference to row would dangle.
        actions.onCopy = [this, message = row.message](const QString&) {
            emit copyRequested(message);
        };
        // The action is fixed when the bubble is made, which is why a change of speechAvailable_
        // makes setSpeech release the stored bubbles.
        if (!row.message.isUser() && speechAvailable_)
            actions.onSpeak = [this, id = row.message.id] { emit speechRequested(id); };
    }
    actions.onOpenLink = [this](const QString& target) { emit linkActivated(target); };
    std::unique_ptr<AssistantMarkdown> rendered = row.live ? nullptr : takeRendered(row.message.id);
    row.bubble = new MessageBubble(dataFor(row), context_, std::move(actions), std::move(rendered),
                                   viewport());
    ++bubblesBuilt_;
    // Looks the row up by its bubble at each signal, because the row's address does not last.
    // After relayout the loop has to end, as rows may have been released.
    connect(row.bubble, &MessageBubble::heightChanged, this, [this, bubble = row.bubble] {
        for (Row& candidate : rows_) {
            if (candidate.bubble == bubble) {
                const std::optional<Anchor> kept = anchor();
                if (measure(candidate)) {
                    rebuildTops();
                    restore(kept);
                    relayout();
                }
                return;
            }
        }
    });
    // Sized before it shows: shown unsized, a widget takes its size hint for a width of its
    // default, and a long reply would be laid out whole at that narrow width first.
    row.bubble->resize(viewport()->width(), row.height);
    row.bubble->show();
    // Comes after the bubble exists: a row with cards has a bubble too, which measure() relies on.
    buildCards(row);
    // The cards' heights are known only once measured at this width.
    if (!row.cards.empty())
        row.measured = false;
}

// Drops the row's widgets but keeps its height, so the offsets of all rows stay valid. A row
// without a bubble is left as it is.
void ChatMessageList::release(Row& row) {
    releaseCards(row);
    if (row.bubble == nullptr)
        return;
    // Rendering a long reply again costs far more than keeping it; a short one is cheap.
    constexpr qsizetype keptFromUnits = 4096;
    // A live row has no stored id to keep its view under; handOver moves that view instead.
    if (!row.live && row.bubble->markdown() != nullptr &&
        row.message.content.size() >= keptFromUnits)
        keepRendered(row.message.id, row.bubble->takeMarkdown());
    // The bubble may be the sender of what led here: it goes once the event is handled.
    row.bubble->hide();
    // Until it is deleted, the bubble can no longer signal heightChanged to the list.
    row.bubble->disconnect(this);
    row.bubble->deleteLater();
    row.bubble = nullptr;
}

// The row must have a bubble. Returns whether the height changed, in which case the caller has to
// rebuild the tops. With a gap of 8 and a bottom gap of 4, cards of 60 and 80 add 8 + 60 + 8 + 80
// + 4 = 160 to the bubble's height.
bool ChatMessageList::measure(Row& row) {
    const int width = viewport()->width();
    int height = row.bubble->heightForWidth(width);
    row.cardsHeight = 0;
    const int cardsWidth = cardWidth();
    for (Card& card : row.cards) {
        card.height = card.widget->hasHeightForWidth() ? card.widget->heightForWidth(cardsWidth)
                                                       : card.widget->sizeHint().height();
        row.cardsHeight += cardGap + card.height;
    }
    if (!row.cards.empty())
        row.cardsHeight += cardsBottomGap;
    height += row.cardsHeight;
    row.measured = true;
    if (height == row.height)
        return false;
    row.height = height;
    return true;
}

void ChatMessageList::relayout() {
    const int width = viewport()->width();
    if (width != laidOutWidth_) {
        laidOutWidth_ = width;
        // After a change of width, an unbuilt row that was never measured gets a new estimate, and
        // a measured one keeps its height but loses the mark. Built rows are caught below, where
        // the bubble's width differs from the new one.
        for (Row& row : rows_) {
            if (row.bubble == nullptr && !row.measured)
                row.height = estimateHeight(row);
            row.measured = row.measured && row.bubble != nullptr;
        }
    }
    bool changed = true;
    // Building rows changes their heights, which moves the window of rows near the view; a
    // few rounds settle it.
    for (int round = 0; round < 4 && changed; ++round) {
        changed = false;
        const std::optional<Anchor> kept = anchor();
        const int top = scrollOffset() - preloadMargin;
        const int bottom = scrollOffset() + viewportHeight() + preloadMargin;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            Row& row = rows_[i];
            // Judged by the tops from before this round; heights changed within it count from the
            // next round on.
            const bool near = tops_[i + 1] >= top && tops_[i] <= bottom;
            if (!near) {
                release(row);
                continue;
            }
            build(row);
            // As measure comes first, each row that needs it is measured even after changed has
            // become true.
            if (row.bubble != nullptr && (!row.measured || row.bubble->width() != width))
                changed = measure(row) || changed;
        }
        if (changed) {
            rebuildTops();
            restore(kept);
        }
    }
    // Needed here too, because the rounds may end without a restore(), for instance after the
    // viewport's height changed.
    updateScrollBar();
    placeBubbles();
    updateEmptyState();
    // The bubbles repaint themselves where they moved or changed; the viewport paints only the
    // tint, and asking it for more would repaint every row shown on each streamed render.
    if (std::exchange(geometryMoved_, false))
        emit rowGeometryChanged();
}

void ChatMessageList::placeBubbles() {
    const int width = viewport()->width();
    const int offset = scrollOffset();
    const int cardsWidth = cardWidth();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        if (row.bubble == nullptr)
            continue;
        // The row's height includes its cards, which are stacked below the bubble in the order of
        // row.cards.
        const int bubbleHeight = std::max(0, row.height - row.cardsHeight);
        row.bubble->setGeometry(0, tops_[i] - offset, width, bubbleHeight);
        int y = tops_[i] - offset + bubbleHeight;
        for (const Card& card : row.cards) {
            y += cardGap;
            card.widget->setGeometry(IosStyle::messageBubble::rowPaddingH, y, cardsWidth,
                                     card.height);
            y += card.height;
        }
    }
    // The tint is in viewport coordinates, so it has to follow every move of the rows.
    updateTint();
}

// Covers the revealed row with its cards. Empty when no message is revealed or the message is not
// in the list.
QRect ChatMessageList::tintRect() const {
    if (!revealed_)
        return {};
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!rows_[i].live && rows_[i].message.id == *revealed_)
            return {0, tops_[i] - scrollOffset(), viewport()->width(), rows_[i].height};
    }
    return {};
}

void ChatMessageList::updateTint() {
    const QRect now = tintRect();
    if (now == tinted_)
        return;
    // The old area is repainted as well, or the tint would stay behind where the row was.
    viewport()->update(tinted_);
    viewport()->update(now);
    tinted_ = now;
}

// ---- events -------------------------------------------------------------------------------

void ChatMessageList::resizeEvent(QResizeEvent* event) {
    // Taken before the base class handles the resize, so that the same row stays at the top when
    // the text wraps anew.
    const std::optional<Anchor> kept = anchor();
    QAbstractScrollArea::resizeEvent(event);
    restore(kept);
    relayout();
}

void ChatMessageList::scrollContentsBy(int, int) {
    if (placing_) {
        placeBubbles();
        return;
    }
    // Scrolling that does not come from restore() can bring unbuilt rows near, so it needs a full
    // layout.
    relayout();
}

void ChatMessageList::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    if (event->key() == Qt::Key_Home) {
        // triggerAction makes the bar emit actionTriggered, so Home and End count as scrolling by
        // the user, which setValue would not.
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        return;
    }
    if (event->key() == Qt::Key_End) {
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool ChatMessageList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Paint && revealed_) {
        if (const QRect rect = tintRect(); !rect.isEmpty()) {
            // The bubbles are children of the viewport and paint over it, so the tint lies behind
            // them.
            QPainter painter(viewport());
            QColor tint = IosColors::current().blue;
            tint.setAlphaF(revealAlpha);
            painter.fillRect(rect, tint);
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ChatMessageList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange) {
        // Texts change length: rows are measured again as they are laid out.
        for (Row& row : rows_)
            row.measured = false;
        // Only rows near the viewport are measured now; the others keep their last height until
        // they come near.
        relayout();
    } else if (event->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(event);
}
