#include "core/ServicePolicy.h"

namespace {

class OpenPolicy final : public ServicePolicy {
public:
    bool blocks(const QString&, const QString&, const QString&) const override { return false; }
    QCoro::Task<> requireAllowed(const QString&, const QString&, const QString&) override {
        co_return;
    }
};

OpenPolicy openPolicy;
ServicePolicy* installed = nullptr;

} // namespace

namespace servicePolicy {

ServicePolicy& current() {
    return installed != nullptr ? *installed : openPolicy;
}

void install(ServicePolicy* policy) {
    installed = policy;
}

} // namespace servicePolicy
