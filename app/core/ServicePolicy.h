// The regional rule as the service records and stores need it: whether a service may be
// offered, and the check a store awaits before it writes one. The regional policy installs
// itself here; until then (and on desktop platforms) nothing is blocked.
#pragma once

#include <QString>

#include <QCoroTask>

class ServicePolicy {
public:
    virtual ~ServicePolicy() = default;
    virtual bool blocks(const QString& baseUrl, const QString& model,
                        const QString& presetId) const = 0;
    // Completes, or fails with the policy's refusal.
    virtual QCoro::Task<> requireAllowed(const QString& baseUrl, const QString& model,
                                         const QString& presetId) = 0;
};

namespace servicePolicy {

ServicePolicy& current();
// nullptr restores the default that never blocks. The policy must outlive its installation.
void install(ServicePolicy* policy);

} // namespace servicePolicy
