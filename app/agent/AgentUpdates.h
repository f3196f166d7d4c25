// The process-wide announcement of agent task changes: every runner publishes its live task
// here after each saved change, so views of the task follow whichever runner changes it.
#pragma once

#include "agent/AgentTask.h"

#include <QObject>

#include <memory>

class AgentUpdates final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The task object the run changes; receivers read it and keep no copy of their own.
    void updated(std::shared_ptr<AgentTask> task);
};
