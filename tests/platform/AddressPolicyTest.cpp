/*
 * Checks which addresses count as public, how PublicAddressPolicy turns a resolved list into one
 * pinned address, and how SystemResolver reports names it finds or does not find. The policy has
 * two steps: vet() judges the whole list for a host, and allowConnect() judges a single address.
 */
#include "platform/http/AddressPolicy.h"
#include "platform/http/HttpTypes.h"
#include "support/Async.h"

#include <gtest/gtest.h>

using namespace http;

TEST(AddressPolicy, IsPublicAddressFollowsTheRangeTable) {
    struct Case {
        const char* address;
        bool isPublic;
    };
    const Case cases[] = {
        {"0.0.0.0", false},
        {"0.255.1.1", false},
        {"10.1.2.3", false},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"255.255.255.255", false},
        {"240.0.0.1", false},
        {"100.63.255.255", true},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"100.128.0.0", true},
        {"169.254.169.254", false},
        {"169.253.1.1", true},
        {"172.15.255.255", true},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.0", true},
        {"192.0.0.1", false},
        {"192.0.2.1", false},
        {"192.0.255.255", false},
        {"192.1.0.1", true},
        {"192.168.1.1", false},
        {"192.169.0.1", true},
        {"198.17.255.255", true},
        {"198.18.0.1", false},
        {"198.19.255.255", false},
        {"198.20.0.0", true},
        {"198.51.100.7", false},
        {"198.51.101.7", true},
        {"203.0.113.9", false},
        {"203.0.114.9", true},
        {"8.8.8.8", true},
        {"1.1.1.1", true},
        {"93.184.216.34", true},
        {"223.255.255.255", true},
        // IPv6
        {"::", false},
        {"::1", false},
        {"::ffff:8.8.8.8", false},
        {"::ffff:127.0.0.1", false},
        {"64:ff9b::808:808", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"fe80::1", false},
        {"ff02::1", false},
        {"2002:c000:0204::1", false},
        {"2001::1", false},
        {"2001:1ff::1", false},
        {"2001:200::1", true},
        {"2001:db8::1", false},
        {"2001:db9::1", true},
        {"2606:4700::1111", true},
        {"2a00:1450:4001::200e", true},
        {"3fff:ffff::1", true},
        {"4000::1", false},
        {"1fff::1", false},
    };
    for (const auto& c : cases) {
        const QHostAddress address(QString::fromLatin1(c.address));
        // A mistyped row would parse to a null address, which counts as non-public and could pass
        // unnoticed.
        ASSERT_FALSE(address.isNull()) << c.address;
        EXPECT_EQ(isPublicAddress(address), c.isPublic) << c.address;
    }
    EXPECT_FALSE(isPublicAddress(QHostAddress()));
    // The raw form goes by length: three bytes are no address, four are an IPv4 address.
    EXPECT_FALSE(isPublicAddress(QByteArrayView("\x08\x08\x08", 3)));
    EXPECT_TRUE(isPublicAddress(QByteArrayView("\x08\x08\x08\x08", 4)));
}

TEST(AddressPolicy, PublicPolicyRefusesAnyNonPublicAddressAndPinsTheFirst) {
    PublicAddressPolicy policy;
    // An empty list pins nothing, and below one private address spoils the list although a public
    // one comes first.
    EXPECT_FALSE(policy.vet("a.test", {}).pinned);
    EXPECT_FALSE(
        policy.vet("a.test", {QHostAddress("8.8.8.8"), QHostAddress("192.168.0.1")}).pinned);
    const auto decision = policy.vet("a.test", {QHostAddress("8.8.4.4"), QHostAddress("8.8.8.8")});
    ASSERT_TRUE(decision.pinned);
    EXPECT_EQ(*decision.pinned, QHostAddress("8.8.4.4"));
    EXPECT_TRUE(policy.allowConnect(QHostAddress("8.8.4.4")));
    EXPECT_FALSE(policy.allowConnect(QHostAddress("127.0.0.1")));
}

TEST(AddressPolicy, SystemResolverFindsLocalhostAndReportsUnknownNames) {
    SystemResolver resolver;
    const auto addresses = await(resolver.resolve("localhost", 5000));
    ASSERT_FALSE(addresses.isEmpty());
    EXPECT_TRUE(addresses.front().isLoopback());
    try {
        // The .invalid domain is reserved, so the name cannot exist in public DNS.
        await(resolver.resolve("no-such-host.invalid", 5000));
        ADD_FAILURE() << "resolved";
    } catch (const HttpException& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::HostNotFound);
    }
}
