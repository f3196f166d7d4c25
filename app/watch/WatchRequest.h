// The reading of what the native watch side sends: a "process" call's argument as a typed
// request, and the reply of "watchStatus". Pure functions over Json, so that they can be fed
// anything.
#pragma once

#include "core/Json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

// What every request carries: its id, echoed in every payload, and its kind ("audio" when
// the call names none).
struct WatchRequestHeader {
    QString id;
    QString kind;
};

struct WatchAudioRequest {
    QByteArray audio;
    std::optional<bool> autoSend;
    std::optional<bool> speak;
};
struct WatchConfirmRequest {
    QString transcript;
    std::optional<bool> speak;
};
struct WatchAppleConfigurationRequest {};
struct WatchApplePreferencesRequest {};
struct WatchConfigRequest {
    Json nodeId; // passed on as it came
};
struct WatchTurnRequest {
    QString turn;
};
struct WatchRemoteAsrRequest {
    QByteArray audio;
};
struct WatchRemoteChatRequest {
    QString history;
    qint64 providerId = 0;
    QString model;
    bool requireComplete = false;
    bool searchEnabled = false;
    std::optional<QString> searchProviderId;
};
struct WatchRemoteTtsRequest {
    QString text;
};
// A kind this version does not know.
struct WatchUnknownRequest {};

using WatchRequest =
    std::variant<WatchAudioRequest, WatchConfirmRequest, WatchAppleConfigurationRequest,
                 WatchApplePreferencesRequest, WatchConfigRequest, WatchTurnRequest,
                 WatchRemoteAsrRequest, WatchRemoteChatRequest, WatchRemoteTtsRequest,
                 WatchUnknownRequest>;

// The id and kind, or none when the argument is not a map, "id" is not a text or "kind" is
// neither a text nor absent: such a call is refused before anything is published.
std::optional<WatchRequestHeader> readWatchRequestHeader(const Json& arguments);

// The kind's keys. A required key that is missing or a value of another type throws a
// FormatException with the text of "i18n.watch_phone_request_failed"; null counts as absent.
WatchRequest readWatchRequest(const QString& kind, const Json& arguments);

// Payloads of remote kinds carry "remote": true, so the watch can tell them from its own.
bool isRemoteWatchKind(const QString& kind);

// One connected watch that lacks the companion application.
struct MissingWatch {
    QString id;
    QString name;

    friend bool operator==(const MissingWatch&, const MissingWatch&) = default;
};

struct WatchStatus {
    bool isApple = false;
    bool installed = false;
    qint64 connected = 0;
    QList<MissingWatch> missing;

    friend bool operator==(const WatchStatus&, const WatchStatus&) = default;
};

// None when the reply is not a map, "connected" is neither absent nor a whole number, or
// "missing" is neither absent nor a list. Entries of "missing" that are not maps or whose id
// is empty are dropped; their values are turned into text, an absent one into "".
std::optional<WatchStatus> readWatchStatus(const Json& reply);
