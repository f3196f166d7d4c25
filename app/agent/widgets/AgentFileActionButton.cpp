/*
 * Paints a square icon button by hand and passes each click to the callback given at construction.
 * The constructor asks for the platform once for the icon and once for the tooltip key, and both
 * must follow the same choice. The key is kept, not its translation, so that a language change can
 * look the words up again.
 */
#include "agent/widgets/AgentFileActionButton.h"

#include "core/Platform.h"
#include "i18n/I18n.h"
#include "ui/IosColors.h"
#include "ui/KitIcons.h"

#include <QEvent>
#include <QPainter>

AgentFileActionButton::AgentFileActionButton(std::function<void()> onPressed, QWidget* parent)
    : KeyboardFocus<QAbstractButton>(parent)
    , tooltipKey_(platform::isDesktopApp() ? QStringLiteral("i18n.agent_open_folder")
                                           : QStringLiteral("i18n.share")) {
    setObjectName(QStringLiteral("agent-file-action"));
    setIcon(KitIcons::icon(platform::isDesktopApp() ? KitIcons::Glyph::folder
                                                    : KitIcons::Glyph::share));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // An empty callback is allowed: the click then does nothing.
    connect(this, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed) {
            onPressed();
        }
    });
    retranslate();
}

QSize AgentFileActionButton::sizeHint() const {
    return {IosStyle::agentFileButton::side, IosStyle::agentFileButton::side};
}

void AgentFileActionButton::paintEvent(QPaintEvent*) {
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse() || keyboardFocus()) {
        painter.setPen(Qt::NoPen);
        QColor wash = colours.blue;
        // Of 255, 46 is about 18% and 22 about 9%. A pressed button is usually under the mouse
        // too, so isDown picks the strength.
        wash.setAlpha(isDown() ? 46 : 22);
        painter.setBrush(wash);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
    }
    const int size = IosStyle::agentFileButton::iconSize;
    // Centred: at the hinted side of 32 the 20 pixel icon starts at (32 - 20) / 2 = 6.
    painter.drawPixmap(QRect((width() - size) / 2, (height() - size) / 2, size, size),
                       KitIcons::tinted(icon(), size, colours.blue, devicePixelRatioF()));
}

void AgentFileActionButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QAbstractButton::changeEvent(event);
}

void AgentFileActionButton::retranslate() {
    setToolTip(T(tooltipKey_));
    setAccessibleName(T(tooltipKey_));
}
