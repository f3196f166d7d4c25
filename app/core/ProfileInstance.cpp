/*
 * Decides at start-up whether this process owns the profile. claim() tries the lock file first:
 * the winner listens on the local socket, while a later start connects to it, sends one line and
 * waits for the reply. A proper reply ends the claim with shownThere; a socket error, another
 * reply or a timeout leads to takeOver(), which seizes the lock and listens. On the owner's side,
 * answer() serves each incoming connection and emits showRequested.
 */
#include "core/ProfileInstance.h"

#include "core/Logging.h"
#include "core/Promise.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>

namespace {

constexpr char showRequest[] = "show\n";
constexpr char shownAnswer[] = "shown\n";
// Requests longer than this are not ours.
constexpr qint64 requestLimit = 64;

} // namespace

// The folder is made absolute and cleaned before hashing, so "p/../p" and "p" lead to the same
// socket. Sixteen hex digits keep the name short, since socket paths have a low length limit on
// Unix. lock_ is built from lockPath_, so that member must stay declared first.
ProfileInstance::ProfileInstance(QString profileFolder, QString runtimeFolder, TimerSource& timers,
                                 QObject* parent)
    : QObject(parent)
    , lockPath_(QDir(profileFolder).filePath(QStringLiteral("tavrine.lock")))
    , socketPath_(
          QDir(runtimeFolder)
              .filePath(QStringLiteral("tavrine-") +
                        QString::fromLatin1(
                            QCryptographicHash::hash(
                                QDir::cleanPath(QDir(profileFolder).absolutePath()).toUtf8(),
                                QCryptographicHash::Sha256)
                                .toHex()
                                .left(16)) +
                        QStringLiteral(".sock")))
    , timers_(timers)
    , lock_(lockPath_) {
    // Only a holder that has gone counts as stale by the lock's own rules, never an old lock.
    lock_.setStaleLockTime(0);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            answer(socket);
        }
    });
}

ProfileInstance::~ProfileInstance() = default;

QCoro::Task<ProfileInstance::Claim> ProfileInstance::claim() {
    QDir().mkpath(QFileInfo(lockPath_).absolutePath());
    // A lock whose holder has gone is removed by tryLock itself.
    if (lock_.tryLock(0)) {
        listen();
        co_return Claim::owner;
    }
    // Any other error means the file itself could not be made, so there is no holder to ask. This
    // path does not listen.
    if (lock_.error() != QLockFile::LockFailedError) {
        qCWarning(logSettings) << "the profile lock could not be made; starting anyway";
        co_return Claim::owner;
    }
    // The object may be destroyed during the wait; after it, no member is touched until this
    // pointer has been checked.
    const QPointer<ProfileInstance> self(this);
    auto asking = askHolder();
    const bool shown = co_await std::move(asking);
    if (!self) {
        co_return Claim::owner;
    }
    if (shown) {
        co_return Claim::shownThere;
    }
    takeOver();
    co_return Claim::owner;
}

QCoro::Task<bool> ProfileInstance::askHolder() {
    // The answer resumes this coroutine from inside the socket's signal: the socket goes later.
    const std::shared_ptr<QLocalSocket> socket(new QLocalSocket,
                                               [](QLocalSocket* raw) { raw->deleteLater(); });
    // Three events can settle this promise: a reply, a socket error or the timeout.
    auto promise = std::make_shared<Promise<bool>>();
    auto future = promise->future();
    QByteArray received;
    connect(socket.get(), &QLocalSocket::connected, socket.get(),
            [raw = socket.get()] { raw->write(showRequest); });
    connect(socket.get(), &QLocalSocket::readyRead, socket.get(),
            [raw = socket.get(), promise, &received] {
                // A reply may come in pieces, so it is judged only once a line feed is in: "sho"
                // and then "wn\n" still counts as shown.
                received += raw->read(requestLimit);
                if (received.contains('\n')) {
                    promise->set(received == shownAnswer);
                }
            });
    connect(socket.get(), &QLocalSocket::errorOccurred, socket.get(),
            [promise] { promise->set(false); });
    // Covers a holder that accepts the connection but hangs before replying.
    const std::unique_ptr<TimerHandle> timeout =
        timers_.start(answerTimeoutMs, [promise] { promise->set(false); });
    // Connecting comes last, because a failure may be signalled at once and needs its handler in
    // place.
    socket->connectToServer(socketPath_);
    const bool shown = co_await std::move(future);
    // Cuts the handlers off first: one holds a reference to received, which dies with this
    // coroutine, and abort() may still emit signals.
    socket->disconnect();
    socket->abort();
    co_return shown;
}

void ProfileInstance::takeOver() {
    // The holder did not answer: its lock is stale, whatever its file says.
    qCWarning(logSettings) << "the profile's running process did not answer; taking it over";
    lock_.removeStaleLockFile();
    // A holder that hangs but still runs may keep its lock file through the removal above, so a
    // failed try deletes the file directly and tries once more.
    if (!lock_.tryLock(0)) {
        QFile::remove(lockPath_);
        if (!lock_.tryLock(0)) {
            qCWarning(logSettings) << "the profile lock could not be taken over; starting anyway";
        }
    }
    listen();
}

void ProfileInstance::listen() {
    // Under the lock, a socket left at that path belongs to a holder that has gone.
    QLocalServer::removeServer(socketPath_);
    QDir().mkpath(QFileInfo(socketPath_).absolutePath());
    if (!server_.listen(socketPath_)) {
        qCWarning(logSettings) << "the profile's socket could not be opened";
    }
}

void ProfileInstance::answer(QLocalSocket* socket) {
    // Moves ownership from the server to this object; the socket normally goes earlier, when it
    // disconnects.
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (socket->bytesAvailable() > requestLimit) {
            socket->abort();
            return;
        }
        // Half a line stays buffered until the next readyRead brings the rest.
        if (!socket->canReadLine()) {
            return;
        }
        const QByteArray line = socket->readLine();
        if (line == showRequest) {
            // Emitted before the reply, so directly connected slots have run by the time the other
            // start learns of it and ends.
            emit showRequested();
            socket->write(shownAnswer);
            socket->flush();
        }
        socket->disconnectFromServer();
    });
}
