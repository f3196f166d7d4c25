/*
 * Keeps one program-wide policy pointer, which it does not own, and falls back to a built-in
 * policy that allows everything while none is installed.
 */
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
ServicePolicy* installedPolicy = nullptr;

} // namespace

namespace servicePolicy {

// A reference obtained earlier does not follow a later install.
ServicePolicy& current() {
    return installedPolicy != nullptr ? *installedPolicy : openPolicy;
}

void install(ServicePolicy* policy) {
    installedPolicy = policy;
}

} // namespace servicePolicy
