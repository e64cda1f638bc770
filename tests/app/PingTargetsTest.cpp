/*
 * Checks how PingTargetsFromTable turns interface rows into ping targets. Each small subnet yields
 * every address from its network address to its broadcast address, in host order and one apart. A
 * /22 of 1024 addresses, a /16 and the loopback network yield none. Rows are expanded one after
 * another in table order.
 */
#include "app/PingTargets.h"

#include "platform/Inet.h"
#include "platform/Interfaces.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Builds a table row from dotted text; both fields stay in network byte order, as inet_addr
// returns them.
NvIpAddrRow Row(const char* address, const char* mask)
{
    NvIpAddrRow row{};
    row.addressNet = inet_addr(address);
    row.maskNet = inet_addr(mask);
    return row;
}

// Targets come back in host order, so expected addresses go through ntohl before comparing.
uint32_t Host(const char* dotted)
{
    return ntohl(inet_addr(dotted));
}

TEST(PingTargetsTest, OneAddressPerHostOfEachSmallSubnet)
{
    struct Case {
        const char* address;
        const char* mask;
        size_t count;
        const char* first;   // network address, pinged too
        const char* last;    // broadcast address, pinged too
    };
    const std::array<Case, 7> cases{{
        {"192.168.7.23", "255.255.255.0", 256, "192.168.7.0", "192.168.7.255"},
        {"10.1.3.9", "255.255.254.0", 512, "10.1.2.0", "10.1.3.255"},
        {"10.1.3.9", "255.255.252.0", 0, nullptr, nullptr},    // 1024 addresses: too many
        {"127.0.0.1", "255.0.0.0", 0, nullptr, nullptr},       // loopback network
        {"172.16.5.5", "255.255.0.0", 0, nullptr, nullptr},
        {"10.9.9.9", "255.255.255.255", 1, "10.9.9.9", "10.9.9.9"},
        {"255.255.255.3", "255.255.255.252", 4, "255.255.255.0", "255.255.255.3"},  // top of the space
    }};
    for (const Case& c : cases) {
        const std::vector<uint32_t> targets = PingTargetsFromTable({Row(c.address, c.mask)});
        ASSERT_EQ(targets.size(), c.count) << c.address << "/" << c.mask;
        if (c.count == 0)
            continue;
        EXPECT_EQ(targets.front(), Host(c.first)) << c.address << "/" << c.mask;
        EXPECT_EQ(targets.back(), Host(c.last)) << c.address << "/" << c.mask;
        // Each target is one more than the one before, so no host is skipped or repeated.
        for (size_t i = 1; i < targets.size(); ++i)
            ASSERT_EQ(targets[i], targets[i - 1] + 1) << c.address << "/" << c.mask;
    }
}

TEST(PingTargetsTest, RowsAreTakenInTableOrder)
{
    const std::vector<uint32_t> targets = PingTargetsFromTable({
        Row("192.168.7.23", "255.255.255.0"),
        Row("127.0.0.1", "255.0.0.0"),
        Row("10.0.0.1", "255.255.255.252"),
    });
    // 256 from the /24, none from the loopback /8 and 4 from the /30 make 260, so the /30 starts
    // at index 256.
    ASSERT_EQ(targets.size(), 260u);
    EXPECT_EQ(targets[0], Host("192.168.7.0"));
    EXPECT_EQ(targets[256], Host("10.0.0.0"));
    EXPECT_EQ(targets[259], Host("10.0.0.3"));
}

}  // namespace
