/*
 * Resolves host names away from the calling thread and decides which addresses may be connected
 * to. The resolver runs getaddrinfo on a detached thread, whose answer returns through a posted
 * call that settles a promise, in a race with an optional timer. The policy then accepts a host
 * only if all its addresses are public, and picks the first. Both of its checks rest on
 * isPublicAddress, which refuses whatever is neither IPv4 nor IPv6.
 */
#include "platform/http/AddressPolicy.h"

#include "core/PostedCall.h"
#include "core/Promise.h"
#include "platform/http/HttpTypes.h"

#include <QTimer>

#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace http {

// Expects the bytes in network order, most significant first; the length alone tells the two
// families apart.
bool isPublicAddress(QByteArrayView bytes) {
    const auto b = [&](qsizetype i) { return quint8(bytes[i]); };
    if (bytes.size() == 4) {
        const quint8 a = b(0);
        const quint8 c = b(1);
        if (a == 0 || a == 10 || a == 127 || a >= 224) {
            return false;
        }
        // Ranges that need the second or third byte as well. After 100, for example, a second byte
        // of 64 to 127 is refused and 128 passes; after 172, 16 to 31 is refused and 32 passes.
        if ((a == 100 && c >= 64 && c <= 127) || (a == 169 && c == 254) ||
            (a == 172 && c >= 16 && c <= 31) || (a == 192 && c == 0) || (a == 192 && c == 168) ||
            (a == 198 && (c == 18 || c == 19)) || (a == 198 && c == 51 && b(2) == 100) ||
            (a == 203 && c == 0 && b(2) == 113)) {
            return false;
        }
        return true;
    }
    if (bytes.size() == 16) {
        // Global unicast is 2000::/3, so its first byte runs from 0x20 to 0x3F. This one test also
        // drops loopback, IPv4-mapped, unique local, link-local and multicast addresses.
        if (b(0) < 0x20 || b(0) > 0x3F) {
            return false;
        }
        // Such an address carries an IPv4 address in its next four bytes, which could be a private
        // one.
        if (b(0) == 0x20 && b(1) == 0x02) {
            return false; // 6to4
        }
        // A 23-bit prefix ends inside the third byte: its upper seven bits must be zero, which
        // leaves 0x00 and 0x01.
        if (b(0) == 0x20 && b(1) == 0x01 && (b(2) == 0x00 || b(2) == 0x01)) {
            return false; // 2001::/23: Teredo, benchmarking, ORCHID and other special purposes
        }
        if (b(0) == 0x20 && b(1) == 0x01 && b(2) == 0x0D && b(3) == 0xB8) {
            return false; // documentation
        }
        return true;
    }
    return false;
}

bool isPublicAddress(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        // The number is in host order, so shifting the high byte out first gives network order on
        // any machine: 0x0A000001 becomes 10, 0, 0, 1.
        const char bytes[4] = {char(v4 >> 24), char(v4 >> 16), char(v4 >> 8), char(v4)};
        return isPublicAddress(QByteArrayView(bytes, 4));
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        return isPublicAddress(QByteArrayView(reinterpret_cast<const char*>(v6.c), 16));
    }
    return false;
}

namespace {

// Shared by the posted call, the lookup thread and the timer, so it lasts until the last of them
// lets go. The lookup thread touches only the guarded fields and leaves the promise alone.
struct Lookup {
    Promise<QList<QHostAddress>> promise;
    // The lookup thread's answer, handed over under the mutex.
    std::mutex mutex;
    QList<QHostAddress> addresses;
    bool found = false;
};

QList<QHostAddress> lookUp(const QByteArray& host, bool& found) {
    QList<QHostAddress> addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing an address once per type; the contains
    // check below drops duplicates that remain.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    found = getaddrinfo(host.constData(), nullptr, &hints, &results) == 0;
    for (addrinfo* entry = results; entry; entry = entry->ai_next) {
        QHostAddress address(entry->ai_addr);
        if (!address.isNull() && !addresses.contains(address)) {
            addresses.append(address);
        }
    }
    if (results) {
        freeaddrinfo(results);
    }
    return addresses;
}

} // namespace

QCoro::Task<QList<QHostAddress>> SystemResolver::resolve(QString host, int timeoutMs) {
    auto lookup = std::make_shared<Lookup>();
    auto future = lookup->promise.future();
    const QByteArray name = host.toUtf8();
    // The answer's call and its request are made here and only posted by the lookup thread, so
    // the hand-over goes through std primitives the thread sanitizer sees. The call goes once.
    auto answer = std::make_shared<PostedCall*>(nullptr);
    *answer = new PostedCall([lookup, answer] {
        (*answer)->deleteLater();
        QList<QHostAddress> addresses;
        bool found = false;
        {
            std::lock_guard lock(lookup->mutex);
            addresses = std::move(lookup->addresses);
            found = lookup->found;
        }
        // Runs after the lock is gone, so code resumed by the promise does not hold the mutex.
        if (!found || addresses.isEmpty()) {
            lookup->promise.setException(std::make_exception_ptr(
                HttpException(HttpFailureKind::HostNotFound, QStringLiteral("Host not found"))));
        } else {
            lookup->promise.set(std::move(addresses));
        }
    });
    // A detached thread: getaddrinfo cannot be interrupted, and a stuck lookup must not hold a
    // pool thread that other work needs.
    std::thread([lookup, name, call = *answer, request = PostedCall::request()]() mutable {
        bool found = false;
        QList<QHostAddress> addresses = lookUp(name, found);
        {
            std::lock_guard lock(lookup->mutex);
            lookup->addresses = std::move(addresses);
            lookup->found = found;
        }
        call->post(std::move(request));
    }).detach();
    // Belongs to the coroutine, so it goes when the wait ends. It needs the calling thread's event
    // loop to fire, and a timeout of zero or less sets no limit. Running out fails the wait but
    // does not stop the lookup thread, which ends by itself.
    std::unique_ptr<QTimer> timer;
    if (timeoutMs > 0) {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, [lookup] {
            lookup->promise.setException(std::make_exception_ptr(
                HttpException(HttpFailureKind::Timeout, QStringLiteral("Timed out (resolve)"),
                              false, TimeoutPhase::Resolve)));
        });
        timer->start(timeoutMs);
    }
    co_return co_await future;
}

std::shared_ptr<HostResolver> systemResolver() {
    static const auto resolver = std::make_shared<SystemResolver>();
    return resolver;
}

AddressDecision PublicAddressPolicy::vet(const QString&, const QList<QHostAddress>& addresses) {
    // An empty list would pass the loop below untested and leave front() with no element to
    // return.
    if (addresses.isEmpty()) {
        return AddressDecision::refuse(QStringLiteral("Blocked address"));
    }
    for (const auto& address : addresses) {
        if (!isPublicAddress(address)) {
            return AddressDecision::refuse(QStringLiteral("Blocked address"));
        }
    }
    return AddressDecision::allow(addresses.front());
}

bool PublicAddressPolicy::allowConnect(const QHostAddress& address) {
    return isPublicAddress(address);
}

} // namespace http
