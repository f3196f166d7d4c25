/*
 * Builds two ready-made pieces for editor pages: a save action that holds a check button and a
 * spinner side by side, and a section with a delete row in the destructive colour.
 */
#include "ui/EditorPageKit.h"

#include "ui/IosActivityIndicator.h"
#include "ui/IosKit.h"
#include "ui/KitGlyph.h"
#include "ui/KitText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

constexpr int saveActionSpinnerSize = 20;

} // namespace

namespace editorPageKit {

// The action widget has no parent yet, so the caller must place it; the button and spinner become
// its children through the layout.
EditorSaveAction saveAction(std::function<void()> onSave) {
    auto* action = new QWidget;
    auto* line = new QHBoxLayout(action);
    line->setContentsMargins(0, 0, 0, 0);
    auto* button = new IosNavButton(KitIcons::icon(KitIcons::Glyph::check), std::move(onSave),
                                    QStringLiteral("i18n.save"));
    auto* spinner = new IosActivityIndicator(saveActionSpinnerSize);
    line->addWidget(button);
    line->addWidget(spinner, 0, Qt::AlignCenter);
    return {action, button, spinner};
}

IosRow* addDeleteSection(QVBoxLayout* column, const QString& titleKey,
                         std::function<void()> onTap) {
    auto* section = new IosSection;
    auto* icon = new KitGlyph(KitIcons::Glyph::trash, IosStyle::row::leadingBox - 8,
                              &IosPalette::destructive);
    auto* row = new IosRow({.title = titleKey, .leading = icon, .onTap = std::move(onTap)});
    // The icon takes the same palette member, so title and glyph match.
    row->titleText()->setRole(&IosPalette::destructive);
    section->addChild(row);
    column->addWidget(section);
    return row;
}

} // namespace editorPageKit
