// The page that shows one attachment: a line for PDFs and other files, the picture (pan and
// zoom) for images, and the verified text for plain text. Every failure reads the same.
#pragma once

#include "core/ChatAttachment.h"

#include <QWidget>

class AttachmentStore;
class QVBoxLayout;

class ChatAttachmentPreview final : public QWidget {
    Q_OBJECT
public:
    ChatAttachmentPreview(ChatAttachment attachment, AttachmentStore& store,
                          QWidget* parent = nullptr);

    // The body as it is now: the spinner, a text, the image or the text view.
    QWidget* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showBody(QWidget* body);
    void showMessage(const QString& key);
    void loadImage();
    void loadText();

    ChatAttachment attachment_;
    AttachmentStore& store_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
};
