// The controller of the button row under an agent result: one action at a time.
#pragma once

#include "core/Generation.h"

#include <QObject>

#include <QCoroTask>

#include <functional>

class AgentResultActionsState final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool busy() const { return busy_; }

    // Nothing while busy; else busy until action has finished. An error of the action passes
    // on once busy is off again.
    QCoro::Task<> perform(std::function<QCoro::Task<>()> action);

signals:
    void busyChanged();

private:
    void setBusy(bool busy);

    bool busy_ = false;
    Generation generation_;
};
