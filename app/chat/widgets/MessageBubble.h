// One message of the chat as a row of the message list: its bubble (attachment tiles, the
// text, and for the live reply the status line and the trimmed note), under a reply its cited
// excerpts and web sources, and under a stored message its info row. The row is as wide as the
// list; the bubble takes at most 86 % of that and never more than 760, on the speaker's side.
#pragma once

#include "chat/MarkdownImages.h"
#include "chat/MessageInfo.h"
#include "core/ChatMessage.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AssistantMarkdown;
class AttachmentThumbnails;
class ChatAttachments;
class ChatLoadingStatus;
class ChatMessageMeta;
class IosChatBubble;
class KnowledgeSources;
class QAction;
class QSpacerItem;
class QTextEdit;
class SearchSources;
class WrappedText;

// What one bubble shows.
struct MessageBubbleData {
    ChatMessage message;
    bool live = false;      // the reply being streamed: no info row, a status line possible
    bool showStatus = true; // read only when live
    qint64 elapsedMs = 0;
    bool searching = false;
    bool contextTrimmed = false;
    RowSpeech speech;
};

// What every bubble of one list shares.
struct MessageBubbleContext {
    std::function<bool(ChatInfoField)> showInfo;
    AttachmentThumbnails* thumbnails = nullptr;
    std::shared_ptr<markdown::ImageLoader> imageLoader; // none: remote images stay placeholders
};

struct MessageBubbleActions {
    // Called with the text as it stands when the copy is asked for.
    std::function<void(const QString& text)> onCopy;
    std::function<void(const QString& target)> onOpenLink;
    std::function<void()> onSpeak; // none: no read-aloud button
};

class MessageBubble final : public QWidget {
    Q_OBJECT
public:
    MessageBubble(MessageBubbleData data, const MessageBubbleContext& context,
                  MessageBubbleActions actions, QWidget* parent = nullptr);
    // With the text view of a bubble that showed the same text already (the live reply that
    // this stored one replaces), taken over as it is laid out instead of rendered again.
    MessageBubble(MessageBubbleData data, const MessageBubbleContext& context,
                  MessageBubbleActions actions, std::unique_ptr<AssistantMarkdown> rendered,
                  QWidget* parent);
    ~MessageBubble() override;

    // The widest the bubble may be in a list of the given width.
    static int widthCap(int listWidth);

    const MessageBubbleData& data() const { return data_; }
    // The live reply's text; finished Markdown blocks are kept.
    void setContent(const QString& content);
    void setElapsedMs(qint64 elapsedMs);
    void setSearching(bool searching);
    // The live reply ended: its status line goes.
    void hideStatus();
    // Gives the reply's text view away; the bubble shows no text after.
    std::unique_ptr<AssistantMarkdown> takeMarkdown();
    void setSpeech(RowSpeech speech);
    // What the copy button and the bubble's menu call: onCopy with the text shown now.
    void copy();

    IosChatBubble* bubble() const { return bubble_; }
    AssistantMarkdown* markdown() const { return markdown_; }
    QTextEdit* userText() const { return userText_; }
    ChatAttachments* attachments() const { return attachments_; }
    ChatLoadingStatus* status() const { return status_; }
    // The note under the text: earlier messages left out, or attachments that could not be read.
    WrappedText* note() const { return note_; }
    KnowledgeSources* knowledgeSources() const { return knowledge_; }
    SearchSources* searchSources() const { return search_; }
    ChatMessageMeta* meta() const { return meta_; }
    QAction* copyAction() const { return copyAction_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The height for the current width may differ from before (the text or a source list
    // changed); the owner measures again.
    void heightChanged();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class UserText;

    // Places the parts for a row of the given width (only measures when place is false) and
    // answers the row's height.
    int arrange(int width, bool place) const;
    int bubbleWidth(int cap) const;
    int textNaturalWidth(int innerCap) const;
    void refreshGaps();
    void showContextMenu(QWidget* over, const QPoint& globalPos);

    MessageBubbleData data_;
    MessageBubbleActions actions_;
    IosChatBubble* bubble_ = nullptr;
    QWidget* column_ = nullptr;
    ChatAttachments* attachments_ = nullptr;
    AssistantMarkdown* markdown_ = nullptr;
    QTextEdit* userText_ = nullptr;
    ChatLoadingStatus* status_ = nullptr;
    WrappedText* note_ = nullptr;
    KnowledgeSources* knowledge_ = nullptr;
    SearchSources* search_ = nullptr;
    ChatMessageMeta* meta_ = nullptr;
    QAction* copyAction_ = nullptr;
    QSpacerItem* textGap_ = nullptr;
    QSpacerItem* statusGap_ = nullptr;
    QSpacerItem* noteGap_ = nullptr;
    // The text's natural width for one cap, measured once per content.
    mutable std::optional<std::pair<int, int>> naturalWidth_;
};
