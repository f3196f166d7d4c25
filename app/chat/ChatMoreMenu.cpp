/*
 * Builds the more menu's rows and works out from the chat's fields whether its project row
 * applies; the list takes that answer as a plain flag and reads no chat state itself.
 */
#include "chat/ChatMoreMenu.h"

#include "chat/ChatHomeState.h"

std::vector<ChatMoreEntry> chatMoreEntries(bool projectOffered, bool inProject) {
    std::vector<ChatMoreEntry> entries{
        {ChatMoreAction::newTopic, QStringLiteral("i18n.new_chat")},
        {ChatMoreAction::model, QStringLiteral("i18n.switch_model")},
    };
    // Without the project row the menu has four entries; with it five, the project row third.
    if (projectOffered) {
        entries.push_back({ChatMoreAction::project, inProject
                                                        ? QStringLiteral("i18n.move_to_project")
                                                        : QStringLiteral("i18n.add_to_project")});
    }
    entries.push_back({ChatMoreAction::messages, QStringLiteral("i18n.message_settings")});
    entries.push_back({ChatMoreAction::settings, QStringLiteral("i18n.settings")});
    return entries;
}

bool chatWorkRunning(const ChatHomeFields& f) {
    return f.sending || f.replying || f.attaching || f.isRecording || f.transcribing;
}

bool projectEntryOffered(const ChatHomeFields& f) {
    return !f.initialLoading && !chatWorkRunning(f);
}
