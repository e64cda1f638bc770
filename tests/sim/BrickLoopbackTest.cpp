// nvsim --brick as a child process on 127.0.0.1, driven through a raw UDP
// socket: the downloader reaches a board by its address and port, so no
// broadcast is needed here (broadcasts belong in the lab).
#include "sim/ControlChannel.h"
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Byte 0 is the code, byte 1 zero, bytes 2 and 3 the data length and bytes 4 to 7 the value, both
// little-endian, then the data; lengths above 65535 would be cut to 16 bits.
Bytes LoaderCommand(uint8_t code, uint32_t value = 0, const Bytes& data = {})
{
    Bytes out = {code, 0, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8),
                 static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                 static_cast<uint8_t>(value >> 24)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The socket is never bound, so the system picks its port on the first send and answers come back
// to that port.
class UdpClient {
public:
    UdpClient() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~UdpClient() { ::close(m_fd); }
    bool Send(const Bytes& bytes, uint16_t port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(bytes.size());
    }
    // One datagram within timeoutMs, with the port it came from; empty on time-out.
    Bytes Receive(int timeoutMs, uint16_t* fromPort = nullptr)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return {};
        Bytes buffer(2048);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        // Datagrams longer than the 2048-byte buffer come back cut off; a failed recvfrom gives an
        // empty vector.
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (fromPort != nullptr)
            *fromPort = ntohs(from.sin_port);
        return buffer;
    }
    Bytes Ask(const Bytes& bytes, uint16_t port, uint16_t* fromPort = nullptr, int timeoutMs = 2000)
    {
        // Empty when the send fails or nothing arrives in time, the same result the tests take as
        // silence.
        return Send(bytes, port) ? Receive(timeoutMs, fromPort) : Bytes{};
    }

private:
    int m_fd;
};

class BrickLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/nvbricktest.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        m_processes.SetWorkDir(m_dir);
        m_control = m_dir + "/control";
        m_flash = m_dir + "/flash.bin";
        // Initial flash: a pattern that no block below writes over.
        std::ofstream(m_dir + "/initial.bin", std::ios::binary) << std::string(0x100, '\x5A');
        // Every port is 0, so the simulator picks free ones and reports them; the reboot lasts 300
        // ms, so the test does not wait long.
        m_sim = m_processes.Start("", {CLab::SimPath(), "serve", "--brick", "--bind", "127.0.0.1", "--gateway-port",
                                       "0", "--discovery-ports", "0,0", "--brick-port", "0", "--brick-reboot-ms",
                                       "300", "--flash-file", m_flash, "--flash-initial", m_dir + "/initial.bin",
                                       "--control", m_control},
                                  {}, 30000);
        ASSERT_GT(m_sim, 0);
        ASSERT_TRUE(m_processes.WaitForOutput(m_sim, "READY", 10000)) << m_processes.Output(m_sim);
        m_gatewayPort = Port("GATEWAY_PORT");
        m_configPort = Port("DISCOVERY_PORT");
        m_loaderPort = Port("BRICK_PORT");
        m_replyPort = Port("BRICK_REPLY_PORT");
    }
    void TearDown() override
    {
        m_processes.StopAll();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    uint16_t Port(const std::string& key)
    {
        // The "0" prefix makes an empty value parse as port 0 instead of making std::stoi throw.
        return static_cast<uint16_t>(std::stoi("0" + m_processes.WaitForValue(m_sim, key, 1000)));
    }
    void Control(const std::string& line)
    {
        std::string reply;
        ASSERT_TRUE(SendControlLine(m_control, line, kControlReplyLimitMs, &reply));
        ASSERT_EQ(reply, "ok") << line;
    }
    Bytes FlashBytes(uint32_t offset, size_t size)
    {
        std::ifstream in(m_flash, std::ios::binary);
        in.seekg(offset);
        Bytes bytes(size);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        return in ? bytes : Bytes{};
    }

    CChildProcesses m_processes;
    std::string m_dir;
    std::string m_control;
    std::string m_flash;
    pid_t m_sim = -1;
    uint16_t m_gatewayPort = 0;
    uint16_t m_configPort = 0;
    uint16_t m_loaderPort = 0;
    uint16_t m_replyPort = 0;
};

TEST_F(BrickLoopback, DiscoveryConfigurationFlashAndReboot)
{
    UdpClient udp;
    // A discovery request (code 1) gets a 40-byte answer whose bytes 8 and 9 hold the gateway
    // port, little-endian.
    const Bytes discovery = udp.Ask({1, 0, 0, 0, 0, 0, 0, 0}, m_configPort);
    ASSERT_EQ(discovery.size(), 40u);
    EXPECT_EQ(discovery[8] | discovery[9] << 8, m_gatewayPort);
    EXPECT_EQ(discovery[10], 2);
    EXPECT_EQ(discovery[11], 4);

    const Bytes record = udp.Ask({4, 0, 0, 0, 0, 0, 0, 0}, m_configPort);
    ASSERT_EQ(record.size(), 100u);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 4), (Bytes{1, 0, 0, 127}));
    EXPECT_EQ(Bytes(record.begin() + 16, record.begin() + 22), (Bytes{0x02, 'N', 'V', 'S', 'I', 'M'}));

    // The board answers from its reply port, where the later commands go.
    uint16_t from = 0;
    // The query goes to the loader port; the board answers from its reply port, status 9.
    Bytes info = udp.Ask(LoaderCommand(1), m_loaderPort, &from);
    ASSERT_GE(info.size(), 8u);
    EXPECT_EQ(from, m_replyPort);
    EXPECT_EQ(info[1], 9);
    EXPECT_EQ(udp.Ask(LoaderCommand(5), m_replyPort), (Bytes{5, 6, 0, 0, 0, 0, 0, 0}));
    // After RUN, a query on the loader port reports 3, and flash blocks sent to the reply port are
    // then accepted.
    EXPECT_EQ(udp.Ask(LoaderCommand(1), m_loaderPort)[1], 3);
    EXPECT_EQ(udp.Ask(LoaderCommand(4, 0x80, {1, 2, 3}), m_replyPort), (Bytes{4, 6, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(udp.Ask(LoaderCommand(4, 0x40000, Bytes(512, 0xC3)), m_replyPort)[1], 6);

    // The gateway keeps working alongside, and loses its connection when
    // the board reboots.
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_gatewayPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(tcp, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ::usleep(50000);  // the simulator accepts before the reboot comes

    EXPECT_EQ(udp.Ask(LoaderCommand(6), m_replyPort), (Bytes{6, 6, 0, 0, 0, 0, 0, 0}));
    pollfd p{tcp, POLLIN, 0};
    uint8_t byte = 0;
    // A ready socket whose recv gives 0 or an error means the peer closed or reset the connection
    // during the reboot.
    EXPECT_TRUE(::poll(&p, 1, 2000) == 1 && ::recv(tcp, &byte, 1, 0) <= 0) << "the connection outlived the reboot";
    ::close(tcp);
    ASSERT_TRUE(udp.Send(LoaderCommand(1), m_loaderPort));
    // 100 ms falls well inside the 300 ms reboot.
    EXPECT_TRUE(udp.Receive(100).empty()) << "answered while rebooting";

    // Back within a bounded time, running the firmware, which answers as
    // the bootloader in XMEM flash.
    Bytes back;
    const auto start = std::chrono::steady_clock::now();
    // Each query waits 100 ms, so the board gets about fifty tries within the 5-second limit.
    while (back.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        back = udp.Ask(LoaderCommand(1), m_loaderPort, nullptr, 100);
    ASSERT_GE(back.size(), 8u);
    EXPECT_EQ(back[1], 9);

    // The three block bytes at 0x80 sit between untouched 0x5A bytes of the initial file.
    EXPECT_EQ(FlashBytes(0x7F, 5), (Bytes{0x5A, 1, 2, 3, 0x5A})) << "initial contents lost around a block";
    // The initial file has only 0x100 bytes, so the flash just past it reads 0xFF.
    EXPECT_EQ(FlashBytes(0x100, 1), (Bytes{0xFF}));
    EXPECT_EQ(FlashBytes(0x40000, 512), Bytes(512, 0xC3));
}

TEST_F(BrickLoopback, DroppingEveryDatagramSilencesTheBoardUntilSwitchedOff)
{
    UdpClient udp;
    // A fraction of 1 drops every datagram, so both the loader port and the configuration port go
    // silent.
    Control("drop-datagrams 1 5");
    EXPECT_TRUE(udp.Ask(LoaderCommand(1), m_loaderPort, nullptr, 200).empty());
    EXPECT_TRUE(udp.Ask({4, 0, 0, 0, 0, 0, 0, 0}, m_configPort, nullptr, 200).empty());
    Control("drop-datagrams off");
    // With no --brick-id, the answer carries the id "HVAC: NVSIM brick": 8 header bytes, the id
    // and a zero.
    EXPECT_EQ(udp.Ask(LoaderCommand(1), m_loaderPort).size(), 8u + std::strlen("HVAC: NVSIM brick") + 1);
}

} // namespace
