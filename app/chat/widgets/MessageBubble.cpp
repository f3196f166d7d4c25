/*
 * Lays out one chat message by hand: a bubble around an inner column of attachments, text, status
 * and note, then the source lists and the info row beneath it. The constructor decides which parts
 * exist, and a null pointer afterwards means that part is absent. Measuring and placing share one
 * routine, arrange, so the height promised to the list and the geometry used agree. During
 * streaming setContent feeds the text view, whose changes come back as layout requests that place
 * the parts again and emit heightChanged. When the reply ends, takeMarkdown can pass its rendered
 * view to the bubble that replaces it.
 */
#include "chat/widgets/MessageBubble.h"

#include "chat/widgets/AssistantMarkdown.h"
#include "chat/widgets/ChatAttachments.h"
#include "chat/widgets/ChatLoadingStatus.h"
#include "chat/widgets/ChatMessageMeta.h"
#include "chat/widgets/KnowledgeSources.h"
#include "i18n/I18n.h"
#include "search/widgets/SearchSources.h"
#include "ui/DocumentHeight.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"
#include "ui/KitText.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

using namespace IosStyle::messageBubble;

namespace {

QString statusLabelKey(bool searching) {
    return searching ? QStringLiteral("i18n.searching_the_web") : QStringLiteral("i18n.loading");
}

// Wrapping widgets are asked for their height at this very width; for the others the hint's height
// holds whatever the width.
int heightAt(const QWidget* widget, int width) {
    return widget->hasHeightForWidth() ? widget->heightForWidth(width)
                                       : widget->sizeHint().height();
}

// The width the text needs when laid out no wider than cap: the cap once any line wraps, else
// its longest line. The document keeps that layout: the text is most often shown at the cap,
// and laying a long reply out again costs.
int idealWidth(QTextDocument* document, int cap) {
    // A text view not laid out yet places its viewport when its document first changes size
    // and sets the viewport's width on the document then: the cap is set once more after that.
    for (int tries = 0; tries < 2 && !qFuzzyCompare(document->textWidth(), qreal(cap)); ++tries)
        document->setTextWidth(cap);
    document->size(); // the layout finished, not only its first part
    // One block laid out on two or more lines is proof that the text wrapped, so the search stops
    // there and the cap is the answer.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* lines = block.layout();
        if (lines != nullptr && lines->lineCount() > 1)
            return cap;
    }
    // Rounded up, because a view narrower than its longest line would wrap it: 212.3 becomes 213.
    return std::min(int(std::ceil(document->idealWidth())), cap);
}

} // namespace

// The user's text as written: plain, selectable, wrapped anywhere a line must break, as tall as
// its content (the list scrolls, so wheel turns go on to it).
class MessageBubble::UserText final : public QTextEdit {
public:
    explicit UserText(const QString& text, QWidget* parent)
        : QTextEdit(parent) {
        setObjectName(QStringLiteral("message-user-text"));
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setUndoRedoEnabled(false);
        setAcceptRichText(false);
        setContextMenuPolicy(Qt::DefaultContextMenu);
        viewport()->setAutoFillBackground(false);
        setAttribute(Qt::WA_TranslucentBackground);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Without a margin the document's width is the text's own width, so the bubble's padding
        // is the sole space around it.
        document()->setDocumentMargin(0);
        document()->setDefaultFont(IosStyle::font(IosStyle::messageBubble::userText));
        setPlainText(text);
        // Line height is a property of blocks, so it is merged over the whole document once the
        // text is in. Proportional height is given in percent: a factor of 1.5 becomes 150.
        QTextBlockFormat spacing;
        spacing.setLineHeight(userLineHeight * 100, QTextBlockFormat::ProportionalHeight);
        QTextCursor all(document());
        all.select(QTextCursor::Document);
        all.mergeBlockFormat(spacing);
        applyColour();
        // A document that grows or shrinks reports a new size hint, which reaches the bubble as a
        // layout request.
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                this, [this] { updateGeometry(); });
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return documentHeightAt(*document(), width); }
    QSize sizeHint() const override {
        // Before the first layout the viewport may have no width; measuring at 1 or more keeps the
        // document from being laid out at zero.
        const int width = std::max(1, viewport()->width());
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
    void changeEvent(QEvent* event) override {
        QTextEdit::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            applyColour();
    }

private:
    void applyColour() {
        const QColor colour = IosColors::current().userBubbleText;
        // Setting a palette sends PaletteChange, which calls this method again; the early return
        // ends that round.
        if (palette().color(QPalette::Text) == colour)
            return;
        QPalette shades = palette();
        shades.setColor(QPalette::Text, colour);
        setPalette(shades);
    }
};

// Passing no rendered view makes the other constructor create a text view of its own.
MessageBubble::MessageBubble(MessageBubbleData data, const MessageBubbleContext& context,
                             MessageBubbleActions actions, QWidget* parent)
    : MessageBubble(std::move(data), context, std::move(actions), nullptr, parent) {}

MessageBubble::MessageBubble(MessageBubbleData data, const MessageBubbleContext& context,
                             MessageBubbleActions actions,
                             std::unique_ptr<AssistantMarkdown> rendered, QWidget* parent)
    : QWidget(parent)
    , data_(std::move(data))
    , actions_(std::move(actions)) {
    // Bound to the member, since the parameter has been moved from by now.
    const ChatMessage& message = data_.message;
    const bool user = message.isUser();
    setObjectName(data_.live ? QStringLiteral("message_live")
                             : QStringLiteral("message_%1").arg(message.id));
    copyAction_ = new QAction(this);
    copyAction_->setText(T(QStringLiteral("i18n.copy_message")));
    connect(copyAction_, &QAction::triggered, this, &MessageBubble::copy);

    column_ = new QWidget;
    auto* stack = new QVBoxLayout(column_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // Without a thumbnail source no tiles are built, and attachments_ stays null as if the message
    // had none.
    if (!message.attachments.isEmpty() && context.thumbnails != nullptr) {
        attachments_ = new ChatAttachments(message.attachments, nullptr, *context.thumbnails,
                                           ChatAttachments::Arrangement::wrapped, column_);
        stack->addWidget(attachments_);
    }
    // The spacers start at zero height and get their real one from refreshGaps, when it is known
    // which parts exist.
    textGap_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    stack->addSpacerItem(textGap_);
    QWidget* text = nullptr;
    if (user) {
        userText_ = new UserText(message.content, column_);
        text = userText_;
    } else if (rendered != nullptr && rendered->data() == message.content) {
        // A view is taken over when its text equals the message exactly; ownership then passes
        // from the pointer to column_ through setParent. A view with a different text is left in
        // the pointer and destroyed with it, and a new one is built below.
        markdown_ = rendered.release();
        markdown_->setParent(column_);
        // Rendered again only when the theme changed meanwhile.
        markdown_->setData(message.content);
        text = markdown_;
    } else {
        // The link callback holds a copy of onOpenLink and not the bubble, because takeMarkdown
        // may hand this view to another bubble that outlives this one.
        markdown_ = new AssistantMarkdown(
            message.content, true,
            [open = actions_.onOpenLink](const QString& target) {
                if (open)
                    open(target);
            },
            context.imageLoader, column_);
        text = markdown_;
    }
    if (markdown_ != nullptr)
        markdown_->setObjectName(QStringLiteral("message-markdown"));
    // Hidden while empty, so the layout gives it no height, as for a live reply before its first
    // words; setContent shows it later.
    text->setVisible(!message.content.isEmpty());
    stack->addWidget(text);
    // A text edit receives its mouse and context menu events on the viewport, so the filter has to
    // sit there and not on the edit.
    if (auto* edit = qobject_cast<QTextEdit*>(text))
        edit->viewport()->installEventFilter(this);
    if (data_.live && data_.showStatus) {
        statusGap_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        stack->addSpacerItem(statusGap_);
        status_ = new ChatLoadingStatus(statusLabelKey(data_.searching), data_.elapsedMs, column_);
        stack->addWidget(status_, 0, Qt::AlignLeft);
    }
    // There is room for one note: when earlier messages were trimmed and attachments were
    // unreadable too, the trimming is what is told. Trimming counts for a live reply alone.
    const bool trimmed = data_.live && data_.contextTrimmed;
    if (trimmed || message.attachmentsUnreadable) {
        noteGap_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        stack->addSpacerItem(noteGap_);
        note_ = new WrappedText(trimmed ? QStringLiteral("i18n.earlier_messages_were_omitted")
                                        : QStringLiteral("i18n.attachments_unreadable"),
                                IosStyle::messageBubble::note, &IosPalette::secondary, 0, false,
                                column_);
        note_->setObjectName(trimmed ? QStringLiteral("message-trimmed-note")
                                     : QStringLiteral("message-attachments-note"));
        stack->addWidget(note_);
    }
    bubble_ = new IosChatBubble(user, column_, this);
    bubble_->installEventFilter(this);
    // Called after the column is complete, because the gaps depend on which of its parts were
    // created.
    refreshGaps();

    // The source lists and the info row are children of this widget and not of the column, so they
    // lie below the bubble and arrange must place them.
    if (!user && !message.knowledgeSources.isEmpty()) {
        knowledge_ = new KnowledgeSources(message.knowledgeSources, this);
    }
    if (!user && !message.searchSources.isEmpty()) {
        search_ = new SearchSources(message.searchSources, actions_.onOpenLink, this);
        search_->setObjectName(data_.live ? QStringLiteral("sources_live")
                                          : QStringLiteral("sources_%1").arg(message.id));
    }
    if (!data_.live) {
        // The button goes through copy(), which reads the text at the moment of the click instead
        // of keeping the text of today.
        ChatMessageMeta::Actions metaActions{[this] { copy(); }, actions_.onSpeak};
        meta_ = new ChatMessageMeta(message, context.showInfo, std::move(metaActions), data_.speech,
                                    0, this);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

MessageBubble::~MessageBubble() = default;

int MessageBubble::widthCap(int listWidth) {
    // With the share of 86 % and the limit of 760 given in the header, a list 500 wide allows 430,
    // and one 1000 wide allows 760 instead of 860.
    return std::min(maxWidth, int(std::lround(listWidth * widthShare)));
}

void MessageBubble::setContent(const QString& content) {
    if (content == data_.message.content)
        return;
    // A text that only grows keeps a bubble already at its cap there: measuring it again would
    // lay the whole reply out anew on every chunk.
    const bool atCap = naturalWidth_ && naturalWidth_->second == naturalWidth_->first;
    // A cached pair of 400 and 400 survives when "Hello" becomes "Hello world"; a pair of 400 and
    // 250 is dropped, as the longer text may need more width. A text that does not begin with the
    // old one drops the pair in either case.
    if (!atCap || !content.startsWith(data_.message.content))
        naturalWidth_.reset();
    QWidget* text = markdown_ != nullptr ? static_cast<QWidget*>(markdown_) : userText_;
    // Its text view was handed to the stored reply.
    if (text == nullptr)
        return;
    // Stored before refreshGaps runs, which tells from this string whether there is a text.
    data_.message.content = content;
    if (markdown_ != nullptr)
        markdown_->setData(content);
    else
        userText_->setPlainText(content);
    text->setVisible(!content.isEmpty());
    refreshGaps();
    updateGeometry();
}

void MessageBubble::hideStatus() {
    data_.showStatus = false;
    if (status_ == nullptr)
        return;
    // A spacer is no QObject, so the layout would not notice its deletion and would keep a
    // dangling pointer; it is removed first. The status widget below leaves the layout by itself
    // when deleted.
    column_->layout()->removeItem(statusGap_);
    delete statusGap_;
    statusGap_ = nullptr;
    delete status_;
    status_ = nullptr;
    // Run after status_ is null, so that a note with nothing left above it loses its gap.
    refreshGaps();
    updateGeometry();
}

std::unique_ptr<AssistantMarkdown> MessageBubble::takeMarkdown() {
    if (markdown_ == nullptr)
        return nullptr;
    // The view lives on elsewhere, and with the filter in place its context menu would still be
    // opened by this bubble.
    markdown_->viewport()->removeEventFilter(this);
    column_->layout()->removeWidget(markdown_);
    // The member becomes null in the same step, which is how setContent, the width measurement and
    // the menu know that the text view is gone.
    std::unique_ptr<AssistantMarkdown> taken(std::exchange(markdown_, nullptr));
    taken->setParent(nullptr);
    // From here on copy() passes an empty text, and the text counts as zero in the width; the view
    // itself keeps its data for the next bubble to compare.
    data_.message.content.clear();
    naturalWidth_.reset();
    refreshGaps();
    return taken;
}

void MessageBubble::setElapsedMs(qint64 elapsedMs) {
    // Kept even without a status line, so data() gives the latest value; setSearching and
    // setSpeech do the same.
    data_.elapsedMs = elapsedMs;
    if (status_ != nullptr)
        status_->setElapsedMs(elapsedMs);
}

void MessageBubble::setSearching(bool searching) {
    data_.searching = searching;
    if (status_ != nullptr)
        status_->setLabelKey(statusLabelKey(searching));
}

void MessageBubble::setSpeech(RowSpeech speech) {
    data_.speech = speech;
    if (meta_ != nullptr)
        meta_->setSpeech(speech);
}

void MessageBubble::copy() {
    if (actions_.onCopy)
        actions_.onCopy(data_.message.content);
}

// Opens a gap only where a part stands on both sides of it. Tiles without text leave the text gap
// at 0, but a status line below them gets its gap; a note gets one also when the status line is
// the sole part above.
void MessageBubble::refreshGaps() {
    const bool tiles = attachments_ != nullptr;
    const bool text = !data_.message.content.isEmpty();
    textGap_->changeSize(0, tiles && text ? attachmentsGap : 0, QSizePolicy::Minimum,
                         QSizePolicy::Fixed);
    const bool above = tiles || text;
    if (statusGap_ != nullptr)
        statusGap_->changeSize(0, above ? IosStyle::messageBubble::statusGap : 0,
                               QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (noteGap_ != nullptr)
        noteGap_->changeSize(0,
                             above || status_ != nullptr ? IosStyle::messageBubble::statusGap : 0,
                             QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Changing a spacer's size does not inform the layout, so its cached sizes are discarded here.
    column_->layout()->invalidate();
}

int MessageBubble::textNaturalWidth(int innerCap) const {
    // The cache is valid for one cap: a list resized to another width measures the text again.
    if (naturalWidth_ && naturalWidth_->first == innerCap)
        return naturalWidth_->second;
    int natural = 0;
    // Empty text is 0 wide without asking a view, which also covers the state after takeMarkdown,
    // when there is none.
    if (!data_.message.content.isEmpty()) {
        QTextEdit* edit = markdown_ != nullptr ? static_cast<QTextEdit*>(markdown_) : userText_;
        natural = idealWidth(edit->document(), innerCap);
    }
    naturalWidth_ = std::pair{innerCap, natural};
    return natural;
}

// The widest part decides, within the cap. With a cap of 430 and margins of 12 on both sides the
// text may use 406; a text of 200 beside tiles of 250 gives a bubble of 274.
int MessageBubble::bubbleWidth(int cap) const {
    const QMargins margins = bubble_->layout()->contentsMargins();
    const int frame = margins.left() + margins.right();
    const int innerCap = std::max(1, cap - frame);
    int inner = textNaturalWidth(innerCap);
    if (attachments_ != nullptr)
        inner = std::max(inner, attachments_->sizeHint().width());
    if (status_ != nullptr)
        inner = std::max(inner, status_->sizeHint().width());
    if (note_ != nullptr)
        inner = std::max(inner, note_->sizeHint().width());
    return std::min(cap, inner + frame);
}

int MessageBubble::arrange(int width, bool place) const {
    // Kept at 1 or more, so a row narrower than its own padding does not yield a negative width.
    const int available = std::max(1, width - 2 * rowPaddingH);
    const int cap = std::min(widthCap(width), available);
    const bool user = data_.message.isUser();
    int y = rowPaddingV;
    const int bw = bubbleWidth(cap);
    const int bh = heightAt(bubble_, bw);
    // The user's bubble is set against the right edge: in a row of 800 with a padding of 16, a
    // bubble of 300 starts at 484. A reply starts at the padding.
    if (place)
        bubble_->setGeometry(user ? width - rowPaddingH - bw : rowPaddingH, y, bw, bh);
    y += bh;
    for (QWidget* below : {static_cast<QWidget*>(knowledge_), static_cast<QWidget*>(search_)}) {
        if (below == nullptr)
            continue;
        y += sourcesGap;
        // The source lists take the whole cap, however narrow the bubble above them is.
        const int h = heightAt(below, cap);
        if (place)
            below->setGeometry(rowPaddingH, y, cap, h);
        y += h;
    }
    // An empty info row adds neither its height nor the gap above it.
    if (meta_ != nullptr && !meta_->isEmpty()) {
        // Told the list's width before its size hint is read, and in a measuring pass too, so both
        // passes see the same hint.
        meta_->setListWidth(width);
        y += IosStyle::messageMeta::topGap;
        // Limited by the row and not by the bubble's cap, so the info row may be wider than the
        // bubble.
        const int mw = std::min(available, meta_->sizeHint().width());
        const int mh = meta_->heightForWidth(mw);
        if (place)
            meta_->setGeometry(user ? width - rowPaddingH - mw : rowPaddingH, y, mw, mh);
        y += mh;
    }
    return y + rowPaddingV;
}

int MessageBubble::heightForWidth(int width) const {
    return arrange(width, false);
}

QSize MessageBubble::sizeHint() const {
    const int w = std::max(width(), 1);
    return {w, heightForWidth(w)};
}

QSize MessageBubble::minimumSizeHint() const {
    return {0, 0};
}

void MessageBubble::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // There is no layout on this widget itself, so a new width has to place the parts from here.
    arrange(width(), true);
}

bool MessageBubble::event(QEvent* event) {
    // A part's size changed (the text grew, a source list opened): place anew and let the
    // owner measure.
    if (event->type() == QEvent::LayoutRequest) {
        arrange(width(), true);
        emit heightChanged();
        return true;
    }
    return QWidget::event(event);
}

bool MessageBubble::eventFilter(QObject* watched, QEvent* event) {
    // Installed on the bubble and on the text's viewport. Answering true keeps the text edit from
    // opening its own menu as well, and the watched object tells the menu which of the two was
    // hit.
    if (event->type() == QEvent::ContextMenu) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        showContextMenu(qobject_cast<QWidget*>(watched), menuEvent->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MessageBubble::showContextMenu(QWidget* over, const QPoint& globalPos) {
    // Over the text: the text's own entries (copy the selection, select all), then the
    // message's copy.
    // The menu opens without a loop of its own: the live reply may end and take the bubble
    // while it shows. It belongs to the bubble's widgets alone, so it goes with them, and its
    // copy entry is the bubble's own action, which goes with the bubble too.
    QTextEdit* edit = markdown_ != nullptr ? static_cast<QTextEdit*>(markdown_) : userText_;
    const bool overText = over != nullptr && edit != nullptr && over == edit->viewport();
    QMenu* menu = overText
                      ? edit->createStandardContextMenu(edit->viewport()->mapFromGlobal(globalPos))
                      : new QMenu(this);
    // popup returns at once, so the menu has to delete itself when it closes; without this one
    // would pile up per right click.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (overText)
        menu->addSeparator();
    // The action was labelled at construction, and the language may have changed since.
    copyAction_->setText(T(QStringLiteral("i18n.copy_message")));
    menu->addAction(copyAction_);
    menu->popup(globalPos);
}
