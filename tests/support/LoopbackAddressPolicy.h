// An address policy for clients under test that must reach the loopback server by a name on the
// default HTTPS port: it allows whatever the name resolved to, pins the first address and makes
// the transport connect to it at the server's port. It records what it was shown.
#pragma once

#include "platform/http/AddressPolicy.h"

#include <QHostAddress>
#include <QList>

namespace testsupport {

class LoopbackAddressPolicy final : public http::AddressPolicy {
public:
    explicit LoopbackAddressPolicy(quint16 port)
        : port_(port) {}

    http::AddressDecision vet(const QString&, const QList<QHostAddress>& addresses) override {
        vetted.append(addresses);
        if (addresses.isEmpty()) {
            return http::AddressDecision::refuse(QStringLiteral("No address"));
        }
        http::AddressDecision decision = http::AddressDecision::allow(addresses.front());
        decision.port = port_;
        return decision;
    }
    bool allowConnect(const QHostAddress& address) override {
        connected.append(address);
        return true;
    }

    QList<QList<QHostAddress>> vetted;
    QList<QHostAddress> connected;

private:
    quint16 port_;
};

} // namespace testsupport
