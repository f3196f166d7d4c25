// The info row under a stored message: service and model, times, token counts, the count of
// visible characters, a copy button and a read-aloud button, wrapped onto further lines when
// narrow. It takes no space when none of its items shows.
#pragma once

#include "chat/MessageInfo.h"

#include <QWidget>

#include <functional>
#include <utility>

class QAbstractButton;
class SpeechPlaybackIndicator;

class ChatMessageMeta final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onCopy;
        std::function<void()> onSpeak; // none: no read-aloud for this message
    };

    // listWidth: the message list's width, which caps the service and model items.
    ChatMessageMeta(const ChatMessage& message, const std::function<bool(ChatInfoField)>& show,
                    Actions actions, RowSpeech speech, int listWidth, QWidget* parent = nullptr);

    bool isEmpty() const { return items_.isEmpty(); }
    const QList<MessageInfoItem>& items() const { return items_; }
    // The texts of the text items as shown, in order.
    QStringList texts() const;

    void setListWidth(int listWidth);
    void setSpeech(RowSpeech speech);

    QAbstractButton* copyButton() const { return copy_; }
    QAbstractButton* speechButton() const { return speechButton_; }
    SpeechPlaybackIndicator* speechIndicator() const { return speechIndicator_; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    class Text;
    class CopyButton;

    void retranslate();

    QList<MessageInfoItem> items_;
    QList<Text*> texts_;
    // The service and model names with their share of the list's width.
    QList<std::pair<Text*, qreal>> names_;
    QAbstractButton* copy_ = nullptr;
    QAbstractButton* speechButton_ = nullptr;
    SpeechPlaybackIndicator* speechIndicator_ = nullptr;
};
