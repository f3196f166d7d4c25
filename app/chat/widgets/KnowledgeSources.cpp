/*
 * Shows how many excerpts a reply cites and lists them on demand. A click on the toggle runs flip,
 * which either builds the source buttons from sources_ or hides and discards them, so rows_ holds
 * widgets while the list is open and is empty otherwise. A click on a source button goes to open,
 * which pushes a page with the excerpt onto the PageStack found from this widget. Colours are read
 * from the current palette, and the widgets repaint or recolour themselves when it changes.
 */
#include "chat/widgets/KnowledgeSources.h"

#include "i18n/I18n.h"
#include "ui/AppRoutes.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"
#include "ui/KeyboardFocus.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr IosStyle::TextStyle citationText{12};
constexpr IosStyle::TextStyle excerptText{15};
constexpr int sourceRowGap = 2;
constexpr int excerptPadding = 16;

// A small borderless button of one accent-coloured line.
class CitationButton final : public KeyboardFocus<QAbstractButton> {
public:
    CitationButton(const QString& text, QWidget* parent)
        : KeyboardFocus<QAbstractButton>(parent) {
        setText(text);
        setFont(IosStyle::font(citationText));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 4};
    }
    // The zero width lets a layout make the button narrower than its text; paintEvent then
    // shortens the text with an ellipsis.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor colour = IosColors::current().blue;
        if (isDown())
            colour.setAlphaF(0.6);
        painter.setPen(colour);
        const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        if (keyboardFocus()) {
            // The keyboard's place: the line underlined in the accent.
            painter.setPen(QPen(IosColors::current().blue, 1));
            // The line lies on the lowest pixel row and ends with the shown text, not the button:
            // a 120 pixel text in a 300 pixel button is underlined for 120.
            const int y = height() - 1;
            painter.drawLine(0, y, std::min(width(), QFontMetrics(font()).horizontalAdvance(shown)),
                             y);
        }
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::PaletteChange)
            update();
        QAbstractButton::changeEvent(event);
    }
};

// The excerpt, selectable and scrollable, in the label colour.
class ExcerptView final : public QPlainTextEdit {
public:
    ExcerptView(const QString& text, QWidget* parent)
        : QPlainTextEdit(text, parent) {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setFont(IosStyle::font(excerptText));
        document()->setDocumentMargin(excerptPadding);
        applyColours();
    }

protected:
    void changeEvent(QEvent* event) override {
        // applyColours sets palettes and so brings this handler round again; the second pass sets
        // equal colours, which Qt does not report as a change, and it ends there.
        QPlainTextEdit::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            applyColours();
    }

private:
    void applyColours() {
        const IosPalette& colours = IosColors::current();
        // Starting from the viewport's present palette keeps the roles that are not set here.
        QPalette palette = viewport()->palette();
        palette.setColor(QPalette::Text, colours.label);
        palette.setColor(QPalette::Base, colours.background);
        viewport()->setPalette(palette);
        setPalette(palette);
    }
};

class ExcerptPage final : public QWidget {
public:
    // The source is read during construction and no reference to it is kept.
    explicit ExcerptPage(const KnowledgeSource& source) {
        setObjectName(QStringLiteral("knowledge_source_page"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        IosAppBarOptions bar;
        bar.title = KnowledgeSources::pageTitle(source);
        bar.leading = iosBackButton([this] { appRoutes::dismiss(this); });
        column->addWidget(iosAppBar(std::move(bar), this));
        column->addWidget(new ExcerptView(source.text, this), 1);
    }

protected:
    void paintEvent(QPaintEvent*) override { fillWithRole(this, &IosPalette::background); }
};

} // namespace

KnowledgeSources::KnowledgeSources(QList<KnowledgeSource> sources, QWidget* parent)
    : QWidget(parent)
    , sources_(std::move(sources))
    , column_(new QVBoxLayout(this))
    , toggle_(new CitationButton(QString(), this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(sourceRowGap);
    column_->addWidget(toggle_);
    // Counted from the member, because the parameter was moved from in the initialiser list.
    toggle_->setText(
        F(QStringLiteral("i18n.knowledge_sources_count"), {QString::number(sources_.size())}));
    connect(toggle_, &QAbstractButton::clicked, this, &KnowledgeSources::flip);
}

QString KnowledgeSources::rowText(const KnowledgeSource& source) {
    return u'[' + source.label() + QStringLiteral("] ") + source.name;
}

QString KnowledgeSources::pageTitle(const KnowledgeSource& source) {
    return source.name + QStringLiteral(" · ") + source.label();
}

void KnowledgeSources::flip() {
    expanded_ = !expanded_;
    if (expanded_) {
        showRows();
        return;
    }
    // Hiding takes a row out of the layout's height at once, while deleteLater leaves the deletion
    // to the event loop. Clearing the list afterwards keeps rows() from handing out buttons about
    // to be deleted.
    for (QAbstractButton* row : std::as_const(rows_)) {
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
}

// Relies on rows_ being empty, which flip ensures by clearing it on closing; otherwise the sources
// would be listed twice.
void KnowledgeSources::showRows() {
    for (const KnowledgeSource& source : std::as_const(sources_)) {
        auto* row = new CitationButton(rowText(source), this);
        // The source is captured by value, so the button's click does not depend on the list
        // element.
        connect(row, &QAbstractButton::clicked, this, [this, source] { open(source); });
        column_->addWidget(row);
        rows_.append(row);
    }
}

void KnowledgeSources::open(const KnowledgeSource& source) {
    // Outside a PageStack a click does nothing.
    PageStack* stack = PageStack::of(this);
    if (stack == nullptr)
        return;
    // The route carries its own copy of the source, so building the page needs nothing from this
    // widget.
    stack->push(appPageRoute([source] { return new ExcerptPage(source); }), nullptr, nullptr);
}

void KnowledgeSources::changeEvent(QEvent* event) {
    // The count line is translated again here; open rows keep the text they were built with.
    if (event->type() == QEvent::LanguageChange)
        toggle_->setText(
            F(QStringLiteral("i18n.knowledge_sources_count"), {QString::number(sources_.size())}));
    QWidget::changeEvent(event);
}
