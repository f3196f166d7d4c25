// The input bar at the foot of the chat page: the strip of the next message's attachments, the
// mode button, the text field or the hold-to-talk area, the right-hand button, and the feature
// hints. It keeps no state of its own: the chat page gives it every field on each rebuild, and a
// keystroke only re-decides the right-hand button and the field's height.
#pragma once

#include "chat/ComposerControls.h"
#include "chat/VoicePointer.h"
#include "core/ChatAttachment.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class AttachmentThumbnails;
class ChatAttachments;
class ComposerButton;
class ComposerFocus;
class ComposerTextField;
class HoldToTalkArea;
class IosActivityIndicator;
class QHBoxLayout;
class QScrollArea;
class QTextDocument;
class QVBoxLayout;
class WrappedText;

struct ChatComposerFields {
    QTextDocument* controller = nullptr; // the chat screen's text, which outlives the view
    ComposerFocus* focusNode = nullptr;
    bool voiceMode = false;
    bool transcribing = false;
    bool voicePressed = false;
    bool busy = false;
    bool otherBusy = false;
    bool recording = false;
    bool hasProviders = false;
    std::function<void()> onToggleVoiceMode;
    VoicePointerCallback onVoiceDown;
    VoicePointerCallback onVoiceMove;
    VoicePointerCallback onVoiceUp;
    VoicePointerCallback onVoiceCancel;
    std::function<void()> onSend;
    std::function<void()> onStop;
    QList<ChatAttachment> attachments;
    bool attaching = false;
    std::function<void()> onPickAttachment;
    std::function<void(const ChatAttachment&)> onRemoveAttachment;
    QWidget* hints = nullptr; // taken over by the composer
    bool enabled = true;
};

class ChatComposer final : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripMaxHeight = 124;

    explicit ChatComposer(AttachmentThumbnails& thumbnails, QWidget* parent = nullptr);

    // Shows the fields; called on every rebuild of the chat screen.
    void setFields(ChatComposerFields fields);

    ComposerRightForm rightForm() const;
    ComposerTextField* textField() const { return field_; }
    HoldToTalkArea* holdToTalk() const { return holdToTalk_; }
    ComposerButton* modeButton() const { return mode_; }
    ComposerButton* sendButton() const { return send_; }
    ComposerButton* stopButton() const { return stop_; }
    // The attach button in the right-hand place, and the one at the end of the strip.
    ComposerButton* attachButton() const { return attach_; }
    ComposerButton* stripAttachButton() const { return stripAttach_; }
    // The strip's tiles, or nullptr without attachments.
    ChatAttachments* strip() const { return tiles_; }
    QWidget* stripRow() const { return stripRow_; }
    // How often the strip was rebuilt, for tests and the benchmark.
    int stripBuilds() const { return stripBuilds_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildStrip();
    void applyControls();
    void showRightForm();

    AttachmentThumbnails& thumbnails_;
    ChatComposerFields fields_;
    ComposerEnablement enablement_;
    QVBoxLayout* column_;
    QWidget* stripRow_;
    QScrollArea* stripScroll_;
    ChatAttachments* tiles_ = nullptr;
    ComposerButton* stripAttach_;
    IosActivityIndicator* stripSpinner_;
    WrappedText* notice_;
    ComposerButton* mode_;
    ComposerTextField* field_;
    HoldToTalkArea* holdToTalk_;
    ComposerButton* send_;
    ComposerButton* stop_;
    ComposerButton* attach_;
    IosActivityIndicator* attachSpinner_;
    QPointer<QWidget> hints_;
    QPointer<QTextDocument> document_;
    QPointer<ComposerFocus> focus_;
    int stripBuilds_ = 0;
};
