// A regional rule with a fixed answer: it either blocks a service at sight, or lets it through
// at sight and refuses it at the check a store or client awaits before it writes or sends.
#pragma once

#include "core/ServicePolicy.h"
#include "core/StorefrontPolicy.h"

class FakeServicePolicy final : public ServicePolicy {
public:
    enum class Rule { blocksAtSight, refusesTheCheck };

    explicit FakeServicePolicy(Rule rule)
        : rule_(rule) {}

    bool blocks(const QString&, const QString&, const QString&) const override {
        return rule_ == Rule::blocksAtSight;
    }
    QCoro::Task<> requireAllowed(const QString&, const QString&, const QString&) override {
        ++checks_;
        if (rule_ == Rule::refusesTheCheck) {
            throw StorefrontRestrictedException();
        }
        co_return;
    }
    int checks() const { return checks_; }

private:
    Rule rule_;
    int checks_ = 0;
};
