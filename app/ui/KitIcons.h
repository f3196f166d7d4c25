// The kit's line icons, drawn from paths so that they stay sharp at any scale and take the
// colour of whoever paints them.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace KitIcons {

enum class Glyph {
    chevronRight,
    chevronDown,
    back,
    plus,
    more,
    close,
    trash,
    pin,
    edit,
    gear,
    share,
    copy,
    check,
    globe,
    speaker,
    sparkles,
    bubbles,
    stack,
    refresh,
    download,
    folder,
    link,
    eye,
    eyeSlash,
    qrCode,
    microphone,
    keyboard,
    stop,
    plusCircle,
    closeCircle,
    photo,
    document,
    documentRich,
    documents,
    magnifier,
    banknote,
    location,
    bubble,
    watch,
    quote,
    sliders,
    waveform,
    phone,
    info,
    lockShield,
    paintbrush,
    moonStars,
    mail,
    person,
    textAlign,
    menu,
    arrowDown,
    // The marks of an agent step's status.
    circle,
    minusCircle,
    pauseCircle,
    exclamationCircle,
    checkCircleFilled,
};

// A black glyph; paint it with tinted() to colour it.
QIcon icon(Glyph glyph);

// The icon at size x size logical pixels in one colour, for the given device pixel ratio.
QPixmap tinted(const QIcon& icon, int size, const QColor& colour, qreal devicePixelRatio);

} // namespace KitIcons
