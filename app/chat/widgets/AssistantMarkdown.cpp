#include "chat/widgets/AssistantMarkdown.h"

#include "chat/DataImageCache.h"
#include "core/FailureLog.h"
#include "core/Generation.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "ui/DocumentHeight.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSet>
#include <QTextBlock>
#include <QTextDocumentFragment>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr int monoPixelSize = 14;

} // namespace

// The pictures of one view: data: images as the shared cache decodes them, remote ones as their
// loads left them. A picture stays when the view renders again.
class AssistantMarkdown::Images final : public markdown::ImageSource {
public:
    Images(bool show, std::shared_ptr<markdown::ImageLoader> loader)
        : show_(show)
        , loader_(std::move(loader)) {}

    enum class State { idle, loading, failed };

    bool showImages() const override { return show_; }

    std::optional<QImage> picture(const QString& address) override {
        if (address.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
            return dataPicture(address);
        if (const auto found = pictures_.find(address); found != pictures_.end())
            return found->second;
        return std::nullopt;
    }

    bool canLoad(const QString& address) const override {
        return loader_ != nullptr && markdown::isLoadableImageAddress(address);
    }
    bool failed(const QString& address) const override {
        const auto found = states_.find(address);
        return found != states_.end() && found->second == State::failed;
    }

    State state(const QString& address) const {
        const auto found = states_.find(address);
        return found == states_.end() ? State::idle : found->second;
    }
    void setState(const QString& address, State state) { states_[address] = state; }
    void setPicture(const QString& address, QImage picture) {
        states_.erase(address);
        pictures_.insert_or_assign(address, std::move(picture));
    }
    // Whether the view's width matters to what it shows: pictures are scaled to it, and data:
    // images are decoded for it.
    bool followWidth() const {
        return !pictures_.empty() || !data_.empty() || !waiting_.isEmpty() || !wanted_.empty();
    }
    const std::shared_ptr<markdown::ImageLoader>& loader() const { return loader_; }

    // The width data: images are decoded for, in device pixels; none until the view has one.
    void setDecodeWidth(std::optional<int> width) { decodeWidth_ = width; }
    // A decode this view waits for has ended: true when the view should render again.
    bool takeDecoded(const QByteArray& key) { return waiting_.remove(key); }
    // Asks for the data: images that the renders so far left out for want of a width; true when
    // one is at hand already, so that a render shows it now. The others decode meanwhile.
    bool requestWanted() {
        bool ready = false;
        for (const QString& address : std::exchange(wanted_, {}))
            ready = dataPicture(address).has_value() || ready;
        return ready;
    }

private:
    struct DataShown {
        QImage image;
        bool whole = false;
    };

    std::optional<QImage> dataPicture(const QString& address) {
        if (!decodeWidth_) {
            // A view not laid out yet would decode for a width it never shows at.
            if (std::find(wanted_.begin(), wanted_.end(), address) == wanted_.end())
                wanted_.push_back(address);
            return std::nullopt;
        }
        const int width = *decodeWidth_;
        const QByteArray key = DataImageCache::keyOf(address);
        const auto kept = data_.find(key);
        if (kept != data_.end() && (kept->second.whole || kept->second.image.width() >= width))
            return kept->second.image;
        const DataImageCache::Lookup found =
            DataImageCache::instance().picture(key, address, width);
        if (found.pending)
            waiting_.insert(key);
        if (found.picture) {
            data_.insert_or_assign(key, DataShown{*found.picture, found.whole});
            return found.picture;
        }
        if (kept != data_.end())
            return kept->second.image;
        return std::nullopt;
    }

    bool show_;
    std::shared_ptr<markdown::ImageLoader> loader_;
    std::map<QString, QImage> pictures_;
    std::map<QString, State> states_;
    std::map<QByteArray, DataShown> data_;
    QSet<QByteArray> waiting_;
    std::optional<int> decodeWidth_;
    std::vector<QString> wanted_;
};

AssistantMarkdown::AssistantMarkdown(QString data, bool showImages, LinkHandler onLink,
                                     std::shared_ptr<markdown::ImageLoader> loader, QWidget* parent)
    : QTextEdit(parent)
    , onLink_(std::move(onLink))
    , images_(std::make_unique<Images>(showImages, std::move(loader))) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setUndoRedoEnabled(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(&DataImageCache::instance(), &DataImageCache::decoded, this,
            [this](const QByteArray& key) {
                if (images_->takeDecoded(key))
                    rerender();
            });
    showRendered(render_.render(data, renderStyle(), *images_));
}

// Shows the document the last render made, when it is a new one; the one it replaced goes
// only once the view has let go of it.
void AssistantMarkdown::showRendered(std::unique_ptr<QTextDocument> replaced) {
    if (!replaced)
        return;
    setDocument(render_.document());
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
    updateGeometry();
}

AssistantMarkdown::~AssistantMarkdown() {
    // The document goes with render_, before the base class lets go of it.
    setDocument(nullptr);
}

void AssistantMarkdown::setData(const QString& data) {
    showRendered(render_.update(data, renderStyle(), *images_));
}

bool AssistantMarkdown::showImages() const {
    return images_->showImages();
}

markdown::DocumentStyle AssistantMarkdown::currentStyle() const {
    const IosPalette& palette = IosColors::current();
    markdown::DocumentStyle style;
    style.body = IosStyle::font({markdown::metrics::bodyPixelSize});
    style.mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    style.mono.setPixelSize(monoPixelSize);
    style.label = palette.label;
    style.secondary = palette.secondary;
    style.accent = palette.blue;
    style.codeGround = palette.background;
    style.failure = palette.destructive;
    // Table grids sit on the reply's bubble.
    style.separator = IosColors::separatorOn(palette, palette.assistantBubble);
    style.imageWidth = std::max(1, viewport()->width());
    return style;
}

int AssistantMarkdown::decodeWidth() const {
    return int(std::ceil(std::max(1, viewport()->width()) * devicePixelRatioF()));
}

markdown::DocumentStyle AssistantMarkdown::renderStyle() {
    images_->setDecodeWidth(widthKnown_ ? std::optional<int>(decodeWidth()) : std::nullopt);
    return currentStyle();
}

void AssistantMarkdown::rerender() {
    showRendered(render_.render(render_.text(), renderStyle(), *images_));
}

int AssistantMarkdown::heightForWidth(int width) const {
    return documentHeightAt(*document(), width);
}

// At the width the text is laid out at now. Layouts ask for the hint before they place the
// view, and a hint at its width of the moment (the default one, before it is placed) would lay
// a long reply out whole at that narrow width.
QSize AssistantMarkdown::sizeHint() const {
    const int laidOut = int(document()->textWidth());
    const int width = laidOut > 0 ? laidOut : std::max(1, viewport()->width());
    return {width, heightForWidth(width)};
}

QSize AssistantMarkdown::minimumSizeHint() const {
    return {0, 0};
}

void AssistantMarkdown::resizeEvent(QResizeEvent* event) {
    const int before = viewport()->width();
    const bool first = !std::exchange(widthKnown_, true);
    QTextEdit::resizeEvent(event);
    if (first) {
        // The first width lets the data: images decode; the placeholders stay until they have.
        images_->setDecodeWidth(decodeWidth());
        if (images_->requestWanted())
            rerender();
    } else if (images_->followWidth() && viewport()->width() != before) {
        // Pictures are scaled to the width, so a new width draws them again.
        rerender();
    }
    updateGeometry();
}

void AssistantMarkdown::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::LanguageChange)
        rerender();
}

// One line's part of its code block's ground: the block's first and last lines round its
// corners, and a line reaches down to the next so that no seam shows between them.
void AssistantMarkdown::paintCodeGround(QPainter& painter, const QRect& area,
                                        const QTextBlockFormat& format, const QRectF& line,
                                        qreal nextTop) const {
    using namespace markdown::metrics;
    const bool first = format.boolProperty(markdown::property::codeFirstLine);
    const bool last = format.boolProperty(markdown::property::codeLastLine);
    const QRectF ground(line.left() - codePadding,
                        first ? line.top() - codePadding / 2 : line.top(),
                        line.width() + 2 * codePadding, 0);
    const qreal bottom = last ? line.bottom() + codePadding / 2 : std::max(line.bottom(), nextTop);
    const QRectF slice = ground.adjusted(0, 0, 0, bottom - ground.top());
    if (slice.bottom() < area.top())
        return;
    painter.save();
    painter.setClipRect(slice);
    painter.setBrush(IosColors::current().background);
    painter.drawRoundedRect(slice.adjusted(0, first ? 0 : -codeRadius, 0, last ? 0 : codeRadius),
                            codeRadius, codeRadius);
    painter.restore();
}

// Code-block grounds and quote bars: QTextDocument has no format for either.
void AssistantMarkdown::paintDecorations(QPainter& painter, const QRect& area) const {
    const IosPalette& palette = IosColors::current();
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // From the block above the first one shown: its quote bars may reach into the area.
    const int top = layout->hitTest(QPointF(0, area.top()) - offset, Qt::FuzzyHit);
    QTextBlock first = document()->findBlock(std::max(0, top));
    if (first.previous().isValid())
        first = first.previous();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        const int depth = format.intProperty(markdown::property::quoteDepth);
        const bool code = format.boolProperty(markdown::property::codeBlock);
        if (depth == 0 && !code)
            continue;
        const QRectF rect = layout->blockBoundingRect(block).translated(offset);
        if (rect.top() > area.bottom())
            break;
        const QTextBlock next = block.next();
        const qreal nextTop =
            next.isValid() ? layout->blockBoundingRect(next).translated(offset).top() : 0;
        if (code)
            paintCodeGround(painter, area, format, rect, nextTop);
        // Each bar reaches down to the next block while that block is still inside its quote.
        const int nextDepth =
            next.isValid() ? next.blockFormat().intProperty(markdown::property::quoteDepth) : 0;
        painter.setBrush(palette.blue);
        for (int level = 0; level < depth; ++level) {
            const qreal bottom =
                nextDepth > level ? std::max(nextTop, rect.bottom()) : rect.bottom();
            if (bottom < area.top())
                continue;
            painter.drawRect(QRectF(offset.x() + level * markdown::metrics::quoteIndent, rect.top(),
                                    markdown::metrics::quoteBarWidth, bottom - rect.top()));
        }
    }
}

void AssistantMarkdown::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(viewport());
        paintDecorations(painter, event->rect());
    }
    QTextEdit::paintEvent(event);
}

AssistantMarkdown::Target AssistantMarkdown::targetAt(const QPoint& viewportPos) const {
    const QPointF documentPos = QPointF(viewportPos) + QPointF(horizontalScrollBar()->value(),
                                                               verticalScrollBar()->value());
    const QTextFormat format = document()->documentLayout()->formatAt(documentPos);
    return {format.stringProperty(markdown::property::linkTarget),
            format.stringProperty(markdown::property::imageAddress)};
}

void AssistantMarkdown::mousePressEvent(QMouseEvent* event) {
    pressed_.reset();
    if (event->button() == Qt::LeftButton) {
        const Target target = targetAt(event->position().toPoint());
        if (!target.link.isEmpty() || !target.image.isEmpty())
            pressed_ = target;
    }
    QTextEdit::mousePressEvent(event);
}

void AssistantMarkdown::mouseReleaseEvent(QMouseEvent* event) {
    QTextEdit::mouseReleaseEvent(event);
    const std::optional<Target> pressed = std::exchange(pressed_, std::nullopt);
    // A click is a press and release on the same target; a drag that selected text is none.
    if (!pressed || event->button() != Qt::LeftButton || textCursor().hasSelection() ||
        targetAt(event->position().toPoint()) != *pressed)
        return;
    if (!pressed->image.isEmpty()) {
        loadImage(pressed->image);
        return;
    }
    try {
        if (onLink_)
            onLink_(pressed->link);
    } catch (...) {
        logSwallowed(logUi(), "markdown link", std::current_exception());
    }
}

void AssistantMarkdown::mouseMoveEvent(QMouseEvent* event) {
    QTextEdit::mouseMoveEvent(event);
    const Target target = targetAt(event->position().toPoint());
    const bool clickable = !target.link.isEmpty() || !target.image.isEmpty();
    viewport()->setCursor(clickable ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

namespace {

// One link's text in the document: its characters from start to end, and its target.
struct LinkSpan {
    int start;
    int end;
    QString target;
};

// The links in document order; the pieces of one link (bold inside it, say) make one span.
std::vector<LinkSpan> linkSpans(const QTextDocument& document) {
    std::vector<LinkSpan> spans;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString target =
                fragment.charFormat().stringProperty(markdown::property::linkTarget);
            if (target.isEmpty())
                continue;
            const int start = fragment.position();
            const int end = start + fragment.length();
            if (!spans.empty() && spans.back().end == start && spans.back().target == target)
                spans.back().end = end;
            else
                spans.push_back({start, end, target});
        }
    }
    return spans;
}

} // namespace

bool AssistantMarkdown::focusNextPrevChild(bool next) {
    const std::vector<LinkSpan> spans = linkSpans(*document());
    const QTextCursor cursor = textCursor();
    const int from = cursor.hasSelection() ? cursor.selectionStart() : cursor.position();
    const LinkSpan* found = nullptr;
    if (next) {
        const auto it = std::find_if(spans.begin(), spans.end(), [&](const LinkSpan& span) {
            return cursor.hasSelection() ? span.start > from : span.start >= from;
        });
        found = it != spans.end() ? &*it : nullptr;
    } else {
        const auto it = std::find_if(spans.rbegin(), spans.rend(),
                                     [&](const LinkSpan& span) { return span.start < from; });
        found = it != spans.rend() ? &*it : nullptr;
    }
    if (found == nullptr) {
        // Past the last link (or before the first) the keyboard leaves the text.
        QTextCursor cleared = cursor;
        cleared.clearSelection();
        setTextCursor(cleared);
        return QTextEdit::focusNextPrevChild(next);
    }
    QTextCursor selection(document());
    selection.setPosition(found->start);
    selection.setPosition(found->end, QTextCursor::KeepAnchor);
    setTextCursor(selection);
    return true;
}

QString AssistantMarkdown::selectedLink() const {
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return {};
    for (const LinkSpan& span : linkSpans(*document())) {
        if (span.start == cursor.selectionStart() && span.end == cursor.selectionEnd())
            return span.target;
    }
    return {};
}

void AssistantMarkdown::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier) {
        if (const QString target = selectedLink(); !target.isEmpty()) {
            try {
                if (onLink_)
                    onLink_(target);
            } catch (...) {
                logSwallowed(logUi(), "markdown link", std::current_exception());
            }
            event->accept();
            return;
        }
    }
    QTextEdit::keyPressEvent(event);
}

void AssistantMarkdown::wheelEvent(QWheelEvent* event) {
    // The owner scrolls.
    event->ignore();
}

QMimeData* AssistantMarkdown::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    data->setText(textCursor().selection().toPlainText());
    return data;
}

void AssistantMarkdown::loadImage(const QString& address) {
    if (!images_->canLoad(address) || images_->state(address) == Images::State::loading)
        return;
    images_->setState(address, Images::State::loading);
    const std::shared_ptr<markdown::ImageLoader> loader = images_->loader();
    launch(logUi, "markdown image", [this, loader, address]() -> QCoro::Task<> {
        const Guard guard(this);
        std::optional<QImage> picture;
        try {
            auto loading = loader->load(address);
            picture = co_await std::move(loading);
        } catch (...) {
            logSwallowed(logUi(), "markdown image", std::current_exception());
        }
        if (!guard)
            co_return;
        if (picture)
            images_->setPicture(address, std::move(*picture));
        else
            images_->setState(address, Images::State::failed);
        rerender();
    });
}
