// The check of a turn that the paired watch completed on its own and hands to the phone: every
// field of the turn document against its rule, before anything is read from the database.
#pragma once

#include "core/Json.h"

#include <QString>

#include <optional>

struct WatchTurn {
    QString id;
    QString conversationId;
    qint64 sequence = 0;
    QString transcript;
    QString answer;
    QString model;
    QString providerName;
    std::optional<qint64> providerId;
    std::optional<qint64> createdAt;
    std::optional<QString> providerPresetId;
    bool fromAppleWatch = false;
    bool searchUsed = false;
};

// The turn the object describes; any field that breaks its rule throws a FormatException with
// the text of "i18n.invalid_watch_conversation_data".
WatchTurn checkedWatchTurn(const Json& object);
