// The main dialog's discovery, headless, inside the lab's pc namespace: real
// ping sockets for the pc's real subnets, real simulated systems answering,
// and the fake clock for the dialog's 1000 ms tick and 30 s expiry, so a
// silence of half a minute takes a second.
//
// Started by the lab tests (DiscoveryLabTest.cpp) with NV_LAB_INSIDE=1 and
// the systems' addresses, ports and control paths in the environment; on its
// own it skips everything.
#include "app/NVUPDATEDlg.h"

#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "sim/ControlChannel.h"
#include "ui/headless/HeadlessUi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <vector>

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

class Inside : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Env("NV_LAB_INSIDE") != "1")
            GTEST_SKIP() << "runs only when started inside the lab by the lab tests";
        ASSERT_FALSE(NvInHostNetwork()) << "must run in the lab's pc namespace";
        m_alpha = "ALPHA (" + Env("NV_S1_ADDR") + ":" + Env("NV_S1_PORT") + ")";
        m_beta = "BETA (" + Env("NV_S2_ADDR") + ":" + Env("NV_S2_PORT") + ")";
        m_dlg = std::make_unique<CNVUPDATEDlg>(IDD_NVUPDATE_DIALOG);
        ASSERT_TRUE(m_dlg->Create());
    }
    void TearDown() override
    {
        if (m_dlg && m_dlg->IsWindow()) {
            m_dlg->OnCancel();
            m_dlg->DestroyWindow();
        }
    }

    // One timer tick after ms of fake time; a tick pings only when more than
    // 500 ms have passed, so Tick(100) just takes in what has arrived.
    void Tick(uint32_t ms)
    {
        m_clock.Advance(ms);
        m_dlg->OnTimer(ID_DISCOVERY_TIMER);
    }

    // Waits (real time, bounded) until the ping sockets of the given lab
    // hosts ("s1", "s2") have datagrams waiting: each system answers the
    // ping to its own address there (and the broadcast ping elsewhere).
    void Settle(const std::vector<std::string>& hosts = {"s1", "s2"})
    {
        std::vector<pollfd> fds;
        for (const std::string& host : hosts) {
            const std::string var = "NV_" + std::string(host == "s1" ? "S1" : "S2") + "_ADDR";
            const uint32_t target = ntohl(inet_addr(Env(var.c_str()).c_str()));
            for (const auto& s : m_dlg->PingSockets()) {
                if (s->targetAddress == target && s->HasSocket())
                    fds.push_back(pollfd{s->Handle(), POLLIN, 0});
            }
        }
        ASSERT_EQ(fds.size(), hosts.size());
        for (pollfd& p : fds)
            ASSERT_EQ(::poll(&p, 1, 3000), 1) << "no answer within 3 s";
    }

    // Ping, let the answers come, take them in.
    void Cycle(const std::vector<std::string>& hosts = {"s1", "s2"})
    {
        Tick(1000);
        Settle(hosts);
        Tick(100);
    }

    std::vector<std::string> List() const
    {
        std::vector<std::string> texts;
        for (int i = 0; i < m_dlg->m_listSystems.GetCount(); ++i)
            texts.push_back(m_dlg->m_listSystems.GetText(i));
        return texts;
    }

    // Changes s1 and then takes in, at the current fake time, every answer s1
    // gave before the change. Settle only waits for a system's first answer
    // of a cycle; its others may come in later, and taken in at a later tick
    // they would count as answers given after the change (a late refresh
    // keeps a silenced system listed one tick too long). The simulator
    // confirms a line only after answering every request it had received.
    void Control(const std::string& line)
    {
        std::string reply;
        ASSERT_TRUE(SendControlLine(Env("NV_S1_CONTROL"), line, kControlReplyLimitMs, &reply)) << line;
        ASSERT_EQ(reply, "ok") << line;
        Tick(0);
    }

    CFakeClock m_clock{100000};
    CScopedClock m_scopedClock{&m_clock};
    CHeadlessUi m_ui;
    CScopedUiBackend m_backend{&m_ui};
    std::unique_ptr<CNVUPDATEDlg> m_dlg;
    std::string m_alpha;
    std::string m_beta;
};

TEST_F(Inside, PingSocketsCoverEachSmallSubnet)
{
    // The pc has its lab /24 plus, from the test, a /23 and a /22.
    const auto& sockets = m_dlg->PingSockets();
    ASSERT_EQ(sockets.size(), 256u + 512u);
    const std::string net = Env("NV_PC_ADDR").substr(0, Env("NV_PC_ADDR").rfind('.'));
    EXPECT_EQ(sockets.front()->targetAddress, ntohl(inet_addr((net + ".0").c_str())));
    EXPECT_EQ(sockets[255]->targetAddress, ntohl(inet_addr((net + ".255").c_str())));
    EXPECT_EQ(sockets[256]->targetAddress, ntohl(inet_addr("10.78.2.0")));
    EXPECT_EQ(sockets.back()->targetAddress, ntohl(inet_addr("10.78.3.255")));
    for (const auto& s : sockets)
        ASSERT_TRUE(s->HasSocket()) << "the open-file limit was raised for every socket";
}

TEST_F(Inside, ListsEachSystemOnce)
{
    Cycle();
    EXPECT_EQ(List(), (std::vector<std::string>{m_alpha, m_beta}));
    // Every system answered on 444 and 1444, to its own address and to the
    // broadcast address; later cycles only refresh the two entries.
    for (int i = 0; i < 3; ++i)
        Cycle();
    EXPECT_EQ(List(), (std::vector<std::string>{m_alpha, m_beta}));
    const auto* entry = static_cast<const CSystemEntry*>(m_dlg->m_listSystems.GetItemDataPtr(0));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->address, inet_addr(Env("NV_S1_ADDR").c_str()));
    EXPECT_EQ(entry->timeFound, m_clock.TickCount());
}

TEST_F(Inside, ASystemAnsweringOnOnePortIsListed)
{
    // Every tick pings both discovery ports: a system that answers on only
    // one of them is found either way. Each case gives s1 a new name, so
    // its entry is new only if an answer came on that port.
    const std::string s1 = " (" + Env("NV_S1_ADDR") + ":" + Env("NV_S1_PORT") + ")";
    struct Case {
        const char* port;
        const char* name;
    };
    for (const Case c : {Case{"444", "GAMMA"}, Case{"1444", "DELTA"}}) {
        SCOPED_TRACE(c.port);
        Control(std::string("only-port ") + c.port);
        Control(std::string("name ") + c.name);
        Cycle();
        std::vector<std::string> expected = {m_beta, c.name + s1};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(List(), expected);
    }
}

TEST_F(Inside, RenameReplacesTheEntryInTheSameTick)
{
    Cycle();
    ASSERT_EQ(List(), (std::vector<std::string>{m_alpha, m_beta}));
    Control("name GAMMA");
    Tick(1000);   // pings; the answers carry the new name
    Settle({"s1"});
    ASSERT_EQ(List(), (std::vector<std::string>{m_alpha, m_beta}));
    Tick(100);
    const std::string gamma = "GAMMA (" + Env("NV_S1_ADDR") + ":" + Env("NV_S1_PORT") + ")";
    EXPECT_EQ(List(), (std::vector<std::string>{m_beta, gamma}));
}

TEST_F(Inside, ASilentSystemGoesAfterThirtySeconds)
{
    Cycle();
    ASSERT_EQ(List(), (std::vector<std::string>{m_alpha, m_beta}));
    Control("silent on");
    // The last answer was taken at the tick just done; ticks follow every
    // 1000 ms, so the 30th stays (exactly 30000 ms) and the 31st drops it.
    for (int tick = 1; tick <= 30; ++tick) {
        Tick(1000);
        Settle({"s2"});
    }
    EXPECT_EQ(List(), (std::vector<std::string>{m_alpha, m_beta}));
    Tick(1000);
    EXPECT_EQ(List(), (std::vector<std::string>{m_beta}));
}

TEST_F(Inside, WrongLengthAnswersAddNothing)
{
    for (const char* line : {"badlength 39", "badlength 41"}) {
        Control(line);
        Cycle();
        Cycle();
        EXPECT_EQ(List(), (std::vector<std::string>{m_beta})) << line;
    }
    Control("badlength 0");
    Cycle();
    EXPECT_EQ(List(), (std::vector<std::string>{m_alpha, m_beta}));
}

}  // namespace
