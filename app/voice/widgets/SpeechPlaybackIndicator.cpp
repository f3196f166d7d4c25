#include "voice/widgets/SpeechPlaybackIndicator.h"

#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/KitIcons.h"

#include <QEvent>
#include <QPainter>

SpeechPlaybackIndicator::SpeechPlaybackIndicator(SpeechPlaybackState state, int size,
                                                 QWidget* parent)
    : QWidget(parent)
    , state_(state)
    , size_(size)
    , spinner_(new IosActivityIndicator(size, this)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->setVisible(state_ == SpeechPlaybackState::loading);
}

void SpeechPlaybackIndicator::setState(SpeechPlaybackState state) {
    if (state == state_)
        return;
    state_ = state;
    spinner_->setVisible(state_ == SpeechPlaybackState::loading);
    update();
}

QSize SpeechPlaybackIndicator::sizeHint() const {
    return {size_, size_};
}

void SpeechPlaybackIndicator::paintEvent(QPaintEvent*) {
    if (state_ == SpeechPlaybackState::loading)
        return;
    const IosPalette& colours = IosColors::current();
    const QColor colour = isEnabled() ? colours.secondary : colours.separator;
    const auto glyph =
        state_ == SpeechPlaybackState::playing ? KitIcons::Glyph::stop : KitIcons::Glyph::speaker;
    QPainter painter(this);
    painter.drawPixmap(0, 0,
                       KitIcons::tinted(KitIcons::icon(glyph), size_, colour, devicePixelRatioF()));
}

void SpeechPlaybackIndicator::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}
