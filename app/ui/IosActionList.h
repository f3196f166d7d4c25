// A list of choices for a modal popup: a title (none when it is empty) and one action per entry
// (destructive ones in the destructive colour) in one group, the cancel action in a group of its
// own below. An entry closes the popup with its index, the cancel action with none. Shown with
// showAppModalPopup: a bottom sheet on phones, a centred dialog on the desktop.
#pragma once

#include "core/PageHost.h"

#include <QWidget>

#include <vector>

class IosActionButton;
class WrappedText;

class IosActionList final : public QWidget {
    Q_OBJECT
public:
    explicit IosActionList(const HostActionList& list, QWidget* parent = nullptr);

    WrappedText* titleText() const { return title_; }
    const std::vector<IosActionButton*>& entries() const { return entries_; }
    IosActionButton* cancelButton() const { return cancel_; }

    QSize sizeHint() const override;

private:
    WrappedText* title_;
    std::vector<IosActionButton*> entries_;
    IosActionButton* cancel_;
};
