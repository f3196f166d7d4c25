// Name resolution and address vetting for requests whose target must not reach the local machine
// or a private or reserved network. The transport resolves the name itself, shows every address
// to the policy, connects only to the address the policy pinned and asks the policy again when
// the socket is about to open.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace http {

// False for loopback, private, link-local, shared (CGNAT), multicast, documentation, benchmark
// and other reserved IPv4 ranges; for IPv6 true only inside 2000::/3 outside 6to4 (2002::/16),
// 2001::/23 and documentation (2001:db8::/32), so mapped, unique-local, link-local, multicast,
// loopback and unspecified addresses are refused.
bool isPublicAddress(const QHostAddress& address);
// The same for raw address bytes: 4 bytes IPv4, 16 bytes IPv6; any other length is not public.
bool isPublicAddress(QByteArrayView bytes);

class HostResolver {
public:
    virtual ~HostResolver() = default;
    // The addresses of host in the resolver's order; an empty list or a failure means not found.
    // Throws HttpException (Timeout with phase Resolve, HostNotFound).
    virtual QCoro::Task<QList<QHostAddress>> resolve(QString host, int timeoutMs) = 0;
};

// getaddrinfo on a thread of its own; a lookup that outlives its time-out is left to finish
// and its answer is dropped.
class SystemResolver final : public HostResolver {
public:
    QCoro::Task<QList<QHostAddress>> resolve(QString host, int timeoutMs) override;
};

std::shared_ptr<HostResolver> systemResolver();

struct AddressDecision {
    std::optional<QHostAddress> pinned; // the address to connect to; none: refused
    QString refusal;                    // why, when refused
    // Connect to the pinned address at this port instead of the URL's, while the URL, the Host
    // header and the TLS name stay as they are. Only test policies set it, to reach a loopback
    // server on a port the system picked; the public policies never do.
    std::optional<quint16> port;

    static AddressDecision allow(QHostAddress address) { return {std::move(address), {}, {}}; }
    static AddressDecision refuse(QString why) { return {std::nullopt, std::move(why), {}}; }
};

class AddressPolicy {
public:
    virtual ~AddressPolicy() = default;
    // Sees every address the host resolved to (a literal host: that one address).
    virtual AddressDecision vet(const QString& host, const QList<QHostAddress>& addresses) = 0;
    // Asked again right before the socket to the pinned address opens. Runs inside the transport:
    // it must not start or close requests.
    virtual bool allowConnect(const QHostAddress& address) = 0;
};

// Refuses when the name resolved to nothing or when any address is not public; else pins the
// first address.
class PublicAddressPolicy : public AddressPolicy {
public:
    AddressDecision vet(const QString& host, const QList<QHostAddress>& addresses) override;
    bool allowConnect(const QHostAddress& address) override;
};

} // namespace http
