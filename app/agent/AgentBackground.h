// The lease that asks the platform to keep the application running while an agent run works.
// Only phones act on it; a platform without a handler ignores both calls, and so does the run:
// a failed lease never stops a run.
#pragma once

#include <QString>

#include <QCoroTask>

class BinaryMessenger;

class AgentBackground final {
public:
    static inline const QString channelName = QStringLiteral("orvalis/agent_background");

    // The messenger must outlive every call, a release still on its way included.
    explicit AgentBackground(BinaryMessenger& messenger);

    // "begin" with the title the platform may show while the lease is held.
    QCoro::Task<> acquire(QString title);
    // "end"; sent at once and not awaited, so a run's clean-up can release from anywhere.
    void release();

private:
    BinaryMessenger* messenger_;
};
