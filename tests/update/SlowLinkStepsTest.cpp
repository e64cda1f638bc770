// The copy steps on slow links, on the fake clock against the scripted
// gateway. A gateway answers nothing while it takes in a file, so only a
// peer that stops taking data may end a transfer; what follows a file waits
// for the system to have taken it; the pause between two attempts stays a
// pause, with one reconnection and the window alive.
#include "CountingUi.h"
#include "StepsWireFixture.h"

#include "protocol/SocketUtil.h"
#include "session/SessionPeer.h"
#include "update/CopyFile.h"
#include "update/CopyNKProc.h"
#include "update/FileTransfer.h"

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

TEST_F(SlowLink, QuestionAfterTheStreamWaitsAsLongAsTheBytesAheadMayNeed)
{
    // After the last chunk the step asks for the size and sum of what it
    // sent, and goes on only once the system has answered: the answer comes
    // once the system has taken every byte ahead of the question, however
    // long they wait in a relay or in its buffers. The wait is bounded by
    // the question's 30 s plus those bytes at 16 KiB/s; the 45 s rule still
    // gives up bytes that stay in this computer's socket; Cancel ends it.
    enum Behind { kAnsweredAfterAMinute, kNeverAnswered, kStuckInTheSocket, kCancelled };
    struct Case {
        const char* name;
        bool image;
        Behind behind;
        bool failed;
        std::vector<std::string> lines;
    };
    constexpr int kChunks = 20;
    const std::string image = "\\Hard Disk2\\NK.BIN";
    const std::string file = "DATA\\BIG.BIN";
    const std::string checkedImage = "Checking File: " + image + "  Changes Detected ";
    const std::string checkedFile = "Checking File: " + file + "  Changes Detected ";
    const std::string movedImage = "Transfer File: " + image + " OKMoving NK.BINDone";
    const Case cases[] = {
        // Silence longer than 45 s is no sign of a dead link while the
        // system may still be taking the bytes in.
        {"OS image, answered a minute after the last chunk left", true, kAnsweredAfterAMinute, false,
         {checkedImage, movedImage}},
        {"file copy, answered a minute after the last chunk left", false, kAnsweredAfterAMinute, false,
         {checkedFile, "Transfer File: " + file + " OK"}},
        // The image is sent again, never moved unconfirmed.
        {"OS image, never answered", true, kNeverAnswered, false,
         {checkedImage, "Transfer File: " + image + kNotConfirmedText, checkedImage, movedImage}},
        {"file copy, its last chunks never leave this computer", false, kStuckInTheSocket, false,
         {checkedFile, "Transfer File: " + file + kSendingChunkText, checkedFile, "Transfer File: " + file + " OK"}},
        {"OS image, Cancel while waiting", true, kCancelled, true, {checkedImage, "Transfer File: " + image + kCancelledText}},
    };
    const std::string content = Content(kChunks * kChunk);
    // The question's 30 s plus the chunks' wire bytes (8 of header, 4 of
    // count, the data) at 16 KiB/s.
    const uint32_t limit = 30000 + static_cast<uint32_t>(uint64_t{kChunks} * (8 + 4 + kChunk) * 1000 / 16384);
    m_gateway.SetReceiveBuffer(32768);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_files.WriteFile(c.image ? "OS/X86C/NK.BIN" : "DATA/BIG.BIN", content);
        const int first = m_gateway.Connections() + 1;
        Connect();
        FixSendBuffer();
        m_gateway.Forget();
        // The fake times of the question behind the first stream, and of the
        // gateway's stop.
        auto askedAt = std::make_shared<std::atomic<uint32_t>>(0);
        auto stoppedAt = std::make_shared<std::atomic<uint32_t>>(0);
        auto chunks = std::make_shared<std::atomic<int>>(0);
        const uint32_t size = static_cast<uint32_t>(content.size());
        const uint32_t sum = ByteSum(content);
        m_gateway.SetHandler([&c, first, askedAt, stoppedAt, chunks, size, sum](const CReceivedRecord& r) -> Reply {
            if (r.connection != first)
                return std::nullopt;
            if (r.code == NV_MSG_FILE_CHUNK && ++*chunks == kChunks - 2 && c.behind == kStuckInTheSocket) {
                *stoppedAt = r.fakeMs;
                return GatewayActions{StopReading()};
            }
            const bool question = r.code == (c.image ? NV_MSG_CHECK_IMAGE : NV_MSG_CHECK_FILE);
            // Only the first question behind the stream.
            if (!question || *chunks < kChunks || *askedAt != 0)
                return std::nullopt;
            *askedAt = r.fakeMs;
            if (c.behind == kAnsweredAfterAMinute)
                return GatewayActions{SendAt(r.fakeMs + 60000, AnswerTo(r, [&](CNVMSG& m) {
                                                 m.PutInt(static_cast<int32_t>(size));
                                                 m.PutInt(static_cast<int32_t>(sum));
                                             }))};
            return GatewayActions{};
        });
        CCountingUi ui;
        CScopedUiBackend uiScope(&ui);
        auto step = MakeStep(c.image, m_files.Root());
        CRecordingHost host(MakeEntry(6, 8));
        uint32_t cancelAt = 0;
        if (c.behind == kCancelled)
            ui.onDispatch = [&] {
                if (*askedAt != 0 && m_clock.TickCount() >= *askedAt + 10000 && !host.cancelRequested) {
                    host.cancelRequested = true;
                    cancelAt = m_clock.TickCount();
                }
            };
        Run(*step, host);

        EXPECT_EQ(host.lines, c.lines);
        EXPECT_TRUE(step->IsFinished());
        EXPECT_EQ(step->HasFailed(), c.failed);
        if (!c.failed)
            ExpectKept(c.image ? image : file, content);
        const std::vector<CReceivedRecord> records = m_gateway.Records();
        // The first record of the next attempt (after its 1.5 s pause).
        const auto next = std::find_if(records.begin(), records.end(), [&](const CReceivedRecord& r) {
            if (c.behind == kStuckInTheSocket)
                return r.connection == first + 1;
            return r.fakeMs > *askedAt + CCopyFile::kRetryPauseMs &&
                   (r.code == NV_MSG_CHECK_FILE || r.code == NV_MSG_CHECK_IMAGE);
        });
        switch (c.behind) {
        case kAnsweredAfterAMinute:
            EXPECT_EQ(m_gateway.Connections(), first);
            EXPECT_EQ(m_gateway.Records(NV_MSG_MOVE_IMAGE).size(), c.image ? 1u : 0u);
            break;
        case kNeverAnswered:
            // A record's time is that of the sender's socket wait before it.
            ASSERT_NE(next, records.end());
            EXPECT_GE(next->fakeMs - *askedAt, limit + CCopyFile::kRetryPauseMs - 100);
            EXPECT_LE(next->fakeMs - *askedAt, limit + CCopyFile::kRetryPauseMs + 300);
            EXPECT_EQ(m_gateway.Records(NV_MSG_MOVE_IMAGE).size(), 1u) << "moved once, after the answer";
            break;
        case kStuckInTheSocket:
            // Given up 45 s after the last bytes left, not at the limit.
            ASSERT_NE(next, records.end());
            EXPECT_EQ(next->connection, first + 1);
            EXPECT_GT(next->fakeMs - *stoppedAt, CNVSocket::kDeadIdleMs);
            EXPECT_LT(next->fakeMs - *stoppedAt, CNVSocket::kDeadIdleMs + 8 * kSecondPerChunk);
            break;
        case kCancelled:
            EXPECT_NE(cancelAt, 0u);
            EXPECT_LE(m_clock.TickCount() - cancelAt, 100u) << "the wait went on after Cancel";
            EXPECT_TRUE(m_gateway.Records(NV_MSG_MOVE_IMAGE).empty());
            break;
        }
        EXPECT_LE(ui.LongestGap(m_runStart, m_clock.TickCount()), 100u) << "the window was not kept alive";
        m_gateway.SetHandler(nullptr);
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
