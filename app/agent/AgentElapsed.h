// A running time in milliseconds that tells when it changes, as the chat's reply timer does;
// a view follows it without knowing whose it is.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>

struct AgentElapsed {
    std::function<qint64()> read;
    // Calls onChange, in context, after every change until context goes.
    std::function<QMetaObject::Connection(QObject* context, std::function<void()> onChange)> follow;
};

// The time source.*value() reports, followed through its signal changed; source outlives the
// views that follow it.
template <typename Source, typename Signal>
AgentElapsed agentElapsedOf(Source& source, qint64 (Source::*value)() const, Signal changed) {
    return {[&source, value] { return (source.*value)(); },
            [&source, changed](QObject* context, std::function<void()> onChange) {
                return QObject::connect(&source, changed, context, std::move(onChange));
            }};
}
