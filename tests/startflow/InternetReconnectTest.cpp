// A system started over the Internet and rebooted by the update: the session
// is logged in again by the route that reached it at Start (the discovery
// service, or the relay when the address server has no answer), and a lost
// connection never makes it search the local network by broadcast. The
// simulated system on 127.0.0.1 judges every login; scripted discovery
// service and relay in front of it. Fake clock, as in the other Start tests.
#include "StartFlowFixture.h"

#include "platform/FileSystem.h"
#include "protocol/NVQuery.h"
#include "protocol/NVSocket.h"
#include "remote/AddressServer.h"
#include "remote/DiscoveryServiceClient.h"
#include "remote/InternetReconnect.h"
#include "remote/RelayServer.h"
#include "remote/SocketNV.h"
#include "remote/RemotePeers.h"
#include "session/SessionPeer.h"
#include "session/SimPeer.h"
#include "sim/lab/LabFixture.h"
#include "update/ControlSteps.h"
#include "update/CopyFile.h"
#include "update/CountingUi.h"
#include "update/RecordingHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/socket.h>

using namespace startflowtest;
using sessiontest::Bytes;
using sessiontest::CListeningPeer;
using sessiontest::CSimPeer;

namespace {

constexpr const char* kPassword = "s3cret";

Bytes FoundAnswer(uint16_t port)
{
    // Found, the byte nobody reads, the address string (padded to 4),
    // the port, public port open, no relay.
    const std::string address = "127.0.0.1";
    Bytes p = {1, 0, static_cast<uint8_t>(address.size()), 0, 0, 0};
    p.insert(p.end(), address.begin(), address.end());
    p.insert(p.end(), (4 - address.size() % 4) % 4, 0);
    p.insert(p.end(), {static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8), 1, 0});
    return sessiontest::Image(0, 18004, p);
}

// Copies what arrives on either connection to the other until one closes,
// the test ends, or 30 s of real time pass.
void Pipe(int a, int b, const std::atomic<bool>& stop)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint8_t chunk[65536];
    while (!stop && std::chrono::steady_clock::now() < deadline) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(p[i].fd, chunk, sizeof chunk, 0);
            if (n <= 0 || !sessiontest::WriteAll(p[1 - i].fd, Bytes(chunk, chunk + n)))
                return;
        }
    }
}

class InternetReconnect : public StartFlowFixture {
protected:
    void SetUp() override
    {
        StartFlowFixture::SetUp();
        ASSERT_NE(m_system.Port(), 0) << "the simulator did not start";
        std::string program;
        ASSERT_TRUE(NvGetProgramPath(&program));
        m_serverFile = program.substr(0, program.find_last_of('/') + 1) + "Serversoft.dat";
        // Nothing answers for the service host unless a test says so.
        m_settings.Point(remotetest::RefusedPort(), remotetest::RefusedPort());
    }
    void TearDown() override
    {
        m_stop = true;
        if (m_peer.joinable())
            m_peer.join();
        std::remove(m_serverFile.c_str());
        StartFlowFixture::TearDown();
    }
    void PointDiscoveryAt(uint16_t port) { std::ofstream(m_serverFile) << "127.0.0.1:" << port; }

    // A discovery service that names the simulated system for every lookup.
    void ServeLookups()
    {
        PointDiscoveryAt(m_front.Port());
        m_peer = std::thread([this] {
            for (int pass = 0; pass < 600 && !m_stop; ++pass) {
                if (!m_front.Accept(50))
                    continue;
                Bytes request;
                if (m_front.ReadRecord(&request) && m_front.Write(FoundAnswer(m_system.Port())))
                    ++m_served;
            }
        });
    }
    // A relay that forwards every session to the simulated system; the
    // discovery service and the address server are not there.
    void ServeRelay()
    {
        PointDiscoveryAt(remotetest::RefusedPort());
        m_settings.Point(remotetest::RefusedPort(), m_front.Port());
        m_peer = std::thread([this] {
            for (int pass = 0; pass < 600 && !m_stop; ++pass) {
                if (!m_front.Accept(50))
                    continue;
                if (m_front.Read(38).size() != 38 || !m_front.Write(Bytes(32, 0)))
                    continue;
                const int system = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in to = MakeAddress(127, 0, 0, 1, m_system.Port());
                if (::connect(system, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
                    ++m_served;
                    Pipe(m_front.Fd(), system, m_stop);
                }
                ::close(system);
                m_front.CloseConnection();
            }
        });
    }
    void StartInternet(const std::string& name = "Villa")
    {
        CancelNextUpdate();
        Open();
        m_ui.Click(*m_dlg, IDC_TARGET_INTERNET);
        m_ui.Type(*m_dlg, IDC_SYSTEM_NAME, name);
        m_ui.Type(*m_dlg, IDC_PASSWORD, kPassword);
        m_ui.AnswerNextMessageBox(IDYES);
        m_ui.Click(*m_dlg, IDOK);
    }

    // What the update does to the system: reboot it, then log in again.
    void RebootAndReconnect()
    {
        ASSERT_TRUE(m_seen.has_value() && m_seen->loggedIn) << "Start reached the update dialog logged in";
        ASSERT_NE(g_pServer, nullptr);
        EXPECT_EQ(m_seen->entry.address, 0u);
        updatetest::CRecordingHost host(m_seen->entry);
        CRebootMachine reboot;
        EXPECT_EQ(reboot.Execute(host), 1);
        ASSERT_FALSE(g_pServer->IsConnected()) << "the system closed the connection for its reboot";

        // The broadcast search reports every ping ("Error sending ping
        // packet" where the host's guard refuses it); these polls say nothing.
        sessiontest::CLineSink lines;
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(g_pServer->Poll(&lines, CNVMSG::kAllSinks, 0), NV_POLL_HANDLED);
        EXPECT_TRUE(lines.lines.empty()) << lines.lines.front();
        EXPECT_FALSE(g_pServer->IsConnected());

        CReconnectSystem reconnect;
        EXPECT_EQ(reconnect.Execute(host), 1);
        EXPECT_FALSE(reconnect.HasFailed());
        ASSERT_TRUE(g_pServer->IsConnected());
        // Logged in: the system answers a question again.
        CNVQuery query;
        CNVMSG request(0, NV_MSG_GET_VERSION);
        CNVMSG* answer = nullptr;
        EXPECT_TRUE(query.Ask(&answer, request));
    }

    // The relay's answer is awaited with sleeps between looks: they must
    // leave the relay thread some real time.
    remotetest::CPacedClock m_paced{1000};
    CScopedClock m_scopedPaced{&m_paced};
    CSimPeer m_system{kPassword, {"--reboot-ms", "0"}};
    CListeningPeer m_front;  // the discovery service or the relay
    remotetest::CServiceHostSettings m_settings;
    std::thread m_peer;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_served{0};
    std::string m_serverFile;
};

TEST_F(InternetReconnect, DiscoveredSystemIsFoundAgainAfterItsReboot)
{
    ServeLookups();
    StartInternet();
    RebootAndReconnect();
    EXPECT_EQ(m_served, 2) << "one lookup at Start, one for the login after the reboot";
}

TEST_F(InternetReconnect, RelayedSystemIsReachedThroughTheRelayAgainAfterItsReboot)
{
    ServeRelay();
    StartInternet();
    RebootAndReconnect();
    EXPECT_EQ(m_served, 2) << "one relayed session at Start, one after the reboot";
}

// The Internet servers of nvsim on 127.0.0.1 in front of the simulated
// system, which they know as "Müller" (a name outside ASCII) at a public
// address that refuses: only their relay reaches it. Every lookup and relayed
// session is counted from their log.
class InternetServices : public InternetReconnect {
protected:
    void TearDown() override
    {
        m_children.StopAll();
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
        InternetReconnect::TearDown();
    }
    void StartServices(const std::string& systemFlags)
    {
        char dir[] = "/tmp/nvinetsvcXXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        m_children.SetWorkDir(m_dir);
        m_log = m_dir + "/services.log";
        const pid_t pid = m_children.Start(
            "", {NV_NVSIM_PATH, "services", "--bind", "127.0.0.1", "--discovery-port", "0", "--address-port", "0",
                 "--relay-port", "0", "--log", m_log, "--exit-after-ms", "60000", "--system",
                 kName + ",public=127.0.0.1:" + std::to_string(remotetest::RefusedPort()) +
                     ",gateway=127.0.0.1:" + std::to_string(m_system.Port()) + systemFlags});
        ASSERT_TRUE(m_children.WaitForOutput(pid, "READY", 10000)) << m_children.Output(pid);
        m_discoveryPort = static_cast<uint16_t>(std::stoi(m_children.WaitForValue(pid, "DISCOVERY_SERVICE_PORT", 1000)));
        m_settings.Point(static_cast<uint16_t>(std::stoi(m_children.WaitForValue(pid, "ADDRESS_SERVER_PORT", 1000))),
                         static_cast<uint16_t>(std::stoi(m_children.WaitForValue(pid, "RELAY_PORT", 1000))));
    }
    // Lines of the services' log that begin with prefix.
    int Logged(const std::string& prefix) const
    {
        std::ifstream in(m_log);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    const std::string kName = "M\xC3\xBCller";
    std::string m_dir;
    CChildProcesses m_children;
    std::string m_log;
    uint16_t m_discoveryPort = 0;
};

// The address server places the system on an address that refuses, so the
// session goes through the relay; after the reboot the session takes the
// same way again (it has a stored address, but that one refuses).
TEST_F(InternetServices, AddressServerAndRelayReachTheSystemAgainAfterItsReboot)
{
    StartServices("");
    PointDiscoveryAt(remotetest::RefusedPort());
    StartInternet(kName);
    RebootAndReconnect();
    EXPECT_EQ(Logged("address " + kName), 2) << "one lookup at Start, one after the reboot";
    EXPECT_EQ(Logged("relay " + kName + " 443"), 2);
}

// The same session loses its connection in the middle of a copy. The pause
// before the next attempt logs in again through the relay (the stored public
// address refuses, and a hello there never reaches the system) and the copy
// ends well on the second attempt.
TEST_F(InternetServices, CopyCutOffThroughTheRelayGoesOnThroughTheRelay)
{
    StartServices("");
    PointDiscoveryAt(remotetest::RefusedPort());
    StartInternet(kName);
    ASSERT_TRUE(m_seen.has_value() && m_seen->loggedIn) << "Start reached the update dialog logged in";
    ASSERT_NE(g_pServer, nullptr);
    std::ofstream(m_dir + "/BIG.BIN", std::ios::binary) << std::string(350000, 'x');

    updatetest::CRecordingHost host(m_seen->entry);
    int chunks = 0;
    host.onTotalProgress = [&chunks] {
        if (++chunks == 2)
            ::shutdown(g_pServer->GetSocket()->GetHandle(), SHUT_RDWR);
    };
    CCopyFile copy(m_dir, "", "BIG.BIN", "BIG.BIN");
    EXPECT_EQ(copy.Execute(host), 1);
    EXPECT_FALSE(copy.HasFailed());
    ASSERT_GE(host.lines.size(), 2u);
    EXPECT_EQ(host.lines.back(), "Transfer File: \\BIG.BIN OK");
    EXPECT_GT(chunks, 4) << "the file went out twice";
    EXPECT_EQ(Logged("address " + kName), 2) << "one lookup at Start, one in the pause";
    EXPECT_EQ(Logged("relay " + kName + " 443"), 2);
}

// The discovery service says relay mode; the gateway connection manager's
// relay request names the system as the discovery request did.
TEST_F(InternetServices, DiscoveryServiceAndRelayReachTheSystemAgainAfterItsReboot)
{
    StartServices(",relay=1,open=0");
    PointDiscoveryAt(m_discoveryPort);
    StartInternet(kName);
    RebootAndReconnect();
    EXPECT_EQ(Logged("discovery " + kName), 2);
    EXPECT_EQ(Logged("relay " + kName), 2);
    EXPECT_EQ(Logged("address "), 0);
}

}  // namespace

namespace {

// The pause between two copy attempts of a session reached through the
// address server: its one reconnection, a whole lookup and login, takes as
// long as the way's own limits allow, and the window is kept alive all the
// while. The service host's peers on 127.0.0.1 answer nothing.
class InternetPause : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = std::make_unique<CNVServer>();
        g_pServer = m_server.get();
        m_server->SetConnectRequested(true);
    }
    void TearDown() override
    {
        g_pServer = nullptr;
        m_server.reset();
    }
    // Runs the pause; the fake milliseconds it took.
    uint32_t Pause(updatetest::CCountingUi& ui)
    {
        CScopedUiBackend uiScope(&ui);
        CUpdateProc step;
        const uint32_t start = m_paced.TickCount();
        step.PauseForRetry(1500);
        return m_paced.TickCount() - start;
    }

    remotetest::CPacedClock m_paced{1000};
    CScopedClock m_scoped{&m_paced};
    remotetest::CServiceHostSettings m_settings;
    std::unique_ptr<CNVServer> m_server;
};

TEST_F(InternetPause, LastsTheWaysLimitsWithTheWindowAlive)
{
    struct Case {
        const char* what;
        bool takesConnections;
        uint32_t limitsMs;
    };
    const Case cases[] = {
        // Both connects are given up at their limit.
        {"the service host answers no connect", false, 2 * kServiceConnectLimitMs},
        // The address server's reply, then the relay's, are waited out.
        {"the address server and the relay take the connection and say nothing", true,
         kAddressReplyLimitMs + kRelayReplyLimitMs},
    };
    m_server->SetReconnectWay(std::make_unique<CAddressServerReconnect>("HOUSE", "pw", 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        updatetest::CCountingUi ui;
        uint32_t took = 0;
        if (c.takesConnections) {
            remotetest::CPeerThread address([](CListeningPeer& peer) {
                if (peer.Accept())
                    remotetest::AwaitClose(peer.Fd());
            });
            remotetest::CPeerThread relay([](CListeningPeer& peer) {
                if (peer.Accept())
                    remotetest::AwaitClose(peer.Fd());
            });
            m_settings.Point(address.Port(), relay.Port());
            took = Pause(ui);
        } else {
            remotetest::CUnansweringHost host;
            ASSERT_NE(host.Port(), 0);
            m_settings.Point(host.Port(), host.Port());
            took = Pause(ui);
        }
        EXPECT_FALSE(m_server->IsConnected());
        EXPECT_GE(took, c.limitsMs);
        EXPECT_LE(took, c.limitsMs + 1000);
        EXPECT_LE(ui.LongestGap(m_paced.TickCount() - took, m_paced.TickCount()), 100u)
            << "the window was not kept alive";
    }
}

TEST_F(InternetPause, DiscoveryWayLastsItsLimitsWithTheWindowAlive)
{
    struct Case {
        const char* what;
        bool takesConnections;
        uint32_t limitsMs;
    };
    const Case cases[] = {
        {"the discovery service answers no connect", false, CSocketNV::kConnectLimitMs},
        // The client gives the service up after a minute of silence.
        {"the discovery service takes the connection and says nothing", true, CDiscoveryClient::kIdleTimeoutMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        updatetest::CCountingUi ui;
        uint32_t took = 0;
        const uint8_t loopback[4] = {127, 0, 0, 1};
        if (c.takesConnections) {
            remotetest::CPeerThread service([](CListeningPeer& peer) {
                if (peer.Accept())
                    remotetest::AwaitClose(peer.Fd());
            });
            m_server->SetReconnectWay(std::make_unique<CDiscoveryReconnect>("HOUSE", "pw", loopback, service.Port()));
            took = Pause(ui);
        } else {
            remotetest::CUnansweringHost host;
            ASSERT_NE(host.Port(), 0);
            m_server->SetReconnectWay(std::make_unique<CDiscoveryReconnect>("HOUSE", "pw", loopback, host.Port()));
            took = Pause(ui);
        }
        EXPECT_FALSE(m_server->IsConnected());
        EXPECT_GE(took, c.limitsMs);
        EXPECT_LE(took, c.limitsMs + 1500);
        EXPECT_LE(ui.LongestGap(m_paced.TickCount() - took, m_paced.TickCount()), 150u)
            << "the window was not kept alive";
    }
}

}  // namespace
