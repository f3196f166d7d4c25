/*
 * Sets up the shared prompt dialog for renaming a chat, with the current title filled in and
 * marked for selection when the dialog shows.
 */
#include "chat/widgets/RenameChatPopup.h"

RenameChatPopup::RenameChatPopup(const QString& title, QWidget* parent)
    : IosPromptDialog({.heading = QStringLiteral("i18n.rename_chat"),
                       .placeholder = QStringLiteral("i18n.chat_title"),
                       .confirm = QStringLiteral("i18n.save"),
                       .text = title,
                       .maxUnits = maxUnits,
                       .selectOnShow = true},
                      parent) {
    setObjectName(QStringLiteral("rename-chat"));
}
