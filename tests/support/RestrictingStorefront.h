// The regional rule as a phone in a restricting storefront has it: the real policy with the
// platform set to a phone and a production report from a restricted country, installed as the
// rule that records and look-ups consult. Everything is put back when it goes.
#pragma once

#include "core/ServicePolicy.h"
#include "core/StorefrontPolicy.h"

#include "support/FakeMessenger.h"
#include "support/FakeSystemAppearance.h"
#include "support/ManualClock.h"
#include "support/PlatformGuard.h"

class RestrictingStorefront final : public ServicePolicy {
public:
    RestrictingStorefront() {
        Json report = Json::object();
        report["revision"] = 1;
        report["countryCode"] = "CHN";
        report["environment"] = "production";
        policy_.applyReport(report);
        servicePolicy::install(this);
    }
    ~RestrictingStorefront() override { servicePolicy::install(nullptr); }
    RestrictingStorefront(const RestrictingStorefront&) = delete;
    RestrictingStorefront& operator=(const RestrictingStorefront&) = delete;

    bool blocks(const QString& baseUrl, const QString& model,
                const QString& presetId) const override {
        return policy_.blocks(baseUrl, orNone(model), orNone(presetId));
    }
    QCoro::Task<> requireAllowed(const QString& baseUrl, const QString& model,
                                 const QString& presetId) override {
        if (blocks(baseUrl, model, presetId)) {
            throw StorefrontRestrictedException();
        }
        co_return;
    }

private:
    static std::optional<QString> orNone(const QString& text) {
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }

    PlatformGuard phone_{PlatformKind::iOS};
    FakeMessenger messenger_;
    ManualClock clock_;
    FakeSystemAppearance system_;
    StorefrontPolicy policy_{messenger_, clock_, system_};
};
