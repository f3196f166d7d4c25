/*
 * Builds and paints the rounded form fields: a one-line field with an optional label and mask, and
 * a multi-line area. The outer widget paints the visible box through one shared routine, and the
 * Qt editor above it gives up its frame and background so that the box shows through. Edits leave
 * through the editor's change signal, passed on as the field's own. Placeholders are kept as keys
 * and looked up again when the language changes. In the masked form, the input hints and the eye
 * button must be in place before the mask is first set.
 */
#include "ui/IosFields.h"

#include "i18n/I18n.h"
#include "ui/IosKit.h"
#include "ui/KitIcons.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

// Has to run inside widget's own paint event, since it opens a painter on it; box is in widget's
// coordinates.
void iosField::paintBox(QWidget* widget, const QRect& box) {
    using namespace IosStyle::field;
    const IosPalette& colours = IosColors::current();
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colours.separator, borderThickness));
    painter.setBrush(widget->isEnabled() ? colours.surface : colours.background);
    // A pen is centred on its path, so the path moves in by half the thickness; otherwise the
    // outer half of the border would fall outside box.
    const qreal half = borderThickness / 2;
    painter.drawRoundedRect(QRectF(box).adjusted(half, half, -half, -half), radius, radius);
}

namespace {

// Typed text is never corrected or completed.
constexpr auto plainHints = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;

// The editor draws no frame or background of its own: the box behind it does.
void makeTransparent(QLineEdit* editor) {
    editor->setFrame(false);
    editor->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = editor->palette();
    // QLineEdit fills its area with the Base colour, which would cover the painted box.
    palette.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(palette);
}

} // namespace

// ---- IosTextField -------------------------------------------------------------------------

IosTextField::IosTextField(IosTextFieldOptions options, QWidget* parent)
    : QWidget(parent)
    , placeholderKey_(options.placeholder)
    , box_(new QWidget(this))
    , edit_(new QLineEdit(box_)) {
    using namespace IosStyle::field;
    // The initialiser list makes the editor a child of box_, so box_ has to stay declared before
    // edit_ in the class.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(labelGap);
    if (!options.label.isEmpty()) {
        label_ =
            new ElidedText(options.label, IosStyle::field::label, &IosPalette::secondary, this);
        column->addWidget(label_);
    }
    box_->setFixedHeight(IosStyle::field::height);
    column->addWidget(box_);

    auto* line = new QHBoxLayout(box_);
    line->setContentsMargins(paddingH, 0, options.secret ? 0 : paddingH, 0);
    line->setSpacing(0);
    makeTransparent(edit_);
    edit_->setFont(IosStyle::font(input));
    edit_->setReadOnly(options.readOnly);
    // Kept in a member because setObscured() builds the masked hints from these and returns to
    // them when unmasking.
    hints_ = plainHints;
    if (options.url) {
        hints_ |= Qt::ImhUrlCharactersOnly;
    }
    edit_->setInputMethodHints(hints_);
    line->addWidget(edit_, 1);
    // Without secret, beforeEye is ignored and not taken over, so it stays with the caller.
    if (options.secret) {
        if (options.beforeEye != nullptr) {
            options.beforeEye->setParent(box_);
            line->addWidget(options.beforeEye, 0, Qt::AlignVCenter);
        }
        // The tooltip key is left empty so that the button sets no texts itself: refreshTexts()
        // names it after the current mask state.
        eye_ = new IosNavButton(
            KitIcons::icon(KitIcons::Glyph::eyeSlash), [this] { setObscured(!obscured()); }, {},
            box_);
        line->addWidget(eye_, 0, Qt::AlignVCenter);
        // Must follow the creation of eye_, because setObscured() returns early while there is no
        // eye.
        setObscured(true);
    }
    if (label_ != nullptr) {
        edit_->setAccessibleName(label_->text());
    }
    // QLineEdit emits this for setText() as well as for typing, so listeners also hear of changes
    // made by code.
    connect(edit_, &QLineEdit::textChanged, this, &IosTextField::textChanged);
    setFocusProxy(edit_);
    refreshTexts();
}

QString IosTextField::text() const {
    return edit_->text();
}

void IosTextField::setText(const QString& text) {
    edit_->setText(text);
}

bool IosTextField::obscured() const {
    return edit_->echoMode() == QLineEdit::Password;
}

void IosTextField::setObscured(bool obscured) {
    if (eye_ == nullptr) {
        return;
    }
    edit_->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    // Set after the echo mode, which rewrites the hints: while masked the input method keeps
    // nothing of the text and offers nothing for it; unmasked it still corrects nothing.
    edit_->setInputMethodHints(obscured ? hints_ | Qt::ImhSensitiveData | Qt::ImhHiddenText
                                        : hints_);
    // A crossed-out eye while hidden, an open one while shown.
    eye_->setIcon(KitIcons::icon(obscured ? KitIcons::Glyph::eyeSlash : KitIcons::Glyph::eye));
    // The eye's name and tooltip tell what a click will do, so they change with the mask: masked
    // text gives "i18n.show_text".
    refreshTexts();
}

void IosTextField::refreshTexts() {
    edit_->setPlaceholderText(T(placeholderKey_));
    if (eye_ != nullptr) {
        eye_->setAccessibleName(
            T(obscured() ? QStringLiteral("i18n.show_text") : QStringLiteral("i18n.hide_text")));
        eye_->setToolTip(eye_->accessibleName());
    }
    if (label_ != nullptr) {
        // Translated from the key, not copied from the label's text, which may still be in the old
        // language while this widget handles the change.
        edit_->setAccessibleName(T(label_->key()));
    }
}

void IosTextField::paintEvent(QPaintEvent*) {
    // box_ paints nothing itself; its geometry is already in this widget's coordinates, as its
    // direct child.
    iosField::paintBox(this, box_->geometry());
}

void IosTextField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        refreshTexts();
    }
    QWidget::changeEvent(event);
}

// ---- IosTextArea --------------------------------------------------------------------------

IosTextArea::IosTextArea(IosTextAreaOptions options, QWidget* parent)
    : QWidget(parent)
    , placeholderKey_(options.placeholder)
    , edit_(new QPlainTextEdit(this)) {
    using namespace IosStyle::field;
    auto* column = new QVBoxLayout(this);
    // The text document adds a margin of its own, 4 by default in Qt, so the layout gives that
    // much less to reach the full padding.
    column->setContentsMargins(paddingH - 4, paddingV - 4, paddingH - 4, paddingV - 4);
    edit_->setFrameShape(QFrame::NoFrame);
    // The viewport would otherwise fill itself and hide the box painted in paintEvent().
    edit_->viewport()->setAutoFillBackground(false);
    QFont font = IosStyle::font(input);
    if (options.monospace) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(input.pixelSize - 1);
    }
    edit_->setFont(font);
    edit_->setInputMethodHints(plainHints);
    edit_->setPlaceholderText(T(placeholderKey_));
    // A given number of lines high; the text starts at the top and scrolls beyond that.
    // Each line takes its fractional height rounded up, and the last one pixel more.
    const int lineHeight = int(std::ceil(QFontMetricsF(font).lineSpacing()));
    const int margins = int(2 * edit_->document()->documentMargin());
    const int lines = qMax(1, options.lines);
    const int most = options.maxLines > 0 ? qMax(lines, options.maxLines) : INT_MAX;
    const auto fit = [this, lineHeight, margins, lines, most](int shown) {
        edit_->setFixedHeight(qMin(qMax(lines, shown), most) * lineHeight + margins + 1);
    };
    // No lines shown yet, so this sets the starting height, which stays fixed unless the area
    // grows.
    fit(0);
    if (options.grows) {
        edit_->setVerticalScrollBarPolicy(options.maxLines > 0 ? Qt::ScrollBarAsNeeded
                                                               : Qt::ScrollBarAlwaysOff);
        // The plain text layout measures the document in lines.
        connect(edit_->document()->documentLayout(),
                &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [fit](const QSizeF& size) { fit(int(std::ceil(size.height()))); });
    }
    column->addWidget(edit_);
    connect(edit_, &QPlainTextEdit::textChanged, this, &IosTextArea::textChanged);
    setFocusProxy(edit_);
}

QString IosTextArea::text() const {
    return edit_->toPlainText();
}

void IosTextArea::setText(const QString& text) {
    edit_->setPlainText(text);
}

void IosTextArea::paintEvent(QPaintEvent*) {
    iosField::paintBox(this, rect());
}

void IosTextArea::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        edit_->setPlaceholderText(T(placeholderKey_));
    }
    QWidget::changeEvent(event);
}
