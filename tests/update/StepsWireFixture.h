// The fixture of the step tests against the scripted gateway: a session
// connected to it on its fake clock, a temporary release folder, and helpers
// that read what went over the wire.
#pragma once

#include "RecordingHost.h"
#include "ScriptedGateway.h"
#include "platform/TempTree.h"

#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"
#include "update/UpdateProc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace updatetest {

using ItemCalls = std::vector<std::pair<uint32_t, uint32_t>>;
using Reply = CScriptedGateway::Reply;

// File content that shows a shifted, repeated or missing chunk.
inline std::string Content(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

inline uint32_t ByteSum(const std::string& bytes)
{
    uint32_t sum = 0;
    for (unsigned char b : bytes)
        sum += b;
    return sum;
}

inline ItemCalls ItemCallsOf(const CRecordingHost& host)
{
    ItemCalls calls;
    for (const auto& c : host.itemCalls)
        calls.emplace_back(c.done, c.total);
    return calls;
}

// The dots run together at the end of a text, counted.
inline int DotsAfter(const std::string& line, const std::string& prefix)
{
    if (line.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const size_t end = line.find_first_not_of('.', prefix.size());
    return static_cast<int>((end == std::string::npos ? line.size() : end) - prefix.size());
}

// Sizes of the 14000 chunks and their data put together, checking the frame
// of each: sink number 0, int32 n, n bytes, zero padding to 4.
struct CChunks {
    std::vector<uint32_t> sizes;
    std::string data;
};
inline CChunks ChunksOf(const std::vector<CReceivedRecord>& records)
{
    CChunks chunks;
    for (const CReceivedRecord& r : records) {
        if (r.code != NV_MSG_FILE_CHUNK)
            continue;
        EXPECT_EQ(r.sink, 0);
        CFields fields(r);
        const uint32_t n = static_cast<uint32_t>(fields.Int());
        EXPECT_EQ(r.payload.size(), 4 + (n + 3) / 4 * 4);
        if (r.payload.size() < 4 + n)
            continue;
        chunks.sizes.push_back(n);
        chunks.data.append(r.payload.begin() + 4, r.payload.begin() + 4 + n);
        for (size_t i = 4 + n; i < r.payload.size(); ++i)
            EXPECT_EQ(r.payload[i], 0);
    }
    return chunks;
}

inline std::vector<int16_t> CodesWithout(const std::vector<CReceivedRecord>& records, int16_t skipped)
{
    std::vector<int16_t> codes;
    for (const CReceivedRecord& r : records)
        if (r.code != skipped)
            codes.push_back(r.code);
    return codes;
}

// A handler that stays silent for one code and answers the rest as usual.
inline CScriptedGateway::Handler SilentFor(int16_t code)
{
    return [code](const CReceivedRecord& r) -> Reply {
        if (r.code == code)
            return GatewayActions{};
        return std::nullopt;
    };
}

class CStepsWireFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_gateway.Ok());
        ASSERT_TRUE(m_files.Ok());
        m_server = std::make_unique<CNVServer>();
        g_pServer = m_server.get();
    }
    void TearDown() override
    {
        // The cases a handler looks at are gone with the test body.
        m_gateway.SetHandler(nullptr);
        m_server.reset();
        g_pServer = nullptr;
        EXPECT_EQ(m_gateway.SettleTimeouts(), 0);
        EXPECT_EQ(m_gateway.ProtocolErrors(), 0);
    }

    // The session's connection to the gateway, opened and stored as
    // OpenDirect does before it logs in (the steps need no login), so a
    // session that finds the line dead reconnects in its next general poll.
    void Connect()
    {
        m_server->SetStoredAddress(m_gateway.Address());
        ASSERT_TRUE(m_server->GetSocket()->Connect(m_gateway.Address(), false, kNoSocket, 3, nullptr));
    }

    // Runs the step and returns the fake milliseconds it took; the gateway
    // has taken in everything the step sent when this returns.
    uint32_t Run(CUpdateProc& step, CRecordingHost& host)
    {
        const uint32_t start = m_clock.TickCount();
        m_runStart = start;
        step.Execute(host);
        EXPECT_TRUE(m_gateway.WaitIdle());
        return m_clock.TickCount() - start;
    }

    CScriptedGateway m_gateway;
    CGatewayClock m_clock{m_gateway, 100000};
    CScopedClock m_scoped{&m_clock};
    CTempTree m_files;
    std::unique_ptr<CNVServer> m_server;
    uint32_t m_runStart = 0;
};

}  // namespace updatetest
