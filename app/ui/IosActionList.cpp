/*
 * Builds the whole popup content in the constructor from a HostActionList: one surface with the
 * title and the entries, another with the cancel action. The buttons hold no result themselves; a
 * press goes to appRoutes, which gets this widget and, for an entry, its index. Child widgets
 * belong to their surfaces, so the stored pointers are for access and not for ownership.
 */
#include "ui/IosActionList.h"

#include "core/Platform.h"
#include "ui/AppRoutes.h"
#include "ui/HostTextShown.h"
#include "ui/IosActionButton.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"

#include <QVBoxLayout>

IosActionList::IosActionList(const HostActionList& list, QWidget* parent)
    : QWidget(parent) {
    using namespace IosStyle::actionList;
    setObjectName(QStringLiteral("ios-action-list"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    // The same margin separates the two groups and surrounds them.
    column->setSpacing(margin);

    auto* group = new IosSurface(&IosPalette::surface, radius, this);
    auto* groupColumn = new QVBoxLayout(group);
    groupColumn->setContentsMargins(0, 0, 0, 0);
    groupColumn->setSpacing(0);
    title_ = new WrappedText(keyOrText(list.title), IosStyle::actionList::title,
                             &IosPalette::secondary, 0, false, group);
    title_->setAlignment(Qt::AlignCenter);
    title_->setMinimumHeight(titleHeight);
    // A sheet of plain choices has no title line.
    title_->setVisible(!list.title.text.isEmpty());
    groupColumn->addWidget(title_);
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const HostAction& action = list.entries[i];
        auto* button = new IosActionButton(
            keyOrText(action.label), entry,
            action.destructive ? &IosPalette::destructive : &IosPalette::blue, entryHeight,
            [this, index = int(i)] { appRoutes::closeWith(this, index); }, group);
        // The radius equals that of the group's surface, so the highlight of the first or last
        // button follows the rounded corners.
        button->setParentRadius(radius);
        entries_.push_back(button);
        groupColumn->addWidget(button);
    }
    column->addWidget(group);

    auto* cancelGroup = new IosSurface(&IosPalette::surface, radius, this);
    auto* cancelColumn = new QVBoxLayout(cancelGroup);
    cancelColumn->setContentsMargins(0, 0, 0, 0);
    cancel_ = new IosActionButton(
        keyOrText(list.cancel), cancel, &IosPalette::blue, entryHeight,
        [this] { appRoutes::dismiss(this); }, cancelGroup);
    cancel_->setParentRadius(radius);
    cancelColumn->addWidget(cancel_);
    column->addWidget(cancelGroup);
}

QSize IosActionList::sizeHint() const {
    // Only the width is replaced on the desktop; the height remains what the layout asks for.
    const QSize natural = layout()->sizeHint();
    return {platform::isDesktopApp() ? IosStyle::actionList::desktopWidth : natural.width(),
            natural.height()};
}
