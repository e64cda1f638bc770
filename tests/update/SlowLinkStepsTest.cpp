// The copy steps on slow links, on the fake clock against the scripted
// gateway. A gateway answers nothing while it takes in a file, so only a
// peer that stops taking data may end a transfer; a request sent behind a
// file waits until the file has left; the pause between two attempts stays a
// pause, with one reconnection and the window alive.
#include "CountingUi.h"
#include "StepsWireFixture.h"

#include "protocol/SocketUtil.h"
#include "session/SessionPeer.h"
#include "update/CopyFile.h"
#include "update/CopyNKProc.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace updatetest;

namespace {

constexpr uint32_t kChunk = 100000;
constexpr uint32_t kSecondPerChunk = 1000;

std::unique_ptr<CUpdateProc> MakeStep(bool image, const std::string& root)
{
    if (image)
        return std::make_unique<CCopyNKProc>(root, 8);
    return std::make_unique<CCopyFile>(root, "DATA", "BIG.BIN", "BIG.BIN");
}

class SlowLink : public CStepsWireFixture {
protected:
    // Runs the OS image step or the copy of DATA\BIG.BIN at a second per
    // chunk; it ends well. The log lines.
    std::vector<std::string> RunSlowStep(bool image)
    {
        const auto step = MakeStep(image, m_files.Root());
        CRecordingHost host(MakeEntry(6, 8));
        MakeSlow(host);
        Run(*step, host);
        EXPECT_TRUE(step->IsFinished());
        EXPECT_FALSE(step->HasFailed());
        return host.lines;
    }
    // Every chunk takes a second of fake time; notes when each was accepted.
    void MakeSlow(CRecordingHost& host)
    {
        host.onTotalProgress = [this] {
            m_accepted.push_back(m_clock.TickCount());
            m_clock.Advance(kSecondPerChunk);
        };
    }
    // A send buffer on the session's side that holds a few chunks and stays
    // writable meanwhile, whatever the machine's defaults.
    void FixSendBuffer()
    {
        const int bytes = 1 << 20;
        ASSERT_EQ(::setsockopt(m_server->GetSocket()->GetHandle(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes), 0);
    }
    void ExpectKept(const std::string& name, const std::string& content)
    {
        const std::optional<Bytes> kept = m_gateway.File(name);
        ASSERT_TRUE(kept.has_value()) << name;
        EXPECT_TRUE(std::string(kept->begin(), kept->end()) == content) << name << " differs";
    }

    std::vector<uint32_t> m_accepted;
};

TEST_F(SlowLink, TransferOfAHundredSecondsToAGatewayThatAnswersNothing)
{
    // Neither chunks nor keep-alives get an answer. The link lives while the
    // socket takes the chunks; a gateway that stops reading is given up 45 s
    // after it took its last byte, and the next attempt starts over.
    struct Case {
        const char* name;
        bool image;
        int stopAfterChunk;  // on the attempt's first connection; 0: reads all
    };
    const Case cases[] = {
        {"file copy", false, 0},
        {"OS image", true, 0},
        {"file copy to a gateway that stops reading", false, 10},
    };
    const std::string content = Content(100 * kChunk);
    m_files.WriteFile("DATA/BIG.BIN", content);
    m_files.WriteFile("OS/X86C/NK.BIN", content);
    m_gateway.SetReceiveBuffer(32768);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int first = m_gateway.Connections() + 1;
        Connect();
        m_gateway.Forget();
        m_accepted.clear();
        auto chunks = std::make_shared<std::atomic<int>>(0);
        m_gateway.SetHandler([&c, first, chunks](const CReceivedRecord& r) -> Reply {
            if (r.code == NV_MSG_FILE_CHUNK && r.connection == first && ++*chunks == c.stopAfterChunk)
                return GatewayActions{StopReading()};
            return std::nullopt;
        });
        const std::vector<std::string> lines = RunSlowStep(c.image);

        const std::string name = c.image ? "\\Hard Disk2\\NK.BIN" : "DATA\\BIG.BIN";
        ExpectKept(name, content);
        const std::string checked = "Checking File: " + name + "  Changes Detected ";
        const std::string transfer = "Transfer File: " + name;
        const std::string done = transfer + (c.image ? " OKMoving NK.BINDone" : " OK");
        if (!c.stopAfterChunk) {
            EXPECT_EQ(lines, (std::vector<std::string>{checked, done}));
            EXPECT_EQ(m_gateway.Connections(), first);
            continue;
        }
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], checked);
        // Given up in the send of a chunk, or while waiting for room.
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Transfer File: DATA\\BIG\.BIN( Error Sending Chunk)?)")))
            << lines[1];
        EXPECT_EQ(lines[2], checked);
        EXPECT_EQ(lines[3], done);
        EXPECT_EQ(m_gateway.Connections(), first + 1);
        const std::vector<CReceivedRecord> records = m_gateway.Records();
        const auto again = std::find_if(records.begin(), records.end(),
                                        [first](const CReceivedRecord& r) { return r.connection == first + 1; });
        ASSERT_NE(again, records.end());
        uint32_t lastAccepted = 0;
        for (uint32_t at : m_accepted)
            if (at < again->fakeMs)
                lastAccepted = at;
        const uint32_t silence = again->fakeMs - lastAccepted;
        EXPECT_GT(silence, CNVSocket::kDeadIdleMs);
        EXPECT_LT(silence, CNVSocket::kDeadIdleMs + 2 * kSecondPerChunk);
    }
}

TEST_F(SlowLink, RequestsBehindAFileWaitUntilItHasLeft)
{
    // The gateway takes in the end of the file some seconds after the step
    // handed it to the socket, as a system that writes slowly does, and
    // answers what follows only then: sent at once, the move's 5 s and the
    // re-check's 30 s would run out while the file is still on its way.
    struct Case {
        const char* name;
        bool image;
        int chunks;
        uint32_t readAgainAfterMs;
        std::vector<std::string> lines;
    };
    const std::string image = "\\Hard Disk2\\NK.BIN";
    const std::string file = "DATA\\BIG.BIN";
    const Case cases[] = {
        {"OS image: the move", true, 20, 12000,
         {"Checking File: " + image + "  Changes Detected ", "Transfer File: " + image + " OKMoving NK.BINDone"}},
        // The system answers the re-check with another sum: only a re-check
        // that waits for its answer finds that out. (It does hold the file,
        // as the next attempt's check shows.)
        {"file copy: the re-check", false, 50, 40000,
         {"Checking File: " + file + "  Changes Detected ",
          "Transfer File: " + file + CCopyFile::kStoredDiffersText, "Checking File: " + file + "  CheckSum OK"}},
    };
    m_gateway.SetReceiveBuffer(32768);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = Content(static_cast<size_t>(c.chunks) * kChunk);
        m_files.WriteFile(c.image ? "OS/X86C/NK.BIN" : "DATA/BIG.BIN", content);
        Connect();
        FixSendBuffer();
        m_gateway.Forget();
        auto chunks = std::make_shared<std::atomic<int>>(0);
        auto checks = std::make_shared<std::atomic<int>>(0);
        m_gateway.SetHandler([&c, chunks, checks](const CReceivedRecord& r) -> Reply {
            // The last two chunks stay in the connection for a while.
            if (r.code == NV_MSG_FILE_CHUNK && ++*chunks == c.chunks - 2)
                return GatewayActions{StopReading(), ReadAgainAt(r.fakeMs + c.readAgainAfterMs)};
            if (r.code == NV_MSG_CHECK_FILE && ++*checks == 2)
                return GatewayActions{SendNow(AnswerTo(r, [&c](CNVMSG& m) {
                    m.PutInt(c.chunks * static_cast<int32_t>(kChunk));
                    m.PutInt(12345);
                }))};
            return std::nullopt;
        });
        const std::vector<std::string> lines = RunSlowStep(c.image);

        EXPECT_EQ(lines, c.lines);
        ExpectKept(c.image ? image : file, content);
    }
}

TEST_F(SlowLink, DrainWaitEndsAtItsBoundOrWithTheConnection)
{
    struct Case {
        const char* name;
        std::function<GatewayActions(const CReceivedRecord&)> onFirstChunk;
        uint32_t limitMs;
        int result;
        bool connected;
        uint32_t minMs;
        uint32_t maxMs;
    };
    const Case cases[] = {
        {"the gateway reads", [](const CReceivedRecord&) { return GatewayActions{}; }, 60000, 1, true, 0, 50},
        {"the gateway stops reading", [](const CReceivedRecord&) { return GatewayActions{StopReading()}; }, 5000, 0,
         true, 5000, 5050},
        {"the gateway stops reading, then closes",
         [](const CReceivedRecord& r) { return GatewayActions{StopReading(), CloseAt(r.fakeMs + 2000)}; }, 60000, 0,
         false, 2000, 2050},
    };
    m_gateway.SetReceiveBuffer(32768);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        FixSendBuffer();
        m_gateway.Forget();
        auto chunks = std::make_shared<std::atomic<int>>(0);
        m_gateway.SetHandler([&c, chunks](const CReceivedRecord& r) -> Reply {
            if (r.code == NV_MSG_FILE_CHUNK && ++*chunks == 1)
                return c.onFirstChunk(r);
            return std::nullopt;
        });
        const std::string data = Content(kChunk);
        for (int i = 0; i < 5; ++i) {
            CNVMSG chunk(0, NV_MSG_FILE_CHUNK);
            chunk.PutInt(static_cast<int32_t>(kChunk));
            chunk.PutBytes(data.data(), static_cast<int32_t>(kChunk));
            ASSERT_TRUE(m_server->SendStreamMessage(&chunk));
        }
        CCountingUi ui;
        CScopedUiBackend uiScope(&ui);
        CUpdateProc step;

        const uint32_t start = m_clock.TickCount();
        EXPECT_EQ(step.WaitSendDrained(c.limitMs), c.result);
        const uint32_t took = m_clock.TickCount() - start;

        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        EXPECT_EQ(m_server->IsConnected(), c.connected);
        EXPECT_LE(ui.LongestGap(start, m_clock.TickCount()), 20u) << "the window was not kept alive";
    }
}

// A way over the Internet that takes its time and fails.
class CSlowFailingWay : public CReconnectWay {
public:
    CSlowFailingWay(CFakeClock& clock, uint32_t ms, int* asked) : m_clock(clock), m_ms(ms), m_asked(asked) {}
    bool Reconnect(CNVServer& server, CStatusSink* sink) override
    {
        (void)server;
        (void)sink;
        ++*m_asked;
        m_clock.Advance(m_ms);
        return false;
    }

private:
    CFakeClock& m_clock;
    uint32_t m_ms;
    int* m_asked;
};

TEST_F(SlowLink, PauseBetweenAttemptsReconnectsOnceAndKeepsTheWindowAlive)
{
    enum How { kRefused, kDropped, kWay };
    struct Case {
        const char* name;
        How how;
        uint32_t wayMs;
        uint32_t maxMs;
    };
    // A connect to the stored address ends with the pause (its hello may add
    // its half-second settle); the Internet route takes as long as it takes.
    const Case cases[] = {
        {"stored address refuses", kRefused, 0, CCopyFile::kRetryPauseMs + 600},
        {"stored address drops every connection", kDropped, 0, CCopyFile::kRetryPauseMs + 600},
        {"Internet way failing at once", kWay, 0, CCopyFile::kRetryPauseMs + 60},
        {"Internet way taking 4 s", kWay, 4000, 4000 + 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server = std::make_unique<CNVServer>();
        g_pServer = m_server.get();
        int asked = 0;
        if (c.how == kRefused)
            m_server->SetStoredAddress(MakeAddress(127, 0, 0, 1, sessiontest::RefusedPort()));
        if (c.how == kDropped) {
            m_server->SetStoredAddress(m_gateway.Address());
            m_gateway.SetHandler([](const CReceivedRecord& r) -> Reply {
                if (r.code == NV_MSG_LOGIN)
                    return GatewayActions{CloseNow()};
                return std::nullopt;
            });
        }
        if (c.how == kWay) {
            m_server->SetConnectRequested(true);
            m_server->SetReconnectWay(std::make_unique<CSlowFailingWay>(m_clock, c.wayMs, &asked));
        }
        const int connectionsBefore = m_gateway.Connections();
        CCountingUi ui;
        CScopedUiBackend uiScope(&ui);
        CUpdateProc step;

        const uint32_t start = m_clock.TickCount();
        step.PauseForRetry(CCopyFile::kRetryPauseMs);
        const uint32_t took = m_clock.TickCount() - start;

        EXPECT_GE(took, CCopyFile::kRetryPauseMs);
        EXPECT_LE(took, c.maxMs);
        EXPECT_FALSE(m_server->IsConnected());
        if (c.how == kDropped) {
            EXPECT_TRUE(m_gateway.WaitIdle());
            EXPECT_EQ(m_gateway.Connections() - connectionsBefore, 1);
        }
        if (c.how == kWay) {
            EXPECT_EQ(asked, 1);
        } else {
            EXPECT_LE(ui.LongestGap(start, m_clock.TickCount()), 100u) << "the window was not kept alive";
        }
        EXPECT_FALSE(ui.dispatched.empty());
        m_gateway.SetHandler(nullptr);
    }
}

}  // namespace
