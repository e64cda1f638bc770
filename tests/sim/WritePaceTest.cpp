// The write pace of a simulated system (--write-kib-per-s): uploaded file data
// is taken no faster than the pace, what arrives is whole, and the simulator
// keeps answering meanwhile.
#include "sim/ControlChannel.h"
#include "sim/lab/LabFixture.h"
#include "tests/sim/StoreFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Pattern(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    return data;
}

class WritePace : public simtest::CStoreFixture {
protected:
    // Feeds nothing until the connection takes input again, following its
    // NextDue as the simulator's loop does; the ticks waited.
    uint32_t WaitUntilAccepted()
    {
        const uint32_t from = m_now;
        for (int guard = 0; guard < 10 && !m_connection->AcceptsInput(m_now); ++guard) {
            uint32_t due = 0;
            if (!m_connection->NextDue(&due)) {
                ADD_FAILURE() << "paused with no tick to wake at";
                break;
            }
            EXPECT_GT(static_cast<int32_t>(due - m_now), 0);
            m_now = due;
        }
        return m_now - from;
    }
};

TEST_F(WritePace, FileDataIsTakenAtThePaceAndArrivesWhole)
{
    m_settings.writeKibPerS = 100;  // 102400 bytes a second
    const std::string data = Pattern(400000);
    std::filesystem::create_directories(Host("Hard Disk2"));
    ASSERT_TRUE(Begin(14032, "\\Hard Disk2\\NK.BIN", static_cast<int32_t>(data.size())));
    const uint32_t start = m_now;
    for (size_t at = 0; at < data.size(); at += 100000) {
        WaitUntilAccepted();
        Chunk(data.substr(at, 100000));
    }
    EXPECT_FALSE(m_connection->AcceptsInput(m_now));
    WaitUntilAccepted();
    // 400000 bytes at 102400 a second: 3906 ms, a tick of rounding per chunk.
    EXPECT_GE(m_now - start, 3906u);
    EXPECT_LE(m_now - start, 3910u);
    EXPECT_EQ(ReadHost("Hard Disk2/NK.BIN"), data);
    const std::vector<int32_t> facts = Check("\\Hard Disk2\\NK.BIN");
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0], 400000);
}

TEST_F(WritePace, OnlyFileDataWaitsAndDecidedAnswersStillGoOut)
{
    // Unpaced, an upload never stops the reading.
    const std::string data = Pattern(300000);
    ASSERT_TRUE(Begin(14032, "A.BIN", static_cast<int32_t>(data.size())));
    for (size_t at = 0; at < data.size(); at += 100000) {
        Chunk(data.substr(at, 100000));
        EXPECT_TRUE(m_connection->AcceptsInput(m_now));
    }
    uint32_t due = 0;
    EXPECT_FALSE(m_connection->NextDue(&due));

    // Paced, requests without file data take no time.
    m_settings.writeKibPerS = 1;
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Check("A.BIN").size(), 2u);
    EXPECT_TRUE(m_connection->AcceptsInput(m_now));

    // An answer due during a pause goes out when due, not when the pause ends.
    m_settings.delayMs[8120] = 500;
    CNVMSG version(9, 8120);
    EXPECT_TRUE(Send(version).empty());
    ASSERT_TRUE(Begin(14032, "B.BIN", 10240));
    Chunk(std::string(10240, 'b'));  // 10 s at 1 KiB a second
    EXPECT_FALSE(m_connection->AcceptsInput(m_now + 500));
    const std::vector<simtest::Reply> due500 = simtest::Replies(m_connection->Output(m_now + 500));
    ASSERT_EQ(due500.size(), 1u);
    EXPECT_EQ(due500[0].code, 8121);
    m_connection->Sent(m_connection->Output(m_now + 500).size());
    ASSERT_TRUE(m_connection->NextDue(&due));
    EXPECT_EQ(due, m_now + 10000);
    EXPECT_TRUE(m_connection->AcceptsInput(m_now + 10000));
}

// nvsim as a child process on 127.0.0.1: a paced upload over a real socket.
class WritePaceLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/nvsimpace.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        m_processes.SetWorkDir(m_dir);
    }
    void TearDown() override
    {
        m_processes.StopAll();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    CChildProcesses m_processes;
    std::string m_dir;
};

// Sends preamble, begin-transfer and the data in 100000-byte chunks on fd, a
// blocking socket whose sends give up after 30 s. The caller closes fd only
// once the upload arrived: a close with the unread answer in the socket
// would reset the connection and lose what the simulator has not read yet.
bool SendUpload(int fd, uint16_t port, const std::string& name, const std::string& data)
{
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto sendAll = [&](const void* bytes, size_t size) {
        return ::send(fd, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    };
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
              sendAll(kGatewayPreamble, kGatewayPreambleSize);
    CNVMSG begin(4, 14032);
    begin.PutString(name);
    begin.PutInt(static_cast<int32_t>(data.size()));
    begin.PutInt(static_cast<int32_t>(data.size()));
    ok = ok && sendAll(begin.GetWireImage(), static_cast<size_t>(begin.GetWireSize()));
    for (size_t at = 0; ok && at < data.size(); at += 100000) {
        const auto n = static_cast<int32_t>(std::min<size_t>(100000, data.size() - at));
        CNVMSG chunk(0, 14000, n + 8);
        chunk.PutInt(n);
        chunk.PutBytes(reinterpret_cast<const uint8_t*>(data.data() + at), n);
        ok = sendAll(chunk.GetWireImage(), static_cast<size_t>(chunk.GetWireSize()));
    }
    return ok;
}

TEST_F(WritePaceLoopback, PacedUploadTakesItsTimeWhileControlLinesAreAnsweredAtOnce)
{
    const std::string root = m_dir + "/system";
    const std::string control = m_dir + "/control";
    const pid_t sim = m_processes.Start("", {CLab::SimPath(), "serve", "--bind", "127.0.0.1", "--discovery-ports",
                                             "none", "--root", root, "--control", control, "--write-kib-per-s",
                                             "1024"},
                                        {}, 90000);
    ASSERT_GT(sim, 0);
    const std::string port = m_processes.WaitForValue(sim, "GATEWAY_PORT", 10000);
    ASSERT_FALSE(port.empty()) << m_processes.Output(sim);

    // 3000000 bytes at 1 MiB a second: about 2.9 s; one 256 KiB read may
    // come before the first pause.
    const std::string data = Pattern(3000000);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    bool sent = false;
    std::thread sender([&] { sent = SendUpload(fd, static_cast<uint16_t>(std::stoi(port)), "IMAGE.BIN", data); });
    std::string reply;
    long slowestReplyMs = 0;
    bool arrived = false;
    for (int i = 0; i < 300 && !arrived; ++i) {
        const auto asked = Clock::now();
        if (!SendControlLine(control, "stat IMAGE.BIN", kControlReplyLimitMs, &reply))
            break;
        slowestReplyMs = std::max<long>(
            slowestReplyMs,
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count());
        arrived = reply.rfind("ok 3000000 ", 0) == 0;
        if (!arrived)
            ::usleep(100000);
    }
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    sender.join();
    ::close(fd);
    EXPECT_TRUE(sent);
    ASSERT_TRUE(arrived) << reply;
    EXPECT_GE(tookMs, 2000);
    EXPECT_LE(tookMs, 30000);
    EXPECT_LT(slowestReplyMs, 2000);
    std::ifstream in(root + "/IMAGE.BIN", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), data);
}

} // namespace
