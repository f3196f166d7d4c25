/*
 * Wraps a function in a QObject, so that an event posted to it runs the function on the object's
 * own thread.
 */
#include "core/PostedCall.h"

#include <QCoreApplication>

PostedCall::PostedCall(std::function<void()> call)
    : call_(std::move(call)) {}

QEvent::Type PostedCall::type() {
    // Registered once per process; later calls reuse the same number.
    static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
    return registered;
}

std::unique_ptr<QEvent> PostedCall::request() {
    return std::make_unique<QEvent>(type());
}

void PostedCall::post(std::unique_ptr<QEvent> request) {
    // From here the event queue owns the request and deletes it.
    QCoreApplication::postEvent(this, request.release());
}

bool PostedCall::event(QEvent* event) {
    if (event->type() != type()) {
        return QObject::event(event);
    }
    call_();
    return true;
}
