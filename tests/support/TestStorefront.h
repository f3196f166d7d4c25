// A regional policy over a scripted native side: it allows everything until restrictVendor()
// makes it act as a phone in the storefront that restricts the vendor.
#pragma once

#include "core/StorefrontPolicy.h"

#include "support/CodecBytes.h"
#include "support/FakeMessenger.h"
#include "support/FakeSystemAppearance.h"
#include "support/ManualClock.h"
#include "support/PlatformGuard.h"

#include <optional>

struct TestStorefront {
    FakeMessenger messenger;
    ManualClock clock;
    FakeSystemAppearance system;
    StorefrontPolicy policy{messenger, clock, system};
    // Last, so the platform is put back before the policy goes.
    std::optional<PlatformGuard> platform;

    void restrictVendor() {
        platform.emplace(PlatformKind::iOS);
        Json report = Json::object();
        report["countryCode"] = "CHN";
        report["environment"] = "production";
        messenger.hostHandlers[StorefrontPolicy::channelName] =
            [report](const QByteArray&, BinaryMessenger::Reply reply) {
                reply(testsupport::asMessage(embed::codec::encodeSuccess(report)));
            };
        policy.applyReport(report);
    }
};
