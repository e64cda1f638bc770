// Local discovery over loopback: the dialog pings 127.0.0.1 (a one-address
// subnet), and small UDP sockets on 127.0.0.x answer its ping socket the way
// systems do. Time is the fake clock's, moved by the test.
#include "app/NVUPDATEDlg.h"

#include "common/DiscoveryWire.h"
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/Inet.h"
#include "platform/Interfaces.h"
#include "platform/Socket.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// A system answering from one loopback address.
class CResponder {
public:
    explicit CResponder(const char* address)
    {
        m_socket = NvCreateUdpSocket();
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr(address);
        m_bound = m_socket != kNoSocket && NvBind(m_socket, local) && NvLocalAddress(m_socket, &local);
        m_port = ntohs(local.sin_port);
    }
    ~CResponder()
    {
        if (m_socket != kNoSocket)
            NvCloseSocket(m_socket);
    }
    CResponder(const CResponder&) = delete;
    CResponder& operator=(const CResponder&) = delete;

    bool Bound() const { return m_bound; }
    uint16_t Port() const { return m_port; }
    NvSocket Socket() const { return m_socket; }

    // A datagram of size bytes whose first 40 are a reply (zeros beyond).
    bool Answer(const sockaddr_in& to, const std::string& name, int size = kDiscoveryReplySize)
    {
        DiscoveryReply reply;
        reply.address = inet_addr("10.1.2.3");   // never used: the sender counts
        reply.port = 5000;
        reply.type = 6;
        reply.subtype = 8;
        reply.name = name;
        std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, kDiscoveryReplySize)), 0);
        BuildDiscoveryReply(reply, bytes.data());
        return NvSendTo(m_socket, bytes.data(), size, to) == size;
    }

private:
    NvSocket m_socket = kNoSocket;
    bool m_bound = false;
    uint16_t m_port = 0;
};

bool WaitReadable(NvSocket s)
{
    // Loopback delivers at once; 2 s of real time is the watchdog (the
    // platform's own waits go by the fake clock).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<size_t> ready;
    while (std::chrono::steady_clock::now() < end) {
        if (NvReadableNow({s}, &ready) && !ready.empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Wine binds a UDP socket given a loopback address to the loopback interface
// as a whole (so that it hears broadcasts there), and it then sends from
// 127.0.0.1 whatever address it was given: systems on 127.0.0.2 and
// 127.0.0.3 cannot be told from each other or from the program there.
// Windows itself sends from the bound address.
bool SendersMergeOnLoopback()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}
constexpr const char* kMergedSenders = "under Wine every loopback sender is 127.0.0.1";

std::vector<std::string> ListTexts(const CNVUPDATEDlg& dlg)
{
    std::vector<std::string> texts;
    for (int i = 0; i < dlg.m_listSystems.GetCount(); ++i)
        texts.push_back(dlg.m_listSystems.GetText(i));
    return texts;
}

class DiscoveryTest : public ::testing::Test {
protected:
    void Open(uint32_t clockStart)
    {
        m_clock.Set(clockStart);
        NvIpAddrRow loopbackHost{inet_addr("127.0.0.1"), inet_addr("255.255.255.255")};
        m_dlg = std::make_unique<CNVUPDATEDlg>(IDD_NVUPDATE_DIALOG, std::vector<NvIpAddrRow>{loopbackHost});
        ASSERT_EQ(m_dlg->PingSockets().size(), 1u);
        ASSERT_TRUE(m_dlg->Create());
        // The first ping gives the socket its port; the replies go there.
        CResponder target("127.0.0.1");
        ASSERT_TRUE(target.Bound() && m_first.Bound() && m_second.Bound());
        ASSERT_TRUE(Ping().SendPing(target.Port()));
        ASSERT_TRUE(WaitReadable(target.Socket()));
        uint8_t request[64];
        ASSERT_EQ(NvRecvFrom(target.Socket(), request, sizeof request, &m_pingAddress), kDiscoveryRequestSize);
        ASSERT_TRUE(IsDiscoveryRequest(request, kDiscoveryRequestSize));
    }
    void TearDown() override
    {
        if (m_dlg && m_dlg->IsWindow()) {
            m_dlg->OnCancel();
            m_dlg->DestroyWindow();
        }
    }
    CPingSocket& Ping() { return *m_dlg->PingSockets()[0]; }
    void Answer(CResponder& from, const std::string& name, int size = kDiscoveryReplySize)
    {
        ASSERT_TRUE(from.Answer(m_pingAddress, name, size));
    }
    // One timer tick; with replies sent, first wait until they are there.
    void Tick(bool repliesSent = true)
    {
        if (repliesSent) {
            ASSERT_TRUE(WaitReadable(Ping().Handle()));
        }
        m_dlg->OnTimer(ID_DISCOVERY_TIMER);
    }
    const CSystemEntry& Entry(int index)
    {
        return *static_cast<const CSystemEntry*>(m_dlg->m_listSystems.GetItemDataPtr(index));
    }

    CFakeClock m_clock;
    CScopedClock m_scopedClock{&m_clock};
    CHeadlessUi m_ui;
    CScopedUiBackend m_backend{&m_ui};
    CResponder m_first{"127.0.0.2"};
    CResponder m_second{"127.0.0.3"};
    sockaddr_in m_pingAddress{};
    std::unique_ptr<CNVUPDATEDlg> m_dlg;
};

TEST_F(DiscoveryTest, RepliesOfOneTickBecomeTheList)
{
    if (SendersMergeOnLoopback())
        GTEST_SKIP() << kMergedSenders;
    struct Sent {
        int from;   // 1: 127.0.0.2, 2: 127.0.0.3
        const char* name;
        int size;
    };
    struct Case {
        const char* what;
        std::vector<Sent> answers;
        std::vector<std::string> list;
    };
    const std::vector<Case> cases{
        {"one system", {{1, "ALPHA", 40}}, {"ALPHA (127.0.0.2:5000)"}},
        {"answers on both ports: one entry", {{1, "ALPHA", 40}, {1, "ALPHA", 40}}, {"ALPHA (127.0.0.2:5000)"}},
        {"a new name replaces the entry", {{1, "ALPHA", 40}, {1, "GAMMA", 40}}, {"GAMMA (127.0.0.2:5000)"}},
        {"names compare with case", {{1, "ALPHA", 40}, {1, "alpha", 40}}, {"alpha (127.0.0.2:5000)"}},
        {"two systems, sorted", {{2, "BETA", 40}, {1, "ALPHA", 40}}, {"ALPHA (127.0.0.2:5000)", "BETA (127.0.0.3:5000)"}},
        {"one name from two addresses", {{1, "ALPHA", 40}, {2, "ALPHA", 40}},
         {"ALPHA (127.0.0.2:5000)", "ALPHA (127.0.0.3:5000)"}},
        {"39 bytes are no reply", {{1, "ALPHA", 39}}, {}},
        {"41 bytes are no reply", {{1, "ALPHA", 41}}, {}},
        {"dropped datagrams do not hide the next reply", {{1, "X", 39}, {1, "X", 0}, {2, "BETA", 40}},
         {"BETA (127.0.0.3:5000)"}},
        {"a 27-character name", {{1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0", 40}},
         {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0 (127.0.0.2:5000)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(5000);
        for (const Sent& a : c.answers)
            Answer(a.from == 1 ? m_first : m_second, a.name, a.size);
        Tick();
        EXPECT_EQ(ListTexts(*m_dlg), c.list);
        uint32_t pending = 1;
        EXPECT_TRUE(NvPendingBytes(Ping().Handle(), &pending) && pending == 0) << "every datagram was taken";
        TearDown();
    }
}

TEST_F(DiscoveryTest, EntryComesFromReplyAndSenderAndIsRefreshed)
{
    if (SendersMergeOnLoopback())
        GTEST_SKIP() << kMergedSenders;
    Open(5000);
    Answer(m_first, "ALPHA");
    Tick();
    ASSERT_EQ(m_dlg->m_listSystems.GetCount(), 1);
    const CSystemEntry& entry = Entry(0);
    EXPECT_EQ(entry.name, "ALPHA");
    EXPECT_EQ(entry.address, inet_addr("127.0.0.2"));   // the sender, not the reply's 10.1.2.3
    EXPECT_EQ(entry.port, 5000);
    EXPECT_EQ(entry.type, 6);
    EXPECT_EQ(entry.subtype, 8);
    EXPECT_EQ(entry.timeFound, 5000u);
    EXPECT_GE(CHeadlessUi::WindowOf(*m_dlg)->RepaintCount(), 1);

    m_clock.Advance(20000);
    Answer(m_first, "ALPHA");
    Tick();
    ASSERT_EQ(m_dlg->m_listSystems.GetCount(), 1);
    EXPECT_EQ(Entry(0).timeFound, 25000u);
}

TEST_F(DiscoveryTest, SilentEntriesExpireOnePerTick)
{
    if (SendersMergeOnLoopback())
        GTEST_SKIP() << kMergedSenders;
    // lastStays: the longest silence (ms) that still keeps an entry. Across
    // the wrap of the tick counter the elapsed time counts one short.
    struct Case {
        uint32_t start;
        uint32_t lastStays;
    };
    for (const Case& c : {Case{5000, 30000}, Case{0xFFFFFFFFu - 4000, 30001}}) {
        SCOPED_TRACE(c.start);
        Open(c.start);
        Answer(m_first, "ALPHA");
        Answer(m_second, "BETA");
        Tick();
        ASSERT_EQ(m_dlg->m_listSystems.GetCount(), 2);

        m_clock.Advance(c.lastStays);
        Tick(false);
        EXPECT_EQ(m_dlg->m_listSystems.GetCount(), 2) << "silent for exactly the limit";

        m_clock.Advance(1);
        Tick(false);
        EXPECT_EQ(ListTexts(*m_dlg), std::vector<std::string>{"BETA (127.0.0.3:5000)"}) << "one per tick";
        Tick(false);
        EXPECT_EQ(m_dlg->m_listSystems.GetCount(), 0);
        TearDown();
    }
}

TEST_F(DiscoveryTest, TickPingsAfterHalfASecondAndDoesNothingWhileBusy)
{
    Open(5000);
    m_clock.Advance(500);
    Tick(false);
    EXPECT_EQ(m_dlg->lastPingTick, 5000u) << "500 ms is not more than the period";
    m_clock.Advance(1);
    Tick(false);
    EXPECT_EQ(m_dlg->lastPingTick, 5501u);

    Answer(m_first, "ALPHA");
    ASSERT_TRUE(WaitReadable(Ping().Handle()));
    m_dlg->busy = 1;
    m_clock.Advance(1000);
    Tick();
    EXPECT_EQ(m_dlg->m_listSystems.GetCount(), 0);
    EXPECT_EQ(m_dlg->lastPingTick, 5501u);
    uint32_t pending = 0;
    EXPECT_TRUE(NvPendingBytes(Ping().Handle(), &pending) && pending == kDiscoveryReplySize) << "nothing was read";

    m_dlg->busy = 0;
    Tick();
    EXPECT_EQ(m_dlg->m_listSystems.GetCount(), 1);
}

TEST_F(DiscoveryTest, SelectingAListedSystemTakesItsName)
{
    Open(5000);
    Answer(m_first, "ALPHA");
    Tick();
    m_ui.Select(*m_dlg, IDC_LIST_SYSTEMS, 0);
    EXPECT_EQ(m_dlg->m_strSystemName, "ALPHA");
    EXPECT_TRUE(m_dlg->IsControlEnabled(IDOK));
}

}  // namespace
