// What both search settings pages are made of: the parts they are built from, their scrolling
// column of sections, and the leading icons and trailing values of their rows.
#pragma once

#include "search/SearchServiceEditorState.h"
#include "ui/KitIcons.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class ChatStore;
class Clipboard;
class ElidedText;
class KitGlyph;
class PageHost;
class QVBoxLayout;
class QWidget;

// host makes the page's host for the page once it exists.
struct SearchPageParts {
    ChatStore& store;
    Clipboard& clipboard;
    SearchClientFactory clients;
    std::function<std::unique_ptr<PageHost>(QWidget* page)> host;
};

namespace searchPageKit {

// A scroll area filling the rest of outer; returns the column that takes the sections.
QVBoxLayout* scrollingColumn(QWidget* page, QVBoxLayout* outer);
KitGlyph* rowIcon(KitIcons::Glyph glyph);
// A row's value on its right, in the secondary colour, cut when long.
ElidedText* rowValue(const QString& textOrKey);
// Lays widgets out side by side in one trailing slot.
QWidget* trailing(const QList<QWidget*>& widgets);

} // namespace searchPageKit
