// Boards running their RAM loader join the main dialog's list from its timer.
// A board answers the dialog's loader finder from a loopback address here;
// the finder's broadcast query itself is refused on this computer's network,
// so only what the test sends arrives.
#include "app/NVUPDATEDlg.h"

#include "brick/Download.h"
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/Interfaces.h"
#include "platform/Socket.h"
#include "ui/headless/HeadlessUi.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A loader answer: code 1, status, length, mtu and flash block size, id.
std::vector<uint8_t> LoaderAnswer(uint8_t status, const std::string& id, bool withLength = true)
{
    std::vector<uint8_t> packet(kBrickPacketHeaderSize + id.size() + 1, 0);
    packet[0] = BRICK_CMD_QUERY;
    packet[1] = status;
    const uint16_t length = withLength ? static_cast<uint16_t>(id.size() + 1) : 0;
    std::memcpy(&packet[2], &length, 2);
    const uint32_t value = 1500u | (4096u << 16);
    std::memcpy(&packet[4], &value, 4);
    std::memcpy(&packet[8], id.data(), id.size());
    return packet;
}

class LoaderListingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dlg = std::make_unique<CNVUPDATEDlg>(IDD_NVUPDATE_DIALOG, std::vector<NvIpAddrRow>{});
        ASSERT_TRUE(m_dlg->Create());
        m_dlg->OnTimer(ID_DISCOVERY_TIMER);
        ASSERT_NE(m_dlg->m_pLoaderFinder, nullptr) << "the first tick makes the finder";
        ASSERT_NE(m_dlg->m_pLoaderFinder->GetLocalPort(), 0) << "and its query made its socket";

        m_board = NvCreateUdpSocket();
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr("127.0.0.2");
        ASSERT_TRUE(m_board != kNoSocket && NvBind(m_board, local));
        m_finder.sin_family = AF_INET;
        m_finder.sin_addr.s_addr = inet_addr("127.0.0.1");
        m_finder.sin_port = htons(m_dlg->m_pLoaderFinder->GetLocalPort());
    }
    void TearDown() override
    {
        if (m_dlg && m_dlg->IsWindow()) {
            m_dlg->OnCancel();
            m_dlg->DestroyWindow();
        }
        if (m_board != kNoSocket)
            NvCloseSocket(m_board);
    }

    // The board answers; the next tick takes it once it has arrived.
    void AnswerAndTick(const std::vector<uint8_t>& packet)
    {
        ASSERT_EQ(NvSendTo(m_board, packet.data(), static_cast<int>(packet.size()), m_finder),
                  static_cast<int>(packet.size()));
        WaitUntilArrived();
        m_dlg->OnTimer(ID_DISCOVERY_TIMER);
    }
    void WaitUntilArrived()
    {
        // The finder's socket is private to it; loopback delivers at once, so
        // a short real pause is enough (bounded, not a condition wait).
        ::poll(nullptr, 0, 20);
    }
    std::vector<std::string> ListTexts() const
    {
        std::vector<std::string> texts;
        for (int i = 0; i < m_dlg->m_listSystems.GetCount(); ++i)
            texts.push_back(m_dlg->m_listSystems.GetText(i));
        return texts;
    }
    const CSystemEntry& Entry(int index) const
    {
        return *static_cast<const CSystemEntry*>(m_dlg->m_listSystems.GetItemDataPtr(index));
    }

    CFakeClock m_clock{0xFFFF0000u};
    CScopedClock m_clockScope{&m_clock};
    CHeadlessUi m_ui;
    CScopedUiBackend m_uiScope{&m_ui};
    std::unique_ptr<CNVUPDATEDlg> m_dlg;
    NvSocket m_board = kNoSocket;
    sockaddr_in m_finder{};
};

TEST_F(LoaderListingTest, AnAnsweringBoardIsListedOnceAsARamLoader)
{
    AnswerAndTick(LoaderAnswer(BRICK_STATUS_LOADER_RUNNING, "LIGHT:1.0"));
    ASSERT_EQ(ListTexts(), std::vector<std::string>{"RAM LOADER(127.0.0.2)"});
    const CSystemEntry& entry = Entry(0);
    EXPECT_EQ(entry.name, "RAM LOADER(127.0.0.2)");
    EXPECT_EQ(entry.address, inet_addr("127.0.0.2"));
    EXPECT_EQ(entry.port, 80);
    EXPECT_EQ(entry.type, kTypeRamLoader);
    EXPECT_EQ(entry.subtype, 255);
    EXPECT_EQ(entry.brickKind, 0);

    // Answers on later ticks find the address listed.
    AnswerAndTick(LoaderAnswer(BRICK_STATUS_BOOTLOADER_IN_XMEM, "LIGHT:1.0"));
    m_dlg->OnTimer(ID_DISCOVERY_TIMER);
    EXPECT_EQ(ListTexts(), std::vector<std::string>{"RAM LOADER(127.0.0.2)"});
}

TEST_F(LoaderListingTest, AnAddressThatIsListedAlreadyGetsNoLoaderEntry)
{
    const int index = m_dlg->m_listSystems.AddString("ALPHA (127.0.0.2:5000)");
    m_dlg->m_listSystems.SetItemDataPtr(index, new CSystemEntry("ALPHA", inet_addr("127.0.0.2"), 5000, 2, 1));
    AnswerAndTick(LoaderAnswer(BRICK_STATUS_LOADER_RUNNING, "POOL:"));
    EXPECT_EQ(ListTexts(), std::vector<std::string>{"ALPHA (127.0.0.2:5000)"});
}

TEST_F(LoaderListingTest, AnAnswerWithoutLengthIsNoBoard)
{
    AnswerAndTick(LoaderAnswer(BRICK_STATUS_LOADER_RUNNING, "LIGHT:", false));
    EXPECT_TRUE(ListTexts().empty());
}

TEST_F(LoaderListingTest, TheEntryExpiresLikeAnyOtherAndComesBack)
{
    AnswerAndTick(LoaderAnswer(BRICK_STATUS_LOADER_RUNNING, "LIGHT:1.0"));
    ASSERT_EQ(ListTexts().size(), 1u);
    const uint32_t found = Entry(0).timeFound;

    // The loader entry is never refreshed by answers: it goes after 30 s.
    m_clock.Set(found + 30001);
    AnswerAndTick(LoaderAnswer(BRICK_STATUS_LOADER_RUNNING, "LIGHT:1.0"));
    EXPECT_TRUE(ListTexts().empty()) << "expired at the end of the tick";
    m_dlg->OnTimer(ID_DISCOVERY_TIMER);
    ASSERT_EQ(ListTexts(), std::vector<std::string>{"RAM LOADER(127.0.0.2)"});
    EXPECT_NE(Entry(0).timeFound, found);
}

} // namespace
