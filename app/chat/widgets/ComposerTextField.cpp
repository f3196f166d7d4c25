#include "chat/widgets/ComposerTextField.h"

#include "i18n/I18n.h"

#include <QAbstractTextDocumentLayout>
#include <QDragEnterEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

namespace {
constexpr int fieldVerticalPadding = 8;

// Local files being dragged: the attachments of the drop target around the page.
bool carriesLocalFiles(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = data->urls();
    return !urls.isEmpty() &&
           std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}
} // namespace

ComposerTextField::ComposerTextField(QWidget* parent)
    : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("composer-field"));
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setAttribute(Qt::WA_InputMethodEnabled);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(fieldVerticalPadding / 2.0);
    fitHeight();
    retranslate();
}

void ComposerTextField::setPlaceholderKey(const QString& key) {
    if (key != placeholderKey_) {
        placeholderKey_ = key;
        retranslate();
    }
}

void ComposerTextField::retranslate() {
    setAccessibleName(T(QStringLiteral("i18n.message")));
    setPlaceholderText(placeholderKey_.isEmpty() ? QString() : T(placeholderKey_));
    // Qt repaints only when the placeholder appears or goes, not when its text changes.
    viewport()->update();
}

void ComposerTextField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QPlainTextEdit::changeEvent(event);
}

void ComposerTextField::showDocument(QTextDocument* document) {
    if (document == nullptr || document == this->document()) {
        return;
    }
    if (qobject_cast<QPlainTextDocumentLayout*>(document->documentLayout()) == nullptr) {
        document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    }
    document->setDocumentMargin(fieldVerticalPadding / 2.0);
    setDocument(document);
    connect(document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    fitHeight();
}

void ComposerTextField::setSubmitOnReturn(std::function<void()> onSubmit) {
    onSubmit_ = std::move(onSubmit);
}

int ComposerTextField::heightForLines() const {
    // The plain layout's height counts lines.
    const qreal lines = document()->documentLayout()->documentSize().height();
    const int shown = qBound(1, int(lines), maxLines);
    const QMargins margins = contentsMargins();
    return shown * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) +
           margins.top() + margins.bottom() + 2;
}

void ComposerTextField::fitHeight() {
    // Up to five lines the field grows instead of scrolling.
    const qreal lines = document()->documentLayout()->documentSize().height();
    setVerticalScrollBarPolicy(lines > maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    const int height = heightForLines();
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
    }
}

QSize ComposerTextField::sizeHint() const {
    return {QPlainTextEdit::sizeHint().width(), heightForLines()};
}

QSize ComposerTextField::minimumSizeHint() const {
    return {QPlainTextEdit::minimumSizeHint().width(), heightForLines()};
}

void ComposerTextField::dragEnterEvent(QDragEnterEvent* event) {
    // Refused, the drag goes on to the parents and the drop target takes the files; the field
    // would type their addresses. The rest of the drag then goes to the widget that took it.
    if (carriesLocalFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void ComposerTextField::inputMethodEvent(QInputMethodEvent* event) {
    // An event with an empty preedit ends the composition, whether it committed or cancelled.
    composing_ = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

void ComposerTextField::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    composing_ = false;
}

void ComposerTextField::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && onSubmit_ && !composing_ && event->modifiers() == Qt::NoModifier) {
        onSubmit_();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}
