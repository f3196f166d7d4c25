/*
 * Opens a menu of chat actions from a navigation button and runs the callback that belongs to the
 * chosen one. The entries are worked out each time the menu opens, then shown as a popup menu in a
 * desktop app or as an action sheet elsewhere. Both ways end in choose, which looks up the
 * callback at that moment.
 */
#include "chat/widgets/ChatMoreButton.h"

#include "core/PageHost.h"
#include "core/Platform.h"
#include "i18n/I18n.h"
#include "ui/AppRoutes.h"
#include "ui/DesktopPopupMenu.h"
#include "ui/IosActionList.h"
#include "ui/IosKit.h"
#include "ui/KitIcons.h"

#include <QHBoxLayout>

namespace {

// Settings leaves the switch and gets the gear, which also serves as the return value the function
// needs after it. Without a default label, a compiler can warn about an action that has no case.
KitIcons::Glyph glyphOf(ChatMoreAction action) {
    switch (action) {
    case ChatMoreAction::newTopic:
        return KitIcons::Glyph::edit;
    case ChatMoreAction::model:
        return KitIcons::Glyph::refresh;
    case ChatMoreAction::project:
        return KitIcons::Glyph::folder;
    case ChatMoreAction::messages:
        return KitIcons::Glyph::bubble;
    case ChatMoreAction::settings:
        break;
    }
    return KitIcons::Glyph::gear;
}

} // namespace

ChatMoreButton::ChatMoreButton(ChatMoreButtonFields fields, QWidget* parent)
    : QWidget(parent)
    , fields_(std::move(fields)) {
    setObjectName(QStringLiteral("chat-more"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    button_ = new IosNavButton(
        KitIcons::icon(KitIcons::Glyph::more), [this] { showMenu(); }, QStringLiteral("i18n.more"),
        this);
    row->addWidget(button_);
}

// Takes effect without touching the button: the next menu uses the new fields, and a menu that is
// already open keeps its entries but calls the new callbacks.
void ChatMoreButton::setFields(ChatMoreButtonFields fields) {
    fields_ = std::move(fields);
}

void ChatMoreButton::showMenu() {
    if (QWidget* focused = window()->focusWidget(); focused != nullptr) {
        focused->clearFocus();
    }
    // Having a project callback and being in a project both shape the list, so its length and
    // positions can differ from one opening to the next.
    const std::vector<ChatMoreEntry> entries =
        chatMoreEntries(bool(fields_.onProject), fields_.inProject);
    if (platform::isDesktopApp()) {
        QList<DesktopPopupEntry<ChatMoreAction>> items;
        for (const ChatMoreEntry& entry : entries) {
            // The action travels with its entry, so no position has to be mapped back; an empty
            // result means nothing was picked.
            items.push_back(
                {entry.action, T(entry.labelKey), KitIcons::icon(glyphOf(entry.action))});
        }
        showDesktopPopupMenu<ChatMoreAction>(std::move(items), button_, this,
                                             [this](std::optional<ChatMoreAction> action) {
                                                 if (action) {
                                                     choose(*action);
                                                 }
                                             });
        return;
    }
    HostActionList sheet{HostText::plain({}), {}, HostText::key(QStringLiteral("i18n.cancel"))};
    // Pushed in the order of entries, because the sheet answers with a position and not with an
    // action.
    for (const ChatMoreEntry& entry : entries) {
        sheet.entries.push_back({HostText::key(entry.labelKey)});
    }
    // The sheet and the entries are captured by copy, as the popup outlives this call. Looking the
    // position up in that copy keeps it right even if the fields change meanwhile. With five
    // entries, 0 to 4 are accepted; no answer or any other number does nothing.
    showAppModalPopup<int>(
        this, [sheet] { return new IosActionList(sheet); }, this,
        [this, entries](std::optional<int> index) {
            if (index && *index >= 0 && std::size_t(*index) < entries.size()) {
                choose(entries[std::size_t(*index)].action);
            }
        });
}

void ChatMoreButton::choose(ChatMoreAction action) {
    // A copy: the callback may rebuild the page, and with it these fields.
    std::function<void()> callback;
    switch (action) {
    case ChatMoreAction::newTopic:
        callback = fields_.onNewTopic;
        break;
    case ChatMoreAction::model:
        callback = fields_.onModel;
        break;
    case ChatMoreAction::project:
        callback = fields_.onProject;
        break;
    case ChatMoreAction::messages:
        callback = fields_.onMessageSettings;
        break;
    case ChatMoreAction::settings:
        callback = fields_.onSettings;
        break;
    }
    // An action whose callback was not set is ignored, where calling the empty function would
    // throw.
    if (callback) {
        callback();
    }
}
