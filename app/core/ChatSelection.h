// The chat's choice of a model service and a model, as stored in the settings table.
#pragma once

#include "core/ProviderConfig.h"

#include <QString>

#include <optional>
#include <vector>

struct ChatSelection {
    qint64 providerId = 0;
    QString model;

    // {"providerId": integer, "model": text}
    QString toJson() const;
    // None for none, for text that is not such an object, and for a model blank after
    // trimming; the model comes back untrimmed.
    static std::optional<ChatSelection> tryParse(const std::optional<QString>& text);

    friend bool operator==(const ChatSelection&, const ChatSelection&) = default;
};

// What initialChatSelection needs of one chat of the list.
struct ChatSelectionSource {
    std::optional<qint64> providerId;
    QString model;
};

// The pair a new chat starts with: the last choice while its service exists, else the first
// chat (in the caller's order) whose service exists and whose model is not blank, else the
// first service with its default model; none without services.
std::optional<ChatSelection> initialChatSelection(const std::vector<ProviderConfig>& services,
                                                  const std::vector<ChatSelectionSource>& chats,
                                                  const std::optional<ChatSelection>& last);
