// The main engine's questions to the native watch side about the companion application: which
// watches are connected and whether it is installed on them, and the watch's store page for it.
#pragma once

#include "watch/WatchRequest.h"

#include <QString>

#include <QCoroTask>

#include <optional>

class BinaryMessenger;

// The status, or the text key of the line that replaces it.
struct WatchStatusCheck {
    std::optional<WatchStatus> status;
    QString failureKey;
};

class CompanionInstall final {
public:
    explicit CompanionInstall(BinaryMessenger& messenger);

    // No handler: "i18n.watch_installation_guidance_is_unavailable"; a platform error or a
    // reply that cannot be read: "i18n.could_not_check_the_watch".
    QCoro::Task<WatchStatusCheck> watchStatus();
    // Opens the store page on the watch; answers the key of the message to show.
    QCoro::Task<QString> openWatchStore(QString nodeId);

private:
    BinaryMessenger& messenger_;
};
