/*
 * Shows one attachment below an app bar, in a column that holds a single body at a time. The
 * constructor picks the body by preview kind: PDFs and other files get a fixed message without the
 * store being read, while images and text start with a spinner and a coroutine that replaces it.
 * Every replacement goes through showBody, which retires the previous widget. A load that throws
 * or yields nothing ends in the same message. The store is held by reference and must outlive the
 * page and its pending loads.
 */
#include "chat/widgets/ChatAttachmentPreview.h"

#include "chat/AttachmentImages.h"
#include "chat/ComposerControls.h"
#include "chat/widgets/PanZoomImage.h"
#include "core/AttachmentStore.h"
#include "core/FailureLog.h"
#include "core/Generation.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/Text.h"
#include "ui/AppRoutes.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosKit.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {
constexpr int previewSpinnerSize = 28;
constexpr IosStyle::TextStyle previewMessageStyle{15};
} // namespace

ChatAttachmentPreview::ChatAttachmentPreview(ChatAttachment attachment, AttachmentStore& store,
                                             QWidget* parent)
    : QWidget(parent)
    , attachment_(std::move(attachment))
    , store_(store) {
    setObjectName(QStringLiteral("attachment-preview"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* back = iosBackButton([this] { appRoutes::dismiss(this); });
    // A display name is never looked up as a key.
    outer->addWidget(iosAppBar({.title = attachment_.name, .leading = back}, this));
    column_ = new QVBoxLayout;
    column_->setContentsMargins(16, 16, 16, 16);
    outer->addLayout(column_, 1);
    // Comes last because each branch calls showBody, which needs column_ to exist.
    switch (attachmentPreviewKind(attachment_)) {
    case AttachmentPreviewKind::pdf:
        showMessage(QStringLiteral("i18n.attachment_pdf_preview"));
        break;
    case AttachmentPreviewKind::file:
        showMessage(QStringLiteral("i18n.attachment_file_preview"));
        break;
    case AttachmentPreviewKind::image:
        loadImage();
        break;
    case AttachmentPreviewKind::text:
        loadText();
        break;
    }
}

// Takes over the new widget as the current body and schedules the old one for deletion.
void ChatAttachmentPreview::showBody(QWidget* body) {
    if (body_ != nullptr) {
        body_->deleteLater();
        // Deletion waits for the event loop, so the old body is taken out of the layout now;
        // otherwise both would share the column until then.
        column_->removeWidget(body_);
    }
    body_ = body;
    // The image and the text view take all the room: stretch 1 and no alignment, as an aligned
    // widget would be held to its size hint. The spinner and messages stay centred at their own
    // size. A new kind of body that should fill the page has to be added to this test.
    const bool fills = qobject_cast<PanZoomImage*>(body) != nullptr ||
                       qobject_cast<QPlainTextEdit*>(body) != nullptr;
    column_->addWidget(body, fills ? 1 : 0, fills ? Qt::Alignment() : Qt::AlignCenter);
    if (!fills) {
        column_->setAlignment(body, Qt::AlignCenter);
    }
}

void ChatAttachmentPreview::showMessage(const QString& key) {
    auto* text = new WrappedText(key, previewMessageStyle, &IosPalette::secondary, 0, false, this);
    text->setObjectName(QStringLiteral("preview-message"));
    text->setAlignment(Qt::AlignCenter);
    showBody(text);
}

void ChatAttachmentPreview::loadImage() {
    showBody(new IosActivityIndicator(previewSpinnerSize, this));
    // The page can be dismissed while the file loads. The coroutine therefore uses copies and the
    // store pointer until the guard has shown that the page still exists.
    const Guard guard(this);
    AttachmentStore* store = &store_;
    const ChatAttachment attachment = attachment_;
    launch(logChat, "attachment preview image",
           [this, guard, store, attachment]() -> QCoro::Task<> {
               QImage image;
               // Finding the file and decoding it share one handler: an exception is logged and
               // leaves the image null, so it ends in the same message as a picture that could not
               // be decoded.
               try {
                   const QString path = store->file(attachment);
                   auto loading = attachmentImages::load(path, attachment.mimeType,
                                                         attachmentImages::previewMaxWidth);
                   image = co_await std::move(loading);
               } catch (...) {
                   logSwallowed(logChat(), "attachment preview image", std::current_exception());
               }
               // Checked after the handler, so it covers both success and failure; the logging
               // above uses no member of the page.
               if (!guard) {
                   co_return;
               }
               if (image.isNull()) {
                   showMessage(QStringLiteral("i18n.attachment_unavailable"));
               } else {
                   showBody(new PanZoomImage(std::move(image), this));
               }
           });
}

void ChatAttachmentPreview::loadText() {
    showBody(new IosActivityIndicator(previewSpinnerSize, this));
    const Guard guard(this);
    AttachmentStore* store = &store_;
    const ChatAttachment attachment = attachment_;
    launch(logChat, "attachment preview text", [this, guard, store, attachment]() -> QCoro::Task<> {
        // Kept apart from an empty text: a value of zero length still opens the text view, and
        // only a missing value, from an exception or a failed decode, gives the message.
        std::optional<QString> decoded;
        try {
            auto reading = store->read(attachment);
            const QByteArray bytes = co_await std::move(reading);
            decoded = text::decodeUtf8Strict(bytes);
        } catch (...) {
            logSwallowed(logChat(), "attachment preview text", std::current_exception());
        }
        if (!guard) {
            co_return;
        }
        if (!decoded) {
            showMessage(QStringLiteral("i18n.attachment_unavailable"));
            co_return;
        }
        // Created only after the guard check, because the page becomes its parent.
        auto* view = new QPlainTextEdit(this);
        view->setObjectName(QStringLiteral("preview-text"));
        view->setReadOnly(true);
        // Must follow setReadOnly, which resets the interaction flags itself; this adds selection
        // by keyboard.
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        view->setFrameShape(QFrame::NoFrame);
        // Set as plain text, so any markup in the file appears as written.
        view->setPlainText(*decoded);
        showBody(view);
    });
}

void ChatAttachmentPreview::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}
