// The web page reader's connection guard, asked by the transport for every connection: the
// target URL passes the URL guard once more, a cancelled reader connects nowhere, every resolved
// address must pass the address check, and the socket opens only to the pinned address.
#pragma once

#include "platform/http/AddressPolicy.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace agentWeb {

class AgentAddressPolicy final : public http::AddressPolicy {
public:
    // addresses decides on the resolved addresses once the reader's own checks passed.
    explicit AgentAddressPolicy(std::shared_ptr<http::AddressPolicy> addresses);

    // The URL of the request about to start; forgets the last pin and refusal.
    void setTarget(QString url);
    // Refuses every later address and connection.
    void cancel();
    // The URL guard's message when it refused the target at the connection.
    const std::optional<QString>& urlRefusal() const { return urlRefusal_; }

    http::AddressDecision vet(const QString& host, const QList<QHostAddress>& addresses) override;
    bool allowConnect(const QHostAddress& address) override;

private:
    std::shared_ptr<http::AddressPolicy> addresses_;
    QString target_;
    std::optional<QHostAddress> pinned_;
    std::optional<QString> urlRefusal_;
    bool cancelled_ = false;
};

} // namespace agentWeb
