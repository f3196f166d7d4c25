/*
 * Maps a failure's recovery action to a list of labelled buttons. The button values are built
 * first, then one switch picks and orders them. canRetry decides about the retry button for the
 * model, request and context actions; the others ignore it.
 */
#include "chat/ChatErrorButtons.h"

std::vector<ChatErrorButton> chatErrorButtons(ChatErrorAction action, bool canRetry) {
    const ChatErrorButton configure{QStringLiteral("i18n.check_key"), ChatErrorTarget::configure};
    // Same target as configure under another label: two labels lead to the same operation.
    const ChatErrorButton checkService{QStringLiteral("i18n.check_service_settings"),
                                       ChatErrorTarget::configure};
    const ChatErrorButton checkSearch{QStringLiteral("i18n.check_search_settings"),
                                      ChatErrorTarget::searchSettings};
    const ChatErrorButton retry{QStringLiteral("i18n.retry_response"), ChatErrorTarget::retry};
    const ChatErrorButton switchModel{QStringLiteral("i18n.switch_model"),
                                      ChatErrorTarget::switchModel};
    const ChatErrorButton adjust{QStringLiteral("i18n.adjust_context"),
                                 ChatErrorTarget::adjustContext};
    const ChatErrorButton newChat{QStringLiteral("i18n.new_chat"), ChatErrorTarget::newChat};
    const ChatErrorButton saveReply{QStringLiteral("i18n.save_reply_again"),
                                    ChatErrorTarget::saveReply};

    std::vector<ChatErrorButton> buttons;
    // Appends at the current end, so the place of the call within a case sets the button's
    // position.
    const auto retryIfAllowed = [&] {
        if (canRetry) {
            buttons.push_back(retry);
        }
    };
    // There is no default: an action without a case would return an empty list, as none does.
    switch (action) {
    case ChatErrorAction::none:
        break;
    case ChatErrorAction::configure:
        buttons = {configure};
        break;
    case ChatErrorAction::model:
        retryIfAllowed();
        buttons.push_back(switchModel);
        break;
    case ChatErrorAction::request:
        // The assignment replaces the whole list, so it has to precede the appends. With canRetry
        // the result is checkService, retry, switchModel; without it, checkService, switchModel.
        buttons = {checkService};
        retryIfAllowed();
        buttons.push_back(switchModel);
        break;
    case ChatErrorAction::retry:
        // Offered even when the last message is the reply; retrying then does nothing.
        buttons = {checkService, retry};
        break;
    case ChatErrorAction::search:
        buttons = {checkSearch, retry};
        break;
    case ChatErrorAction::context:
        retryIfAllowed();
        buttons.push_back(adjust);
        buttons.push_back(newChat);
        break;
    case ChatErrorAction::saveReply:
        buttons = {saveReply};
        break;
    }
    return buttons;
}
