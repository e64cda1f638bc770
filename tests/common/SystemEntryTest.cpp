/*
 * Checks the system type table, discovery entries and wire replies, and elapsed time. A CFakeClock
 * installed through CScopedClock makes GetTickCountMs return a set value, so an entry's timeFound
 * and ElapsedMs can be checked exactly. Replies are parsed from and built into fixed-size byte
 * buffers, and a parse followed by a build gives back the same bytes.
 */
#include "common/DiscoveryWire.h"
#include "common/Elapsed.h"
#include "common/SystemEntry.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SystemType, NamesEveryTypeOfTheTable)
{
    struct Case {
        int type;
        int subtype;
        const char* name;
        bool gatewayPc;
    };
    // Sidecar names depend on the subtype for types 2 and 3 alike. Any subtype of type 1 names the
    // full gateway, and 6/5 is named Unknown yet still counts as a gateway PC.
    const Case cases[] = {
        {1, 0, "Full Gateway (Keystone)", true},
        {1, 99, "Full Gateway (Keystone)", true},
        {2, 1, "Sidecar - LIGHTING", false},
        {3, 1, "Sidecar - LIGHTING", false},
        {2, 4, "Sidecar - HVAC", false},
        {3, 7, "Sidecar - IRRIGATION", false},
        {2, 12, "Sidecar - POOL", false},
        {3, 12, "Sidecar - POOL", false},
        {2, 2, "Unknown", false},
        {4, 3, "Thermira System Controller", false},
        {5, 0, "Sidecar - PASSTHROUGH", false},
        {6, 4, "NC4 (WinCE X86C)", true},
        {6, 6, "NC6 (WinCE X86C)", true},
        {6, 8, "NC8 (WinCE X86C)", true},
        {6, 12, "NC12 (WinCE X86C)", true},
        {6, 5, "Unknown", true},
        {7, 1, "Quadrel (WinCE ARMV4IA)", true},
        {100, 0, "LOCALMACHINE", true},
        {255, 255, "Unknown", false},
        {0, 0, "Unknown", false},
        {8, 4, "Unknown", false},
    };
    for (const Case& c : cases) {
        const auto type = static_cast<uint8_t>(c.type);
        const auto subtype = static_cast<uint8_t>(c.subtype);
        EXPECT_STREQ(SystemTypeName(type, subtype), c.name) << c.type << "/" << c.subtype;
        EXPECT_EQ(IsGatewayPc(CSystemEntry("x", 0, 0, type, subtype)), c.gatewayPc) << c.type;
    }
}

TEST(SystemEntry, TakesTheReplyButTheSendersAddress)
{
    CFakeClock clock(123456);
    CScopedClock scope(&clock);

    DiscoveryReply sent;
    sent.address = 0x01010101;  // what the reply claims; never used for the entry
    sent.port = 4444;
    sent.type = 6;
    sent.subtype = 8;
    sent.name = "Main house";
    uint8_t wire[kDiscoveryReplySize];
    BuildDiscoveryReply(sent, wire);

    const uint32_t sender = 0x1401A8C0;  // 192.168.1.20 in network order
    CSystemEntry entry(wire, kDiscoveryReplySize, sender);
    EXPECT_EQ(entry.name, "Main house");
    EXPECT_EQ(entry.address, sender);
    EXPECT_EQ(entry.port, 4444);
    EXPECT_EQ(entry.type, 6);
    EXPECT_EQ(entry.subtype, 8);
    EXPECT_EQ(entry.brickKind, 0);
    EXPECT_EQ(entry.timeFound, 123456u);

    // Advancing the fake clock by 10 shows that the typed constructor also stamps the current
    // time: 123456 + 10 = 123466.
    clock.Advance(10);
    CSystemEntry typed("Office", 0, 0, 100, 0);
    EXPECT_EQ(typed.timeFound, 123466u);
    EXPECT_EQ(typed.brickKind, 0);
}

TEST(DiscoveryWire, RequestAndReplyLayout)
{
    uint8_t request[kDiscoveryRequestSize];
    MakeDiscoveryRequest(request);
    // The request is kind 1 followed by seven zeros, and a length of 9 is refused, so only the
    // exact size counts.
    EXPECT_EQ(std::vector<uint8_t>(request, request + 8), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(IsDiscoveryRequest(request, 8));
    EXPECT_FALSE(IsDiscoveryRequest(request, 9));

    std::vector<uint8_t> reply = {2, 0, 0, 0, 192, 168, 1, 20, 0xBC, 0x01, 7, 3};
    const std::string name = "Garage\xE9";  // 8-bit text on the wire
    reply.insert(reply.end(), name.begin(), name.end());
    reply.resize(kDiscoveryReplySize, 0);

    DiscoveryReply parsed;
    ASSERT_TRUE(ParseDiscoveryReply(reply.data(), kDiscoveryReplySize, &parsed));
    EXPECT_EQ(parsed.kind, 2);
    EXPECT_EQ(parsed.address, 0x1401A8C0u);
    EXPECT_EQ(parsed.port, 444);
    EXPECT_EQ(parsed.type, 7);
    EXPECT_EQ(parsed.subtype, 3);
    // The 8-bit name byte 0xE9 is read as UTF-8 C3 A9, and the rebuild turns it back, since the
    // rebuilt bytes equal the original.
    EXPECT_EQ(parsed.name, "Garage\xC3\xA9");

    uint8_t rebuilt[kDiscoveryReplySize];
    BuildDiscoveryReply(parsed, rebuilt);
    EXPECT_EQ(std::vector<uint8_t>(rebuilt, rebuilt + kDiscoveryReplySize), reply);

    for (int size : {39, 41, 0}) {
        EXPECT_FALSE(ParseDiscoveryReply(reply.data(), size, &parsed)) << size;
    }
}

TEST(DiscoveryWire, NamesAreCutToTheirField)
{
    // With no zero byte, the name stops at the end of its 28-byte field. Building keeps 27
    // characters, so a zero ends the name inside its field.
    std::vector<uint8_t> reply(kDiscoveryReplySize, 'A');  // no zero byte at all
    DiscoveryReply parsed;
    ASSERT_TRUE(ParseDiscoveryReply(reply.data(), kDiscoveryReplySize, &parsed));
    EXPECT_EQ(parsed.name, std::string(28, 'A'));

    parsed.name = std::string(40, 'B');
    uint8_t out[kDiscoveryReplySize];
    BuildDiscoveryReply(parsed, out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out + 12)), std::string(27, 'B'));
}

TEST(Elapsed, CountsAcrossTheWrapOfTheTickCounter)
{
    struct Case {
        uint32_t start;
        uint32_t now;
        uint32_t elapsed;
    };
    // When now is below start, the result is one under the modular distance: 0x10 - 0xFFFFFF00 is
    // 0x110, reported as 0x10F, and 1 to 0 gives 0xFFFFFFFE.
    const Case cases[] = {
        {1000, 1000, 0},
        {1000, 31000, 30000},
        {0xFFFFFF00u, 0xFFFFFFFFu, 0xFF},
        {0xFFFFFF00u, 0x10u, 0xFF + 0x10},  // wrapped: one short of the distance
        {0xFFFFFFFFu, 0u, 0},
        {1, 0, 0xFFFFFFFEu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ElapsedMsBetween(c.start, c.now), c.elapsed) << c.start << " -> " << c.now;
    }

    // The clock starts 0x1000 ticks before the wrap, and 30001 ms cross it, so the one-short rule
    // reports 30000 rather than a huge age.
    CFakeClock clock(0xFFFFF000u);
    CScopedClock scope(&clock);
    const uint32_t start = GetTickCountMs();
    clock.Advance(30001);
    EXPECT_EQ(ElapsedMs(start), 30000u) << "after the wrap an entry is not aged by 49 days";
}
