// Start on the Internet target: the discovery service (a scripted one on
// 127.0.0.1, named by "Serversoft.dat" beside this test program) says where
// the simulated system is, the gateway connection manager logs in, and the
// session carries on with that connection to the version check and the
// update dialog. Fake clock, as in the other Start tests.
#include "StartFlowFixture.h"

#include "platform/FileSystem.h"
#include "remote/ConnectDlg.h"
#include "session/SessionPeer.h"
#include "session/SimPeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

using namespace startflowtest;
using sessiontest::Bytes;
using sessiontest::CListeningPeer;
using sessiontest::CSimPeer;

namespace {

Bytes FoundAnswer(const std::string& address, uint16_t port)
{
    // Found, the byte nobody reads, then the address string: the service
    // writes its bytes without padding, so the payload is built by hand.
    Bytes p = {1, 0};
    const auto n = static_cast<uint32_t>(address.size());
    for (int i = 0; i < 4; ++i)
        p.push_back(static_cast<uint8_t>(n >> (8 * i)));
    p.insert(p.end(), address.begin(), address.end());
    p.insert(p.end(), (4 - n % 4) % 4, 0);
    p.push_back(static_cast<uint8_t>(port));
    p.push_back(static_cast<uint8_t>(port >> 8));
    p.push_back(1);   // public port open
    p.push_back(0);   // no relay
    return sessiontest::Image(0, 18004, p);
}

class InternetStart : public StartFlowFixture {
protected:
    void SetUp() override
    {
        StartFlowFixture::SetUp();
        std::string program;
        ASSERT_TRUE(NvGetProgramPath(&program));
        m_serverFile = program.substr(0, program.find_last_of('/') + 1) + "Serversoft.dat";
        std::ofstream(m_serverFile) << "127.0.0.1:" << m_discovery.Port();
    }
    void TearDown() override
    {
        if (m_service.joinable())
            m_service.join();
        std::remove(m_serverFile.c_str());
        StartFlowFixture::TearDown();
    }
    // The discovery service takes one lookup, notes the name asked for and
    // gives answer.
    void ServeOneLookup(const Bytes& answer)
    {
        m_service = std::thread([this, answer] {
            if (!m_discovery.Accept())
                return;
            Bytes request;
            if (!m_discovery.ReadRecord(&request))
                return;
            CNVMSG asked(request.data());
            asked.GetString(&m_askedName);
            m_discovery.Write(answer);
        });
    }
    void StartInternet(const std::string& name, const std::string& password)
    {
        Open();
        m_ui.Click(*m_dlg, IDC_TARGET_INTERNET);
        m_ui.Type(*m_dlg, IDC_SYSTEM_NAME, name);
        m_ui.Type(*m_dlg, IDC_PASSWORD, password);
        m_ui.AnswerNextMessageBox(IDYES);
        m_ui.Click(*m_dlg, IDOK);
        if (m_service.joinable())
            m_service.join();
    }

    CListeningPeer m_discovery;
    std::thread m_service;
    std::string m_serverFile;
    std::string m_askedName;
};

TEST_F(InternetStart, DiscoveredSystemIsUpdatedOverTheHandedOverConnection)
{
    CSimPeer system("s3cret");
    ASSERT_NE(system.Port(), 0) << "the simulator did not start";
    ServeOneLookup(FoundAnswer("127.0.0.1", system.Port()));
    CancelNextUpdate();

    StartInternet("Villa", "s3cret");

    EXPECT_EQ(m_askedName, "Villa");
    ASSERT_TRUE(m_seen.has_value()) << "the update dialog ran";
    EXPECT_TRUE(m_seen->loggedIn);
    EXPECT_EQ(m_seen->entry.name, "Villa");
    EXPECT_EQ(m_ui.FindDialog(IDD_CONNECTING), nullptr);
    EXPECT_EQ(m_ui.MessageBoxes().size(), 1u) << "only the warning";
    EXPECT_NE(g_pServer, nullptr);
}

TEST_F(InternetStart, FailedLookupLeavesTheLastLineFiveSecondsThenDeletesTheSession)
{
    ServeOneLookup(sessiontest::StringAnswer(0, 18000, "Maintenance"));
    const uint32_t before = GetTickCountMs();

    StartInternet("Villa", "s3cret");

    EXPECT_EQ(m_askedName, "Villa");
    EXPECT_GE(GetTickCountMs() - before, 5000u);
    EXPECT_EQ(m_ui.FindDialog(IDD_CONNECTING), nullptr);
    EXPECT_FALSE(m_seen.has_value());
    EXPECT_EQ(g_pServer, nullptr);
    EXPECT_EQ(m_ui.MessageBoxes().size(), 1u) << "no message box of its own";
}

TEST_F(InternetStart, AddressWithPortSkipsTheDiscoveryService)
{
    StartInternet("127.0.0.1:5000", "s3cret");

    EXPECT_FALSE(m_discovery.Accept(0)) << "nobody asked the discovery service";
    EXPECT_EQ(g_pServer, nullptr);
    EXPECT_FALSE(m_seen.has_value());
}

}  // namespace
