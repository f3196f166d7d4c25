/*
 * Asks the native watch side over the companion channel and turns its answers into a status or a
 * message key for the interface. Both methods make a channel for the one call, await one response
 * and sort it by kind, so a platform error becomes a message key instead of an exception. The
 * messenger is only referenced and has to outlive the object and its running calls.
 */
#include "watch/CompanionInstall.h"

#include "core/Logging.h"
#include "core/MethodChannel.h"
#include "watch/WatchChannels.h"

CompanionInstall::CompanionInstall(BinaryMessenger& messenger)
    : messenger_(messenger) {}

QCoro::Task<WatchStatusCheck> CompanionInstall::watchStatus() {
    MethodChannel channel(messenger_, watchChannels::companion::name);
    auto asking = channel.invokeMethod(watchChannels::companion::watchStatus);
    const MethodResponse response = co_await std::move(asking);
    if (response.kind == MethodResponse::Kind::notImplemented) {
        co_return WatchStatusCheck{
            std::nullopt, QStringLiteral("i18n.watch_installation_guidance_is_unavailable")};
    }
    // Stays empty both for a platform error and for a success whose result cannot be read, so the
    // two share the branch below. The code goes to the log only.
    std::optional<WatchStatus> status;
    if (response.kind == MethodResponse::Kind::success) {
        status = readWatchStatus(response.result);
    }
    if (!status) {
        qCInfo(logWatch) << "the watch status could not be read" << response.code;
        co_return WatchStatusCheck{std::nullopt, QStringLiteral("i18n.could_not_check_the_watch")};
    }
    co_return WatchStatusCheck{std::move(status), QString()};
}

QCoro::Task<QString> CompanionInstall::openWatchStore(QString nodeId) {
    Json arguments = Json::object();
    arguments["nodeId"] = json::toStd(nodeId);
    MethodChannel channel(messenger_, watchChannels::companion::name);
    auto opening =
        channel.invokeMethod(watchChannels::companion::openWatchStore, std::move(arguments));
    const MethodResponse response = co_await std::move(opening);
    switch (response.kind) {
    case MethodResponse::Kind::success:
        co_return QStringLiteral("i18n.requested_the_installation_page");
    case MethodResponse::Kind::error:
        // An answer that could not be read is no platform error.
        if (response.code != MethodChannel::malformedReplyCode) {
            co_return QStringLiteral("i18n.watch_install_page_failed_hint");
        }
        break;
    case MethodResponse::Kind::notImplemented:
        break;
    }
    // Reached without a handler and after a malformed reply.
    co_return QStringLiteral("i18n.could_not_open_the_installation");
}
