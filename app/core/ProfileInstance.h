// One process per profile. The first start holds a lock file in the profile folder and listens
// on a local socket under the user's runtime folder; a later start on the same profile asks it
// to show its window instead of opening the store. A holder that does not answer in time left
// a stale lock, which the later start takes over.
#pragma once

#include "core/Clock.h"

#include <QCoroTask>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalSocket;

class ProfileInstance final : public QObject {
    Q_OBJECT
public:
    // How long a later start waits for the running one to answer.
    static constexpr int answerTimeoutMs = 2000;

    enum class Claim {
        owner,      // this process holds the profile: it starts
        shownThere, // the running process showed its window: this one ends
    };

    // The lock lies in profileFolder; the socket's name is derived from that folder's path, in
    // runtimeFolder. timers must outlive the object.
    ProfileInstance(QString profileFolder, QString runtimeFolder, TimerSource& timers,
                    QObject* parent = nullptr);
    ~ProfileInstance() override;

    // Takes the profile, or has its running holder show its window. Never throws: where the
    // lock or the socket cannot be made, this process starts as the owner.
    QCoro::Task<Claim> claim();

    QString socketPath() const { return socketPath_; }
    QString lockPath() const { return lockPath_; }

signals:
    // Another start on this profile asked this one to show its window.
    void showRequested();

private:
    // Whether the holder answered that it showed its window.
    QCoro::Task<bool> askHolder();
    void takeOver();
    void listen();
    void answer(QLocalSocket* socket);

    QString lockPath_;
    QString socketPath_;
    TimerSource& timers_;
    QLockFile lock_;
    QLocalServer server_;
};
