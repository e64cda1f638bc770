// A session (g_pServer) on the fake clock, connected to a peer the test
// drives by hand.
#pragma once

#include "SessionPeer.h"

#include "platform/Clock.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"

#include <gtest/gtest.h>

#include <memory>

namespace sessiontest {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = std::make_unique<CNVServer>();
        g_pServer = m_server.get();
    }
    void TearDown() override
    {
        m_server.reset();
        g_pServer = nullptr;
    }

    // Connects the session's socket to the peer (no hello), as OpenDirect
    // does before its login, and reads the preamble on the peer's side.
    void ConnectToPeer()
    {
        ASSERT_TRUE(m_server->GetSocket()->Connect(m_peer.Address(), false, kNoSocket, 3, nullptr));
        ASSERT_TRUE(m_peer.Accept());
        const Bytes preamble = m_peer.Read(21);
        ASSERT_EQ(std::string(preamble.begin(), preamble.end()), "CONNECTSERVERHOST\r\n\r\n");
    }

    // General polls until nothing more is handled (bounded).
    int PumpUntilQuiet(uint32_t waitMs = 10)
    {
        int r = NV_POLL_HANDLED;
        for (int i = 0; i < 64 && r == NV_POLL_HANDLED; ++i)
            r = m_server->PumpMessages(waitMs);
        return r;
    }

    CFakeClock m_clock{100000};
    CScopedClock m_scoped{&m_clock};
    CListeningPeer m_peer;
    std::unique_ptr<CNVServer> m_server;
};

}  // namespace sessiontest
