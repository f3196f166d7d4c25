// What the composer shows and enables, decided from the chat screen's flags alone, so that every
// combination is tested without a window.
#pragma once

#include "core/ChatAttachment.h"

#include <QString>

class QTextDocument;

// The chat screen's flags that the composer's controls depend on.
struct ComposerFlags {
    bool enabled = true;    // bound to its draft and not switching chats
    bool otherBusy = false; // a send is being prepared (or not enabled, see above)
    bool busy = false;      // a reply runs for the chat shown
    bool recording = false;
    bool transcribing = false;
    bool attaching = false;
};

struct ComposerEnablement {
    bool textField = false;
    bool modeButton = false;
    bool voicePress = false;  // a press may start on the hold-to-talk area
    bool voiceFollow = false; // moves, releases and cancels reach the chat screen
    bool send = false;
    bool attach = false;
    bool remove = false; // the tiles carry remove buttons
    friend bool operator==(const ComposerEnablement&, const ComposerEnablement&) = default;
};

ComposerEnablement composerEnablement(const ComposerFlags& flags);

// The right-hand place of the input row: the stop button, the send button, or the attach button
// standing in for both.
enum class ComposerRightForm { stop, send, attach };

ComposerRightForm composerRightForm(bool busy, bool voiceMode, bool hasText, qsizetype attachments);

// Whether the document holds anything but trim-set blanks. It reads block by block and stops at
// the first one with content, so a keystroke in a long text costs one line, not a copy.
bool composerHasText(const QTextDocument& document);

// The field's placeholder key.
QString composerPlaceholderKey(bool hasProviders, bool desktop);

// ceil(bytes / 1024) + " KB": the size a tile shows.
QString attachmentSizeLabel(qint64 bytes);

// How the preview page shows an attachment.
enum class AttachmentPreviewKind { pdf, file, image, text };

AttachmentPreviewKind attachmentPreviewKind(const ChatAttachment& attachment);

bool isImageAttachment(const ChatAttachment& attachment);
