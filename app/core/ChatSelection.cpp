/*
 * Stores the chat's choice of service and model as JSON, reads it back, and picks the choice for a
 * new chat. Reading is lenient: unusable text gives none instead of an exception, and
 * initialChatSelection then falls through to its next candidate.
 */
#include "core/ChatSelection.h"

#include "core/Json.h"
#include "core/Text.h"

#include <algorithm>

QString ChatSelection::toJson() const {
    Json object = Json::object();
    object["providerId"] = providerId;
    object["model"] = json::toStd(model);
    return QString::fromUtf8(json::dump(object));
}

std::optional<ChatSelection> ChatSelection::tryParse(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    const std::optional<Json> document = json::parse(text->toUtf8());
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    const auto id = document->find("providerId");
    const auto model = document->find("model");
    // The end checks must come first, since the iterators may not be dereferenced when a member is
    // missing.
    if (id == document->end() || model == document->end() || !model->is_string()) {
        return std::nullopt;
    }
    const std::optional<qint64> providerId = json::asInt(*id);
    if (!providerId) {
        return std::nullopt;
    }
    ChatSelection selection{*providerId, json::toQString(model->get_ref<const std::string&>())};
    if (text::isBlank(selection.model)) {
        return std::nullopt;
    }
    return selection;
}

// With services 7 and 9 in that order, a last choice on 4, and chats on 4 and 9, the last choice
// and the first chat are passed over and the second chat's pair is returned. Without that chat the
// result is service 7 with its default model.
std::optional<ChatSelection> initialChatSelection(const std::vector<ProviderConfig>& services,
                                                  const std::vector<ChatSelectionSource>& chats,
                                                  const std::optional<ChatSelection>& last) {
    if (services.empty()) {
        return std::nullopt;
    }
    const auto exists = [&](qint64 id) {
        return std::any_of(services.begin(), services.end(),
                           [id](const ProviderConfig& service) { return service.id == id; });
    };
    if (last && exists(last->providerId)) {
        return last;
    }
    for (const ChatSelectionSource& chat : chats) {
        if (chat.providerId && !text::isBlank(chat.model) && exists(*chat.providerId)) {
            return ChatSelection{*chat.providerId, chat.model};
        }
    }
    // front() is valid because an empty list has already returned above.
    return ChatSelection{services.front().id, services.front().model};
}
