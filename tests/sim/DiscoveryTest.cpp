/*
 * Tests the discovery reply. BuildDiscoveryAnswer takes a received datagram, the port it arrived
 * on and CDiscoverySettings, and decides whether to answer and with which bytes.
 * EncodeDiscoveryReply builds the plain 40-byte reply that answer starts from. DescribeDatagram,
 * the probe's printer, is checked against replies made by the same encoder.
 */
#include "sim/DiscoveryRole.h"
#include "sim/Probe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>

namespace {

// The only request shape answered: exactly eight bytes, a first 32-bit integer of 1 and a second
// of 0, as the cases below vary.
const uint8_t kRequest[8] = {1, 0, 0, 0, 0, 0, 0, 0};

// Gives the address in network byte order, the form both the builder and the probe take.
uint32_t Addr(const char* dotted)
{
    return ::inet_addr(dotted);
}

TEST(DiscoveryReply, ImageMatchesTheWireLayout)
{
    CDiscoverySettings settings;
    settings.name = "Kitchen";
    settings.type = 7;
    settings.subtype = 3;
    const std::vector<uint8_t> reply =
        BuildDiscoveryAnswer(settings, kRequest, sizeof kRequest, 1444, Addr("10.77.1.11"), 0x1234);
    const std::vector<uint8_t> expected = {
        2, 0, 0, 0,              // kind
        10, 77, 1, 11,           // address, network order
        0x34, 0x12,              // gateway port, little-endian
        7, 3,                    // type, subtype
        'K', 'i', 't', 'c', 'h', 'e', 'n', 0, 0, 0, 0, 0, 0, 0,  // name field, 28 bytes
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(reply, expected);
}

TEST(DiscoveryReply, NameIsCutAt27AndStaysZeroEnded)
{
    const std::vector<uint8_t> reply = EncodeDiscoveryReply(std::string(40, 'N'), 0, 1, 6, 8);
    ASSERT_EQ(reply.size(), 40u);
    // Bytes 12 to 39 are the name field: 40 'N's are cut to 27 so that byte 39 stays zero.
    EXPECT_EQ(std::string(reply.begin() + 12, reply.begin() + 39), std::string(27, 'N'));
    EXPECT_EQ(reply[39], 0);
}

TEST(DiscoveryReply, AnswersFollowRequestAndFaultSwitches)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        uint16_t port;
        bool silent;
        uint32_t badLength;
        uint16_t onlyPort;
        size_t expectedSize;  // 0: no answer
    };
    const std::vector<uint8_t> request(kRequest, kRequest + 8);
    // With badLength set the reply has that length instead of 40, and a nonzero onlyPort limits
    // answers to requests arriving on that port.
    const Case cases[] = {
        {"request on 444", request, 444, false, 0, 0, 40},
        {"request on 1444", request, 1444, false, 0, 0, 40},
        {"too short", {1, 0, 0, 0, 0, 0, 0}, 1444, false, 0, 0, 0},
        {"too long", {1, 0, 0, 0, 0, 0, 0, 0, 0}, 1444, false, 0, 0, 0},
        {"a reply is not a request", {2, 0, 0, 0, 0, 0, 0, 0}, 1444, false, 0, 0, 0},
        {"second integer not 0", {1, 0, 0, 0, 1, 0, 0, 0}, 1444, false, 0, 0, 0},
        {"silent", request, 1444, true, 0, 0, 0},
        {"39 bytes", request, 1444, false, 39, 0, 39},
        {"41 bytes", request, 1444, false, 41, 0, 41},
        {"only 444, asked on 444", request, 444, false, 0, 444, 40},
        {"only 444, asked on 1444", request, 1444, false, 0, 444, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDiscoverySettings settings;
        settings.silent = c.silent;
        settings.badLength = c.badLength;
        settings.onlyPort = c.onlyPort;
        const std::vector<uint8_t> answer =
            BuildDiscoveryAnswer(settings, c.datagram.data(), c.datagram.size(), c.port, Addr("127.0.0.1"), 5000);
        EXPECT_EQ(answer.size(), c.expectedSize);
        if (c.expectedSize != 0) {
            // A wrong length keeps the good reply's bytes as far as they go.
            const std::vector<uint8_t> good = EncodeDiscoveryReply("NVSIM", Addr("127.0.0.1"), 5000, 6, 8);
            const size_t common = std::min(good.size(), answer.size());
            EXPECT_TRUE(std::equal(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(common), answer.begin()));
        }
    }
}

TEST(DiscoveryReply, ConfiguredAddressWinsOverTheArrivalAddress)
{
    CDiscoverySettings settings;
    settings.addressNetworkOrder = Addr("192.168.5.9");
    const std::vector<uint8_t> answer =
        BuildDiscoveryAnswer(settings, kRequest, sizeof kRequest, 444, Addr("127.0.0.1"), 1);
    ASSERT_EQ(answer.size(), 40u);
    EXPECT_EQ((std::vector<uint8_t>{192, 168, 5, 9}), std::vector<uint8_t>(answer.begin() + 4, answer.begin() + 8));
}

TEST(ProbeOutput, DescribesRepliesAndOtherDatagrams)
{
    const std::vector<uint8_t> reply = EncodeDiscoveryReply("Hall", Addr("10.77.3.11"), 4321, 6, 12);
    EXPECT_EQ(DescribeDatagram(reply.data(), reply.size(), Addr("10.77.3.11"), 1444),
              "REPLY from=10.77.3.11:1444 name=Hall address=10.77.3.11 port=4321 type=6 subtype=12");
    // Only a full 40-byte image is read as a reply; cut to 39 bytes it is reported as a plain
    // datagram with its length.
    EXPECT_EQ(DescribeDatagram(reply.data(), 39, Addr("10.77.3.11"), 444), "DATAGRAM from=10.77.3.11:444 length=39");
    // A name field without its zero ends with the field, never reads on.
    std::vector<uint8_t> unterminated = reply;
    std::fill(unterminated.begin() + 12, unterminated.end(), 'x');
    EXPECT_NE(DescribeDatagram(unterminated.data(), 40, 0, 1).find("name=" + std::string(28, 'x') + " address="),
              std::string::npos);
}

} // namespace
