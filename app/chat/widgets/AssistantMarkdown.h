// Rendered Markdown of a model's text: read-only and selectable, as tall as its content at its
// width (its owner scrolls it), links handed to the owner with their target as written.
#pragma once

#include "chat/MarkdownDocument.h"
#include "chat/MarkdownImages.h"

#include <QTextEdit>

#include <functional>
#include <memory>

class QTextBlockFormat;

class AssistantMarkdown final : public QTextEdit {
    Q_OBJECT
public:
    using LinkHandler = std::function<void(const QString& target)>;

    // Remote images load on a click only when a loader is given.
    AssistantMarkdown(QString data, bool showImages, LinkHandler onLink,
                      std::shared_ptr<markdown::ImageLoader> loader = {},
                      QWidget* parent = nullptr);
    ~AssistantMarkdown() override;

    // Shows new text; text that extends the shown text (a reply streaming in) keeps the
    // finished blocks as they are.
    void setData(const QString& data);
    const QString& data() const { return render_.text(); }
    bool showImages() const;

    const markdown::DocumentRender& render() const { return render_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Tab and Backtab select the next or the previous link before the focus moves on; Enter
    // opens the selected one.
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    class Images;
    struct Target {
        QString link;
        QString image;
        bool operator==(const Target&) const = default;
    };

    markdown::DocumentStyle currentStyle() const;
    // The width data: images are decoded for, in device pixels.
    int decodeWidth() const;
    // The style to render with; tells the pictures the width they are decoded for.
    markdown::DocumentStyle renderStyle();
    void rerender();
    void showRendered(std::unique_ptr<QTextDocument> replaced);
    Target targetAt(const QPoint& viewportPos) const;
    // The link whose text the selection covers exactly, or an empty text.
    QString selectedLink() const;
    void loadImage(const QString& address);
    void paintDecorations(QPainter& painter, const QRect& area) const;
    void paintCodeGround(QPainter& painter, const QRect& area, const QTextBlockFormat& format,
                         const QRectF& line, qreal nextTop) const;

    LinkHandler onLink_;
    std::unique_ptr<Images> images_;
    markdown::DocumentRender render_;
    std::optional<Target> pressed_;
    bool widthKnown_ = false; // the view had its first resize
};
