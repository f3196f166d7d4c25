/*
 * Builds the info row from a list of items worked out once in the constructor, with one child
 * widget per item in a wrapping layout. Later calls never add or remove items: they change the
 * width caps, the speech state or the translated texts of the widgets already there. The text
 * widgets are kept in the order of their items, which is how a language change finds the right
 * one. With no items the constructor stops before making a layout or buttons, so the other methods
 * have to cope with null pointers and empty lists.
 */
#include "chat/widgets/ChatMessageMeta.h"

#include "i18n/I18n.h"
#include "provider/widgets/ProviderBadge.h"
#include "ui/FlowLayout.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"
#include "ui/KeyboardFocus.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "voice/widgets/SpeechPlaybackIndicator.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace IosStyle::messageMeta;

namespace {

// Rounds up, so that a fractional line height never cuts the text: a font height of 15 with a
// factor of 1.3 would give 19.5, hence 20.
int textLineHeightPx() {
    return int(std::ceil(QFontMetrics(IosStyle::font(IosStyle::messageMeta::text)).height() *
                         IosStyle::messageMeta::textLineHeight));
}

} // namespace

// One line of the row in a palette role at an opacity, cut with an ellipsis at its cap.
class ChatMessageMeta::Text final : public QWidget {
public:
    Text(QString shown, const IosStyle::TextStyle& style, PaletteRole role, qreal opacity,
         int height, QWidget* parent)
        : QWidget(parent)
        , shown_(std::move(shown))
        , font_(IosStyle::font(style))
        , role_(role)
        , opacity_(opacity) {
        // The height is the same for each item in the row, and painting centres the text within
        // it, so neighbours line up without help from the layout.
        setFixedHeight(height);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(shown_);
    }

    const QString& shown() const { return shown_; }
    // The width follows the text, so the layout has to be told as well as the painter; without
    // updateGeometry a longer translation would be elided at the old width.
    void setShown(const QString& shown) {
        shown_ = shown;
        setAccessibleName(shown_);
        updateGeometry();
        update();
    }
    // A cap of 0 or less means no cap. The equality check spares the layout a new pass when the
    // list's width changes without moving the rounded cap.
    void setCap(int cap) {
        if (cap == cap_)
            return;
        cap_ = cap;
        updateGeometry();
    }
    // Width taken besides the text (the badge), counted in the cap.
    void setLead(int lead) { lead_ = lead; }

    QSize sizeHint() const override {
        // The spare pixel keeps text at its natural width from being elided through rounding. With
        // a lead of 20 and a text of 100 the natural width is 121; a cap of 90 wins over that and
        // leaves 70 for the text.
        const int natural = lead_ + QFontMetrics(font_).horizontalAdvance(shown_) + 1;
        return {cap_ > 0 ? std::min(natural, cap_) : natural, height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The role is a pointer to a palette member, resolved at each paint, so a repaint is
        // enough to pick up a new palette.
        QColor colour = IosColors::current().*role_;
        // Multiplied rather than set, to keep the role's own transparency: an alpha of 0.6 at
        // opacity 0.5 becomes 0.3.
        colour.setAlphaF(colour.alphaF() * opacity_);
        painter.setPen(colour);
        painter.setFont(font_);
        const QRect area = rect().adjusted(lead_, 0, 0, 0);
        const QString cut = QFontMetrics(font_).elidedText(shown_, Qt::ElideRight, area.width());
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, cut);
    }

private:
    QString shown_;
    QFont font_;
    PaletteRole role_;
    qreal opacity_;
    int cap_ = 0;
    int lead_ = 0;
};

namespace {

// A button of the info row: what it draws sits centred in a square hit area.
class HitAreaButton : public KeyboardFocus<QAbstractButton> {
public:
    HitAreaButton(const QString& name, QWidget* parent)
        : KeyboardFocus<QAbstractButton>(parent) {
        setObjectName(name);
        setFixedSize(hitArea, hitArea);
        setCursor(Qt::PointingHandCursor);
        // Reached with the Tab key but not focused by a click, so pressing it with the mouse
        // leaves the focus where it was.
        setFocusPolicy(Qt::TabFocus);
    }
};

} // namespace

// The small framed copy icon, centred in a hit area of its own.
class ChatMessageMeta::CopyButton final : public HitAreaButton {
public:
    explicit CopyButton(QWidget* parent)
        : HitAreaButton(QStringLiteral("message-copy"), parent) {}

    // The framed part, centred in the hit area.
    QRect frame() const {
        return {(width() - copyWidth) / 2, (height() - copyHeight) / 2, copyWidth, copyHeight};
    }

protected:
    // Pressing fills the frame and keyboard focus turns its outline blue; the rest of the hit area
    // stays unpainted although it takes clicks.
    void paintEvent(QPaintEvent*) override {
        const IosPalette& colours = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(keyboardFocus() ? colours.blue : colours.separator, 1));
        painter.setBrush(isDown() ? colours.separator : Qt::transparent);
        // Half a pixel inwards puts the one-pixel stroke on whole pixels: in a frame 26 wide its
        // centre lines lie at 0.5 and 25.5, so it fills the first and last pixel columns instead
        // of blurring over two.
        painter.drawRoundedRect(QRectF(frame()).adjusted(0.5, 0.5, -0.5, -0.5), copyRadius,
                                copyRadius);
        const QPixmap icon = KitIcons::tinted(KitIcons::icon(KitIcons::Glyph::copy), copyIcon,
                                              colours.secondary, devicePixelRatioF());
        const QRect box = frame();
        painter.drawPixmap(box.x() + (box.width() - copyIcon) / 2,
                           box.y() + (box.height() - copyIcon) / 2, icon);
    }
};

namespace {

// The read-aloud button: the indicator centred in a hit area.
class SpeechButton final : public HitAreaButton {
public:
    explicit SpeechButton(QWidget* parent)
        : HitAreaButton(QStringLiteral("message-speech"), parent) {}

protected:
    // Paints just the focus ring, set in from the edge of the hit area; the indicator is a child
    // widget and draws itself on top.
    void paintEvent(QPaintEvent*) override {
        if (!keyboardFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(IosColors::current().blue, 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(4.5, 4.5, -4.5, -4.5), copyRadius,
                                copyRadius);
    }
};

} // namespace

// Whether onSpeak is set goes into the choice of items, so the action has to be given here and
// cannot be added later.
ChatMessageMeta::ChatMessageMeta(const ChatMessage& message,
                                 const std::function<bool(ChatInfoField)>& show, Actions actions,
                                 RowSpeech speech, int listWidth, QWidget* parent)
    : QWidget(parent)
    , items_(messageInfoItems(message, bool(actions.onSpeak), show)) {
    setObjectName(QStringLiteral("message-meta"));
    if (items_.isEmpty()) {
        setFixedHeight(0);
        hide();
        return;
    }
    using Kind = MessageInfoItem::Kind;
    const bool anyButton = std::any_of(items_.begin(), items_.end(), [](const auto& item) {
        return item.kind == Kind::copy || item.kind == Kind::speech;
    });
    // Items are centred vertically by giving each the line's height.
    const int lineHeight = anyButton ? hitArea : std::max(badgeSize, textLineHeightPx());
    auto* flow = new FlowLayout(itemGap, 0, this);
    flow->setContentsMargins(0, 0, 0, 0);
    // The user's row sits at the right, each wrapped line too.
    flow->setLineAlignment(message.isUser() ? Qt::AlignRight : Qt::AlignLeft);
    const auto addText = [&](const QString& shown, const IosStyle::TextStyle& style,
                             PaletteRole role, qreal opacity) {
        auto* item = new Text(shown, style, role, opacity, lineHeight, this);
        flow->addWidget(item);
        return item;
    };
    for (const MessageInfoItem& item : items_) {
        switch (item.kind) {
        case Kind::provider: {
            auto* name =
                addText(item.value, IosStyle::messageMeta::name, &IosPalette::label, nameOpacity);
            name->setObjectName(QStringLiteral("message-meta-service"));
            // The badge is a child of the name and not an item of the layout, so it stays with the
            // name when the row wraps. The lead keeps the text clear of it and is part of the
            // capped width.
            name->setLead(badgeSize + badgeGap);
            auto* badge = new ProviderBadge(item.value, message.providerPresetId, badgeSize, name);
            badge->move(0, (lineHeight - badgeSize) / 2);
            names_.append(std::pair{name, serviceShare});
            break;
        }
        case Kind::model: {
            auto* model =
                addText(item.value, IosStyle::messageMeta::name, &IosPalette::label, nameOpacity);
            model->setObjectName(QStringLiteral("message-meta-model"));
            names_.append(std::pair{model, modelShare});
            break;
        }
        case Kind::text:
            // Appended in the order of items_; retranslate pairs the two lists by position.
            texts_.append(addText(messageInfoText(item), IosStyle::messageMeta::text,
                                  &IosPalette::secondary, 1.0));
            break;
        case Kind::copy: {
            auto* button = new CopyButton(this);
            connect(button, &QAbstractButton::clicked, this, [onCopy = actions.onCopy] {
                if (onCopy)
                    onCopy();
            });
            copy_ = button;
            flow->addWidget(button);
            break;
        }
        case Kind::speech: {
            auto* button = new SpeechButton(this);
            speechIndicator_ = new SpeechPlaybackIndicator(speech.state, button);
            const int at = (hitArea - IosStyle::speechIndicator::size) / 2;
            speechIndicator_->move(at, at);
            // Called without a check, unlike onCopy: this relies on a speech item being offered
            // just when onSpeak is set, as an empty std::function throws when called.
            connect(button, &QAbstractButton::clicked, this,
                    [onSpeak = actions.onSpeak] { onSpeak(); });
            speechButton_ = button;
            flow->addWidget(button);
            break;
        }
        }
    }
    // These calls finish the setup through the same paths as later updates, and need the widgets
    // made above: the caps, then the speech state and whether it can be pressed, then the
    // accessible names.
    setListWidth(listWidth);
    setSpeech(speech);
    retranslate();
}

QStringList ChatMessageMeta::texts() const {
    QStringList shown;
    for (const Text* item : texts_)
        shown.append(item->shown());
    return shown;
}

// Each cap is a share of the list's width, cut to whole pixels: a share of 0.35 in a list 390 wide
// gives 136.
void ChatMessageMeta::setListWidth(int listWidth) {
    for (const auto& [name, share] : names_)
        name->setCap(int(listWidth * share));
}

// Does nothing for a row without a read-aloud button. The indicator keeps the state, from which
// retranslate later makes the label again.
void ChatMessageMeta::setSpeech(RowSpeech speech) {
    if (speechButton_ == nullptr)
        return;
    speechIndicator_->setState(speech.state);
    speechButton_->setEnabled(speech.pressable());
    speechButton_->setAccessibleName(SpeechPlaybackIndicator::label(speech.state));
}

bool ChatMessageMeta::hasHeightForWidth() const {
    return !items_.isEmpty();
}

// An empty row has no layout and answers 0, which matches its fixed height.
int ChatMessageMeta::heightForWidth(int width) const {
    return layout() != nullptr ? layout()->heightForWidth(width) : 0;
}

void ChatMessageMeta::retranslate() {
    if (copy_ != nullptr)
        copy_->setAccessibleName(T(QStringLiteral("i18n.copy_message")));
    // The screen reader meets the button, so it carries its face's label for the state.
    if (speechButton_ != nullptr)
        speechButton_->setAccessibleName(SpeechPlaybackIndicator::label(speechIndicator_->state()));
    // Counts text items alone, so it stays in step with texts_ while other kinds are passed over.
    // Service and model names are shown as given and need no new text.
    qsizetype next = 0;
    for (const MessageInfoItem& item : items_) {
        if (item.kind == MessageInfoItem::Kind::text)
            texts_.at(next++)->setShown(messageInfoText(item));
    }
}

// Texts are stored in the widgets and must be made anew for another language, while colours are
// looked up on painting, so a palette change needs no more than a repaint.
void ChatMessageMeta::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}
