/*
 * Maps flags, text and attachment data to the controls, labels and preview kinds of the composer.
 * The functions keep no state and change nothing, so they can be called again after any change.
 */
#include "chat/ComposerControls.h"

#include "core/Text.h"

#include <QTextBlock>
#include <QTextDocument>

ComposerEnablement composerEnablement(const ComposerFlags& f) {
    ComposerEnablement e;
    // A running reply keeps the field editable: with otherBusy and busy both set, the user can
    // type although send is off.
    e.textField = f.enabled && (!f.otherBusy || f.busy);
    e.modeButton = f.enabled && !f.transcribing;
    e.voicePress = f.enabled && !f.transcribing;
    // Ignores enabled, so a press that began earlier can still be released or cancelled after the
    // composer is disabled.
    e.voiceFollow = !f.transcribing;
    e.send = !f.otherBusy && !f.recording && !f.transcribing && !f.attaching;
    // Builds on send, which must be computed first.
    e.attach = !f.busy && e.send;
    e.remove = !f.otherBusy && !f.attaching;
    return e;
}

ComposerRightForm composerRightForm(bool busy, bool voiceMode, bool hasText,
                                    qsizetype attachments) {
    if (busy) {
        return ComposerRightForm::stop;
    }
    // Typed text does not count in voice mode, but attachments do: voice mode with text and no
    // attachment gives the attach button.
    const bool content = (!voiceMode && hasText) || attachments > 0;
    return content ? ComposerRightForm::send : ComposerRightForm::attach;
}

bool composerHasText(const QTextDocument& document) {
    if (document.isEmpty()) {
        return false;
    }
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!text::isBlank(block.text())) {
            return true;
        }
    }
    return false;
}

QString composerPlaceholderKey(bool hasProviders, bool desktop) {
    if (!hasProviders) {
        return QStringLiteral("i18n.add_a_model_service_first");
    }
    return desktop ? QStringLiteral("i18n.message_shift_enter") : QStringLiteral("i18n.message");
}

QString attachmentSizeLabel(qint64 bytes) {
    // Rounds up without adding to bytes first, which could overflow: 1024 gives 1, 1025 gives 2,
    // and zero or less gives 0.
    const qint64 kib = bytes <= 0 ? 0 : (bytes - 1) / 1024 + 1;
    return QString::number(kib) + QStringLiteral(" KB");
}

bool isImageAttachment(const ChatAttachment& attachment) {
    return attachment.mimeType.startsWith(QStringLiteral("image/"));
}

AttachmentPreviewKind attachmentPreviewKind(const ChatAttachment& attachment) {
    if (attachment.isPdf()) {
        return AttachmentPreviewKind::pdf;
    }
    if (isImageAttachment(attachment)) {
        return AttachmentPreviewKind::image;
    }
    return attachment.isGenericFile() ? AttachmentPreviewKind::file : AttachmentPreviewKind::text;
}
