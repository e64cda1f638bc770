/*
 * Table-driven checks of three text parsers, each row reported with its input on failure.
 * LeadingNumber reads an optional sign and decimal digits after leading whitespace, saturating at
 * the int32 bounds. ParseDottedAddress finds four dot-separated numbers, optionally after a key
 * and followed by a port, and on failure leaves both outputs untouched. LooksLikeAddressWithPort
 * judges only the shape of the text. VersionToNumber packs four components into one uint32, and
 * the range test relies on the order of those values.
 */
#include "common/DottedAddress.h"
#include "common/LeadingNumber.h"
#include "common/VersionNumber.h"

#include <gtest/gtest.h>

#include <array>

TEST(LeadingNumber, ReadsLikeTheCRuntimeButNeverOverflows)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    // One past INT32_MAX saturates instead of wrapping, and a long run of leading zeros still
    // reads as 12.
    const Case cases[] = {
        {"42", 42},          {"  -7x", -7},       {"+15.", 15},       {"", 0},
        {"abc", 0},          {"- 5", 0},          {"\t\r\n9", 9},     {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},                {"-2147483648", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},  {"000000000000000000000012", 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LeadingNumber(c.text), c.value) << c.text;
    }
}

TEST(DottedAddress, ParsesAddressesWithAndWithoutKeyAndPort)
{
    using Octets = std::array<uint8_t, 4>;
    struct Case {
        const char* text;
        const char* key;
        bool wantPort;
        bool ok;
        Octets octets;
        int port;
    };
    // Each field keeps the low eight bits of the number read, so 256, 257, -1 and 300 become 0, 1,
    // 255 and 44. 99999999999 first saturates to 0x7FFFFFFF, whose low byte is 255.
    const Case cases[] = {
        {"192.168.1.20", "", false, true, {192, 168, 1, 20}, 0},
        {"192.168.1.20\r\n", "", false, true, {192, 168, 1, 20}, 0},
        {"10.0.0.5:1234", "", true, true, {10, 0, 0, 5}, 1234},
        {"10.0.0.5:1234\r\nnext", "", true, true, {10, 0, 0, 5}, 1234},
        {"IP=10.1.2.3 ok", "IP=", false, true, {10, 1, 2, 3}, 0},
        {"x 1.1.1.1 ADDR: 172.16.0.9:4400", "ADDR:", true, true, {172, 16, 0, 9}, 4400},
        {" 1. 2. 3. 4", "", false, true, {1, 2, 3, 4}, 0},
        {"256.257.-1.300", "", false, true, {0, 1, 255, 44}, 0},
        {"a.b.c.d", "", false, true, {0, 0, 0, 0}, 0},
        // The last field ends at the line end, so what follows is not read.
        {"1.2.3.\n7", "", false, true, {1, 2, 3, 0}, 0},
        {"1.2.3.4:\r\n80", "", true, true, {1, 2, 3, 4}, 0},
        {"99999999999.2.3.4", "", false, true, {255, 2, 3, 4}, 0},
        {"1.2.3", "", false, false, {}, 0},
        {"1.2", "", false, false, {}, 0},
        {"10.0.0.5", "", true, false, {}, 0},
        {"10.0.0:5.6", "", true, false, {}, 0},
        {"10.0.0.5", "IP=", false, false, {}, 0},
    };
    for (const Case& c : cases) {
        // The outputs start as 0xEE and -1, so a failed parse can be shown to write nothing, and a
        // parse without a port pointer can be shown to leave port alone.
        uint8_t octets[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        int port = -1;
        EXPECT_EQ(ParseDottedAddress(c.text, c.key, octets, c.wantPort ? &port : nullptr), c.ok) << c.text;
        const Octets got = {octets[0], octets[1], octets[2], octets[3]};
        if (c.ok) {
            EXPECT_EQ(got, c.octets) << c.text;
            EXPECT_EQ(port, c.wantPort ? c.port : -1) << c.text;
        } else {
            EXPECT_EQ(got, (Octets{0xEE, 0xEE, 0xEE, 0xEE})) << "untouched: " << c.text;
            EXPECT_EQ(port, -1) << c.text;
        }
    }
}

TEST(DottedAddress, LooksLikeAddressWithPort)
{
    struct Case {
        const char* text;
        bool expected;
    };
    // Three dots followed by a colon decide the result, whatever the characters between them:
    // "...:" passes, but "1.2.3:4.5" does not.
    const Case cases[] = {
        {"10.0.0.5:1234", true}, {"10.0.0.5", false},  {"kitchen", false},
        {"a.b.c.d:x", true},     {"1.2:3.4", false},   {"host:80", false},
        {"1.2.3:4.5", false},    {"", false},          {"...:", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LooksLikeAddressWithPort(c.text), c.expected) << c.text;
    }
}

TEST(VersionNumber, PacksFourComponents)
{
    struct Case {
        const char* text;
        uint32_t value;
    };
    const Case cases[] = {
        {"4.0.222.0", 0x10000DE0u},
        {"5_2_737_0", 0x14202E10u},
        {"5.2.737.1", 0x14202E11u},
        {"4.0.221.9", 0x10000DD9u},
        {"5.2 Build 737.0 Rel", 0x14000000u | (2u << 20) | 0u},
        {"5.2_737.0", 0x14200000u},  // "." wins over "_": "2_737" reads as 2
        {"7", (7u << 26) | (7u << 20) | (7u << 4) | 7u},  // no separator: read again
        {"1.2.3.31", (1u << 26) | (2u << 20) | (3u << 4) | 15u},
        {"", 0u},
        {"-1.0.0.0", 0xFC000000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VersionToNumber(c.text), c.value) << c.text;
    }
}

TEST(VersionNumber, BoundsOfTheUpgradableRange)
{
    const uint32_t low = VersionToNumber("4.0.222.0");
    const uint32_t high = VersionToNumber("5_2_737_0");
    EXPECT_LT(VersionToNumber("4.0.221.9"), low);
    EXPECT_GT(VersionToNumber("5.2.737.1"), high);
    EXPECT_EQ(VersionToNumber("4.0.222.0"), low);
    EXPECT_EQ(VersionToNumber("5.2.737.0"), high);
}
