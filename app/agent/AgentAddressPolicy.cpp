/*
 * Narrows an inner address policy to one resolved address per target. setTarget clears the state,
 * vet records the address the inner policy chose, and allowConnect compares the socket's address
 * with that record before it asks the inner policy as well. A successful vet must therefore come
 * before a connection, and a later setTarget does not undo cancel.
 */
#include "agent/AgentAddressPolicy.h"

#include "agent/AgentWebReader.h"
#include "core/Errors.h"

namespace agentWeb {

AgentAddressPolicy::AgentAddressPolicy(std::shared_ptr<http::AddressPolicy> addresses)
    : addresses_(std::move(addresses)) {}

void AgentAddressPolicy::setTarget(QString url) {
    target_ = std::move(url);
    pinned_.reset();
    urlRefusal_.reset();
}

void AgentAddressPolicy::cancel() {
    cancelled_ = true;
    pinned_.reset();
}

http::AddressDecision AgentAddressPolicy::vet(const QString& host,
                                              const QList<QHostAddress>& addresses) {
    const QString blocked = QStringLiteral("Blocked address");
    if (cancelled_) {
        return http::AddressDecision::refuse(blocked);
    }
    try {
        publicAgentUri(target_);
    } catch (const FormatException& refusal) {
        urlRefusal_ = refusal.message();
        return http::AddressDecision::refuse(refusal.message());
    }
    if (addresses.isEmpty()) {
        return http::AddressDecision::refuse(blocked);
    }
    http::AddressDecision decision = addresses_->vet(host, addresses);
    // An inner refusal loses its own reason here, and pinned_ is set only from a decision that
    // carries a pin.
    if (!decision.pinned) {
        return http::AddressDecision::refuse(blocked);
    }
    pinned_ = decision.pinned;
    return decision;
}

bool AgentAddressPolicy::allowConnect(const QHostAddress& address) {
    return !cancelled_ && pinned_ && address.isEqual(*pinned_) && addresses_->allowConnect(address);
}

} // namespace agentWeb
