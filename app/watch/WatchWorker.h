// The watch worker: in an engine of its own on a phone it takes the requests that the native
// side forwards from the paired watch on the worker channel, runs each through a fresh
// processor and hands every progress payload back. It keeps no state besides its handler:
// every request reads settings, keys and language afresh, and requests in flight interleave.
#pragma once

#include "core/Json.h"
#include "core/MethodChannel.h"
#include "watch/WatchOperations.h"

#include <QCoroTask>

#include <functional>
#include <memory>

class AppPreferences;
class BinaryMessenger;

// What the worker is built from; each reference must outlive the worker. The worker's own
// preferences and processors sit on its own store, a second connection to the phone's file.
struct WatchWorkerParts {
    using Processors = std::function<std::unique_ptr<WatchOperations>()>;

    BinaryMessenger& messenger;
    AppPreferences& preferences;
    Processors processors;
};

class WatchWorker final {
public:
    // Code of the answer to a "config" or "turn" request that failed.
    static inline const QString failedCode = QStringLiteral("watch_request_failed");

    explicit WatchWorker(WatchWorkerParts parts);
    WatchWorker(const WatchWorker&) = delete;
    WatchWorker& operator=(const WatchWorker&) = delete;

    // Installs the handler, then announces "ready" without waiting, so a request sent in
    // answer to "ready" always finds the handler. A failed announcement is logged; the
    // native side then times out.
    void start();
    QCoro::Task<> announceReady();
    // The stored language; a failure is logged and the tables stay as they were.
    QCoro::Task<> refreshLanguage();
    // The handler of incoming calls.
    QCoro::Task<MethodResponse> dispatch(QString method, Json arguments);

private:
    // Shared with every call in flight.
    std::shared_ptr<const WatchWorkerParts> parts_;
    MethodChannel channel_;
};

// Starts the worker in an engine whose application object exists.
std::unique_ptr<WatchWorker> startWatchWorker(WatchWorkerParts parts);
