// What the service editors share: the save action of their app bar with the spinner that stands
// in for it while saving, and the delete row at their foot.
#pragma once

#include <QString>

#include <functional>

class IosActivityIndicator;
class IosNavButton;
class IosRow;
class QVBoxLayout;
class QWidget;

// widget goes into the app bar's actions; only one of button and spinner is meant to show.
struct EditorSaveAction {
    QWidget* widget;
    IosNavButton* button;
    IosActivityIndicator* spinner;
};

namespace editorPageKit {

EditorSaveAction saveAction(std::function<void()> onSave);
// A section of its own holding one red row with a bin, added to column.
IosRow* addDeleteSection(QVBoxLayout* column, const QString& titleKey, std::function<void()> onTap);

} // namespace editorPageKit
