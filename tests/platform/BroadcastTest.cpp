// Which directed broadcasts a broadcast adds, from the address table.
#include "platform/Inet.h"
#include "platform/Interfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a table row from dotted text; inet_addr gives network byte order, so both fields are in
// the order the address table holds them.
NvIpAddrRow Row(const char* address, const char* mask)
{
    return {::inet_addr(address), ::inet_addr(mask)};
}

// Turns the addresses back into dotted text in the same order, so a failed comparison prints
// readable addresses instead of raw integers.
std::vector<std::string> Dotted(const std::vector<uint32_t>& addresses)
{
    std::vector<std::string> texts;
    for (uint32_t address : addresses) {
        in_addr in{};
        in.s_addr = address;
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &in, text, sizeof text);
        texts.push_back(text);
    }
    return texts;
}

TEST(Broadcast, EveryNetworkOnceAndNothingForLoopbackOrPointToPoint)
{
    const struct {
        const char* name;
        std::vector<NvIpAddrRow> rows;
        std::vector<std::string> expected;
    } cases[] = {
        {"cable and Wi-Fi", {Row("127.0.0.1", "255.0.0.0"), Row("10.77.3.2", "255.255.255.0"),
                             Row("192.168.178.20", "255.255.255.0")},
         {"10.77.3.255", "192.168.178.255"}},
        {"networks of other sizes", {Row("172.16.5.9", "255.255.240.0"), Row("10.1.2.3", "255.0.0.0"),
                                     Row("192.168.7.130", "255.255.255.192")},
         {"172.16.15.255", "10.255.255.255", "192.168.7.191"}},
        {"two addresses on one network", {Row("10.77.3.2", "255.255.255.0"), Row("10.77.3.9", "255.255.255.0")},
         {"10.77.3.255"}},
        {"a /30 still has one", {Row("10.9.9.1", "255.255.255.252")}, {"10.9.9.3"}},
        {"VPN point-to-point and /31 links have none",
         {Row("10.8.0.6", "255.255.255.255"), Row("10.8.1.0", "255.255.255.254")}, {}},
        {"loopback of any mask, an unset address, no mask",
         {Row("127.0.1.1", "255.255.255.0"), Row("0.0.0.0", "255.255.255.0"), Row("10.0.0.1", "0.0.0.0")}, {}},
        {"no rows", {}, {}},
    };
    // SCOPED_TRACE names the case, so a mismatch shows which table it came from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Dotted(NvDirectedBroadcastsOf(c.rows)), c.expected);
    }
}

}  // namespace
