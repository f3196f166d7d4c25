#include "settings/SettingsPreview.h"

#include "core/Text.h"

#include <QStringView>

QString settingsPreview(const QString& text) {
    // After collapsing, every trim-set run is one blank, so trimming drops at most one unit at
    // each end; a view avoids copying a long text once more.
    const QString collapsed = text::collapseWhitespace(text);
    QStringView preview(collapsed);
    if (preview.startsWith(QLatin1Char(' '))) {
        preview = preview.sliced(1);
    }
    if (preview.endsWith(QLatin1Char(' '))) {
        preview.chop(1);
    }
    if (preview.size() <= settingsPreviewUnits) {
        return preview.toString();
    }
    const QString head = preview.first(settingsPreviewUnits + 1).toString();
    return head.first(text::safeCutIndex(head, settingsPreviewUnits)) + QChar(0x2026);
}
