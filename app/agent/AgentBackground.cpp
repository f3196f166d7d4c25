/*
 * Sends the lease's begin and end calls over a method channel and turns their failures into log
 * entries. acquire waits until the platform has answered, while release launches its call and
 * returns without the outcome.
 */
#include "agent/AgentBackground.h"

#include "core/FailureLog.h"
#include "core/Json.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/MethodChannel.h"

namespace {

// Any answer, an error or a missing handler included, leaves the run as it is.
QCoro::Task<> backgroundCall(BinaryMessenger& messenger, QString method, Json arguments) {
    try {
        MethodChannel channel(messenger, AgentBackground::channelName);
        auto invoking = channel.invokeMethod(method, std::move(arguments));
        (void)co_await std::move(invoking);
    } catch (...) {
        logSwallowed(logAgent(), "background lease", std::current_exception());
    }
}

} // namespace

AgentBackground::AgentBackground(BinaryMessenger& messenger)
    : messenger_(&messenger) {}

QCoro::Task<> AgentBackground::acquire(QString title) {
    Json arguments = Json::object();
    arguments["title"] = title.toStdString();
    auto calling = backgroundCall(*messenger_, QStringLiteral("begin"), std::move(arguments));
    co_await std::move(calling);
}

void AgentBackground::release() {
    // Captures the messenger pointer instead of this, so the call can still finish after the
    // AgentBackground object is gone.
    launch(logAgent, "background lease release", [messenger = messenger_]() {
        return backgroundCall(*messenger, QStringLiteral("end"), nullptr);
    });
}
