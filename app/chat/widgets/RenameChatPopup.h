// The rename dialog of the chat list: its title, the focused one-line title field (60 units,
// control characters as blanks) and the buttons Cancel and Save. Save closes the popup with the
// trimmed text, Cancel with none.
#pragma once

#include "ui/IosPromptDialog.h"

class RenameChatPopup final : public IosPromptDialog {
    Q_OBJECT
public:
    static constexpr qsizetype maxUnits = 60;

    explicit RenameChatPopup(const QString& title, QWidget* parent = nullptr);

    IosActionButton* saveButton() const { return confirmButton(); }
};
