// nvsim as a child process on 127.0.0.1, its gateway driven through a raw
// TCP socket (the gateway as the program will meet it, without any of the
// program's own session code) and its discovery through the probe.
#include "protocol/NVMSG.h"
#include "sim/ControlChannel.h"
#include "sim/Probe.h"
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include "sim/ReferenceResponse.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Written to the sim's password file in SetUp and used by LogIn; LoginSucceedsOnlyWithThePassword
// checks that it never shows up in the child's output.
const std::string kPassword = "Open Sesame 42";
// The size minus one leaves out the terminating NUL, so only the characters go on the wire;
// WrongPreambleClosesTheConnection sends a different text of the same 21-character length.
const char kPreamble[] = "CONNECTSERVERHOST\r\n\r\n";

// A record read back from the gateway: the sink and code from the 8-byte header, then the payload
// whose length that header gave.
struct Record {
    int16_t sink = 0;
    int16_t code = 0;
    std::vector<uint8_t> payload;
};

// A plain blocking TCP client; every read has a time limit.
class RawClient {
public:
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Connect(uint16_t port)
    {
        // If socket fails, m_fd stays negative and the short-circuit below skips connect and
        // returns false.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    bool Send(const void* data, size_t size)
    {
        // MSG_NOSIGNAL makes a send to a peer that already closed return an error instead of
        // raising SIGPIPE in the test process; a partial send also counts as failure.
        return ::send(m_fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    bool SendPreamble() { return Send(kPreamble, sizeof kPreamble - 1); }
    bool SendRecord(CNVMSG& record)
    {
        return Send(record.GetWireImage(), static_cast<size_t>(record.GetWireSize()));
    }
    // Sends a request and reads its answer; the answer's code, or 0.
    int Ask(CNVMSG& record, Record* answer)
    {
        // When the send or the read fails, the result is 0, which no test expects as a code, and
        // answer may be only partly filled.
        return SendRecord(record) && ReadRecord(answer) ? answer->code : 0;
    }
    // Exactly n bytes within timeoutMs; false on time-out or close.
    bool ReadExactly(uint8_t* out, size_t n, int timeoutMs)
    {
        size_t got = 0;
        while (got < n) {
            pollfd p{m_fd, POLLIN, 0};
            // The time limit applies to each wait for data, so a peer that sends slowly can take
            // longer than timeoutMs in total.
            if (::poll(&p, 1, timeoutMs) != 1)
                return false;
            const ssize_t r = ::recv(m_fd, out + got, n - got, 0);
            // Zero means the peer closed in an orderly way; a negative value is an error; both end
            // the read.
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    bool ReadRecord(Record* record, int timeoutMs = 3000)
    {
        uint8_t header[8];
        if (!ReadExactly(header, 8, timeoutMs))
            return false;
        int32_t length = 0;
        // Header layout: bytes 0-1 sink, 2-3 code, 4-7 payload length, copied as they are with no
        // byte-order conversion.
        std::memcpy(&record->sink, header, 2);
        std::memcpy(&record->code, header + 2, 2);
        std::memcpy(&length, header + 4, 4);
        // A length outside 0..4096 is rejected before the resize, so a corrupt header cannot force
        // a huge allocation; for that reason the negative-length test reads the header with
        // ReadExactly.
        if (length < 0 || length > 4096)
            return false;
        record->payload.resize(static_cast<size_t>(length));
        // With an empty payload, n is 0 and ReadExactly returns true without polling.
        return ReadExactly(record->payload.data(), record->payload.size(), timeoutMs);
    }
    // True when the peer closed the connection within timeoutMs.
    bool ClosedWithin(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        uint8_t byte;
        // True only when the socket becomes readable and recv gives 0 or an error; if data arrives
        // instead, one byte is consumed and the result is false.
        return ::poll(&p, 1, timeoutMs) == 1 && ::recv(m_fd, &byte, 1, 0) <= 0;
    }
    // True when nothing at all arrives within ms, the connection staying open.
    bool SilentFor(int ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        // A close also makes the socket readable, so a dropped connection gives false here just as
        // data does.
        return ::poll(&p, 1, ms) == 0;
    }

private:
    int m_fd = -1;
};

// Polls connection attempts every 20 ms; the milliseconds until one was
// accepted, or -1 when none was within limitMs.
int MsUntilAccepted(uint16_t port, int limitMs)
{
    const auto start = std::chrono::steady_clock::now();
    for (int elapsed = 0; elapsed < limitMs;) {
        // Each attempt gets a fresh client, whose destructor closes the socket, including after a
        // successful connect.
        RawClient probe;
        if (probe.Connect(port))
            return elapsed;
        ::usleep(20000);
        // Elapsed time comes from the clock, not from counting sleeps, so slow connect calls count
        // against limitMs; with fast refusals, a 1000 ms limit allows about 50 attempts.
        elapsed = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    return -1;
}

std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SimLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so dir holds the created directory's path
        // afterwards.
        char dir[] = "/tmp/nvsimtest.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        m_processes.SetWorkDir(m_dir);
        std::ofstream(m_dir + "/password") << kPassword << "\n";
        m_control = m_dir + "/control";
        m_log = m_dir + "/records.log";
        // Port 0 for the gateway and discovery lets the system pick free ports; the ports actually
        // chosen are read back from the child's output below.
        m_sim = m_processes.Start("", {CLab::SimPath(), "serve", "--bind", "127.0.0.1", "--gateway-port", "0",
                                       "--discovery-ports", "0", "--password-file", m_dir + "/password",
                                       "--control", m_control, "--log", m_log},
                                  {}, 30000);
        ASSERT_GT(m_sim, 0);
        // READY is awaited first, so the port values that follow need only a short wait.
        ASSERT_TRUE(m_processes.WaitForOutput(m_sim, "READY", 10000)) << m_processes.Output(m_sim);
        m_port = static_cast<uint16_t>(std::stoi(m_processes.WaitForValue(m_sim, "GATEWAY_PORT", 1000)));
        m_discoveryPort = static_cast<uint16_t>(std::stoi(m_processes.WaitForValue(m_sim, "DISCOVERY_PORT", 1000)));
    }
    void TearDown() override
    {
        // The child is stopped before its directory, which holds the control socket, log and
        // password file, is removed.
        m_processes.StopAll();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing inside TearDown.
        std::filesystem::remove_all(m_dir, ec);
    }
    void Control(const std::string& line)
    {
        std::string reply;
        // A failed ASSERT here ends only this helper; the calling test records the failure but
        // keeps running.
        ASSERT_TRUE(SendControlLine(m_control, line, kControlReplyLimitMs, &reply));
        ASSERT_EQ(reply, "ok") << line;
    }
    // Connects, sends the preamble, asks 14 and logs in with password.
    int LogIn(RawClient* client, const std::string& password, uint16_t port = 0)
    {
        if (!client->Connect(port != 0 ? port : m_port) || !client->SendPreamble())
            return -1;
        CNVMSG ask(3, 14);
        Record answer;
        if (!client->SendRecord(ask) || !client->ReadRecord(&answer) || answer.code != 15 || answer.sink != 3)
            return -2;
        int32_t length = 0;
        // The challenge answer's payload is a 4-byte length followed by that many challenge bytes.
        std::memcpy(&length, answer.payload.data(), 4);
        const std::string challenge(answer.payload.begin() + 4, answer.payload.begin() + 4 + length);
        const auto response = ReferenceLoginResponse(password, challenge);
        CNVMSG login(4, 27, 256);
        login.PutInt(348);
        login.PutInt(3);
        login.PutString("Local Config");
        login.PutInt(16);
        // Exactly 16 bytes of the reference response go into the record, after a length field of
        // 16.
        login.PutBytes(response.data(), 16);
        login.PutInt(2);
        if (!client->SendRecord(login) || !client->ReadRecord(&answer) || answer.sink != 4)
            return -3;
        return answer.code;
    }

    CChildProcesses m_processes;
    std::string m_dir;
    std::string m_control;
    std::string m_log;
    pid_t m_sim = -1;
    uint16_t m_port = 0;
    uint16_t m_discoveryPort = 0;
};

TEST_F(SimLoopback, RebootKeepsThePortClosedForItsTimeThenLoginsWorkAgain)
{
    // Sets the downtime before the reboot record is sent, so the 400 ms bound checked below
    // applies to this reboot.
    Control("reboot-ms 400");
    RawClient first;
    ASSERT_EQ(LogIn(&first, kPassword), 28);
    // The time is taken before sending, so downMs includes the wait for the close.
    const auto rebootAt = std::chrono::steady_clock::now();
    CNVMSG reboot(0, 8184);
    ASSERT_TRUE(first.SendRecord(reboot));
    EXPECT_TRUE(first.ClosedWithin(3000));
    RawClient refused;
    // Right after the close, a new connection must be refused, not just left unanswered.
    EXPECT_FALSE(refused.Connect(m_port));
    ASSERT_GE(MsUntilAccepted(m_port, 5000), 0);
    const auto downMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - rebootAt).count();
    EXPECT_GE(downMs, 400);
    RawClient again;
    EXPECT_EQ(LogIn(&again, kPassword), 28);

    // never-return keeps it away well past the reboot time, until switched off.
    Control("never-return on");
    CNVMSG board(0, 8170);
    ASSERT_TRUE(again.SendRecord(board));
    EXPECT_TRUE(again.ClosedWithin(3000));
    // With never-return on, not one connection is accepted within a full second, well beyond the
    // 400 ms reboot time.
    EXPECT_EQ(MsUntilAccepted(m_port, 1000), -1);
    Control("never-return off");
    EXPECT_GE(MsUntilAccepted(m_port, 3000), 0);
}

TEST_F(SimLoopback, UploadLandsUnderTheRootAndATemporaryRootGoesWithTheProcess)
{
    const std::string root = m_processes.WaitForValue(m_sim, "ROOT", 1000);
    ASSERT_FALSE(root.empty());
    RawClient client;
    ASSERT_EQ(LogIn(&client, kPassword), 28);
    Record answer;
    CNVMSG folder(3, 14028);
    folder.PutString("FONTS");
    // The folder is created before the upload begins.
    ASSERT_EQ(client.Ask(folder, &answer), 14029);
    // A megabyte in the utility's 100000-byte chunks, with bytes of every value.
    std::vector<uint8_t> data(1000000);
    uint32_t sum = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        // Example values: i=1 gives 7, and i=256 gives 1792+1=1793, which is 1 mod 256; the i/256
        // term keeps the pattern from repeating every 256 bytes. The sum is at most 255,000,000,
        // so it cannot overflow 32 bits.
        data[i] = static_cast<uint8_t>(i * 7 + i / 256);
        sum += data[i];
    }
    CNVMSG begin(4, 14032);
    begin.PutString("FONTS\\ARIAL.TTF");
    begin.PutInt(static_cast<int32_t>(data.size()));
    begin.PutInt(static_cast<int32_t>(data.size()));
    ASSERT_EQ(client.Ask(begin, &answer), 14033);
    // Ten chunks of 100000 bytes cover the megabyte exactly; no answer is read between chunks.
    for (size_t at = 0; at < data.size(); at += 100000) {
        CNVMSG chunk(0, 14000);
        chunk.PutInt(100000);
        chunk.PutBytes(data.data() + at, 100000);
        ASSERT_TRUE(client.SendRecord(chunk));
    }
    CNVMSG check(5, 14030);
    // The check names the file in lower case with a leading backslash, yet it must report the size
    // and sum of the file uploaded as FONTS\ARIAL.TTF.
    check.PutString("\\fonts\\arial.ttf");
    ASSERT_EQ(client.Ask(check, &answer), 14031);
    ASSERT_EQ(answer.payload.size(), 8u);
    int32_t facts[2] = {};
    std::memcpy(facts, answer.payload.data(), 8);
    EXPECT_EQ(facts[0], 1000000);
    // The sum is compared as unsigned, the same way it was accumulated.
    EXPECT_EQ(static_cast<uint32_t>(facts[1]), sum);
    EXPECT_EQ(std::filesystem::file_size(root + "/FONTS/ARIAL.TTF"), data.size());
    std::string reply;
    ASSERT_TRUE(SendControlLine(m_control, "stat FONTS/ARIAL.TTF", kControlReplyLimitMs, &reply));
    EXPECT_EQ(reply, "ok 1000000 " + std::to_string(sum));

    // SIGTERM must remove the temporary root that the sim reported.
    ASSERT_EQ(::kill(m_sim, SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(m_processes.WaitExit(m_sim, 5000, &status));
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST_F(SimLoopback, GivenRootIsKeptWithItsFiles)
{
    const std::string given = m_dir + "/system";
    // This second sim gets an explicit --root and its own control socket, so it runs beside the
    // fixture's sim without a clash.
    const pid_t sim = m_processes.Start("", {CLab::SimPath(), "serve", "--bind", "127.0.0.1", "--discovery-ports",
                                             "none", "--root", given, "--control", m_dir + "/control2"},
                                        {}, 30000);
    ASSERT_EQ(m_processes.WaitForValue(sim, "ROOT", 10000), given) << m_processes.Output(sim);
    std::string reply;
    ASSERT_TRUE(SendControlLine(m_dir + "/control2", "write \\NVCONFIG.EXE 3 1", kControlReplyLimitMs, &reply));
    EXPECT_EQ(reply, "ok");
    // The sim is stopped before the size check, so the file must outlive the process.
    ASSERT_TRUE(m_processes.Stop(sim));
    EXPECT_EQ(std::filesystem::file_size(given + "/NVCONFIG.EXE"), 3u);
}

TEST_F(SimLoopback, LoginSucceedsOnlyWithThePassword)
{
    RawClient good;
    EXPECT_EQ(LogIn(&good, kPassword), 28);
    // The second login happens after the first, so the log holds both exchanges in order.
    RawClient bad;  // a second connection replaces the first
    EXPECT_EQ(LogIn(&bad, "Open Sesame 43"), 13);
    // The log has code and sink of each record; the password is nowhere.
    EXPECT_EQ(FileText(m_log), "14 3\n27 4\n14 3\n27 4\n");
    EXPECT_EQ(m_processes.Output(m_sim).find(kPassword), std::string::npos);
}

TEST_F(SimLoopback, PasswordMayComeFromTheEnvironment)
{
    const pid_t other =
        m_processes.Start("", {CLab::SimPath(), "serve", "--bind", "127.0.0.1", "--discovery-ports", "none"},
                          {"NVSIM_PASSWORD=from the env"}, 30000);
    const std::string port = m_processes.WaitForValue(other, "GATEWAY_PORT", 10000);
    ASSERT_FALSE(port.empty()) << m_processes.Output(other);
    RawClient client;
    EXPECT_EQ(LogIn(&client, "from the env", static_cast<uint16_t>(std::stoi(port))), 28);
}

TEST_F(SimLoopback, WrongPreambleClosesTheConnection)
{
    RawClient client;
    ASSERT_TRUE(client.Connect(m_port));
    // Same length as the right preamble, but different text.
    ASSERT_TRUE(client.Send("CONNECTCLIENTHOST\r\n\r\n", 21));
    EXPECT_TRUE(client.ClosedWithin(3000));
}

TEST_F(SimLoopback, ControlSwitchesShapeTheAnswers)
{
    RawClient client;
    ASSERT_TRUE(client.Connect(m_port));
    ASSERT_TRUE(client.SendPreamble());

    Control("quiet on");
    CNVMSG version(9, 8120);
    ASSERT_TRUE(client.SendRecord(version));
    // quiet means no answer within 300 ms while the connection stays open.
    EXPECT_TRUE(client.SilentFor(300));
    Control("quiet off");

    // The header is compared byte for byte because ReadRecord would reject the negative length.
    Control("malformed 8120 negative-length");
    ASSERT_TRUE(client.SendRecord(version));
    uint8_t header[8];
    ASSERT_TRUE(client.ReadExactly(header, 8, 3000));
    const uint8_t expected[8] = {9, 0, 0xB9, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(header, expected, 8));

    // drop closes the current connection from the sim's side.
    Control("drop");
    EXPECT_TRUE(client.ClosedWithin(3000));

    Control("reset");
    // After reset, the sim answers the first record of a new connection and then closes instead of
    // answering the second.
    Control("close-after-records 2");
    RawClient next;  // switches apply to a fresh connection's count
    ASSERT_TRUE(next.Connect(m_port));
    ASSERT_TRUE(next.SendPreamble());
    CNVMSG other(5, 8204);
    Record answer;
    ASSERT_TRUE(next.SendRecord(other));
    ASSERT_TRUE(next.ReadRecord(&answer));
    EXPECT_EQ(answer.code, 8205);
    ASSERT_TRUE(next.SendRecord(other));
    EXPECT_TRUE(next.ClosedWithin(3000));
}

TEST_F(SimLoopback, DiscoveryFollowsTheControlSwitches)
{
    // The probe listens for the whole wait: long where an answer is
    // expected (a busy machine), short where silence is.
    auto probe = [&](int* exitCode, uint32_t waitMs = 1000) {
        CProbeOptions options;
        options.targetNetworkOrder = htonl(INADDR_LOOPBACK);
        options.ports = {m_discoveryPort};
        options.waitMs = waitMs;
        // The probe's output goes to a temporary file that is rewound and read back as text.
        std::FILE* out = std::tmpfile();
        *exitCode = RunProbe(options, out, stderr);
        std::rewind(out);
        std::string text;
        for (int c; (c = std::fgetc(out)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(out);
        return text;
    };
    int exitCode = -1;
    EXPECT_EQ(probe(&exitCode), "REPLY from=127.0.0.1:" + std::to_string(m_discoveryPort) +
                                    " name=NVSIM address=127.0.0.1 port=" + std::to_string(m_port) +
                                    " type=6 subtype=8\n");
    EXPECT_EQ(exitCode, 0);
    Control("name Back Office");
    Control("badlength 41");
    // With a bad length set, the probe reports a raw datagram of that length instead of a reply
    // and exits with 1.
    EXPECT_EQ(probe(&exitCode), "DATAGRAM from=127.0.0.1:" + std::to_string(m_discoveryPort) + " length=41\n");
    EXPECT_EQ(exitCode, 1);
    Control("badlength 0");
    // badlength 0 restores normal replies, which now carry the name set earlier.
    EXPECT_NE(probe(&exitCode).find(" name=Back Office "), std::string::npos);
    Control("silent on");
    // A short wait is enough where silence is expected: empty output and exit code 1.
    EXPECT_EQ(probe(&exitCode, 300), "");
    EXPECT_EQ(exitCode, 1);
}

TEST_F(SimLoopback, RefusedControlLineSaysWhy)
{
    std::string reply;
    ASSERT_TRUE(SendControlLine(m_control, "delay 8120 soon", kControlReplyLimitMs, &reply));
    // rfind at position 0 checks only that the reply begins with "error: ".
    EXPECT_EQ(reply.rfind("error: ", 0), 0u) << reply;
}

TEST_F(SimLoopback, SigtermEndsCleanlyAndRemovesTheControlSocket)
{
    ASSERT_EQ(::kill(m_sim, SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(m_processes.WaitExit(m_sim, 5000, &status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The control socket file must be gone once the process has exited.
    EXPECT_NE(::access(m_control.c_str(), F_OK), 0);
}

} // namespace
