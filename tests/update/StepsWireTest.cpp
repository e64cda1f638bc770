// The update steps byte for byte against a scripted gateway on loopback, on
// the fake clock: what each step puts on the wire, how it judges the answers
// (or their absence, after how long), and what the technician reads.
#include "StepsWireFixture.h"

#include "update/CopyFile.h"
#include "update/CopyNKProc.h"
#include "update/ControlSteps.h"
#include "update/Plan.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace updatetest;

namespace {

// Each test below starts from a fresh fixture: a scripted gateway, its fake clock started at
// 100000, a temporary release folder, and a new server installed as g_pServer, which is torn down
// again and checked for settle timeouts and protocol errors.
class StepsWire : public CStepsWireFixture {};

// Keeps the fake time of every line added and every text appended.
class CTimedHost : public CRecordingHost {
public:
    using CRecordingHost::CRecordingHost;
    // The base class records the line first, so host.lines already holds it when its time is
    // stored; the time is the one GetTickCountMs reports while the test's clock is in force.
    void AddLine(const std::string& text) override
    {
        CRecordingHost::AddLine(text);
        m_events.push_back({text, GetTickCountMs()});
    }
    // An appended piece is stored on its own rather than as the whole line, so TimeOf("  Changes
    // Detected ") finds the moment that fragment was added to an earlier line.
    void AppendToLastLine(const std::string& text) override
    {
        CRecordingHost::AppendToLastLine(text);
        m_events.push_back({text, GetTickCountMs()});
    }
    // When text was first added or appended; fails the test when it never was.
    uint32_t TimeOf(const std::string& text) const
    {
        // The first match wins: a text written once per attempt is timed at its first writing,
        // which is what the timing tests compare against the first transfer line.
        for (const auto& [written, at] : m_events)
            if (written == text)
                return at;
        // A non-fatal failure: the test goes on with 0 as the time, and the missing text is
        // already reported by name.
        ADD_FAILURE() << "\"" << text << "\" was never written";
        return 0;
    }

private:
    // Each written text with the tick it was written at, in the order the step wrote them.
    std::vector<std::pair<std::string, uint32_t>> m_events;
};

// The gateway's fake clock that calls a hook before every sleep and socket
// wait of the product: a test changes the world "during" a wait.
class CHookedClock : public CGatewayClock {
public:
    // The clock starts at the given tick, so a test that swaps it in mid-test passes the current
    // fake time and time does not jump backwards.
    CHookedClock(CScriptedGateway& gateway, uint32_t start, std::function<void()> hook)
        : CGatewayClock(gateway, start), m_hook(std::move(hook))
    {
    }
    // The hook runs before the wait rather than after, so whatever it changes is already in place
    // when the product's code resumes from the sleep.
    void Sleep(uint32_t ms) override
    {
        m_hook();
        CGatewayClock::Sleep(ms);
    }
    // Socket waits get the same hook; the base result is passed back unchanged, so the product
    // sees the usual readiness answer.
    int WaitFd(NvSocket fd, bool wantWrite, uint32_t ms) override
    {
        m_hook();
        return CGatewayClock::WaitFd(fd, wantWrite, ms);
    }

private:
    std::function<void()> m_hook;
};

// rfind(prefix, 0) can only match at position 0, which makes it a starts-with test; for example
// "Transfer File: X OK" counts for the prefix "Transfer File: ".
size_t CountBeginning(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// --- File copy ------------------------------------------------------------

TEST_F(StepsWire, CopyFilePutsTheFileOnTheWireInItsChunks)
{
    // One row per kind of copy: a gateway PC (type 6) and the empty and root cases are cut into
    // 100000-byte chunks, and a board (type 5) into 1000-byte chunks, as the expected lists show.
    struct Case {
        const char* name;
        uint8_t type;
        const char* folder;
        const char* source;
        const char* target;
        size_t size;
        const char* checkedName;  // the 14030 name, asked before and after; null: a board, never asked
        int16_t beginCode;
        const char* beginName;
        std::vector<uint32_t> chunks;
        std::vector<std::string> lines;  // after the "Start" line already there
        // Pairs of (done, total) as reported per item: (0, 100) first and (100, 100) last, with
        // (offset, size) before each chunk in between; 250001 bytes give offsets 0, 100000 and
        // 200000 against 250001.
        ItemCalls itemCalls;
    };
    // The board row has no check, so nothing starts a new line and "  Changes Detected " is
    // appended to the existing "Start"; the root row's empty folder yields the name
    // "\NVCONFIG.EXE" with a leading backslash.
    const Case cases[] = {
        {"gateway PC, 250001 bytes", 6, "FONTS", "ARIAL.TTF", "ARIAL.TTF", 250001, "FONTS\\ARIAL.TTF",
         NV_MSG_BEGIN_FILE, "FONTS\\ARIAL.TTF", {100000, 100000, 50001},
         {"Start", "Checking File: FONTS\\ARIAL.TTF  Changes Detected ", "Transfer File: FONTS\\ARIAL.TTF OK"},
         {{0, 100}, {0, 250001}, {100000, 250001}, {200000, 250001}, {100, 100}}},
        {"board, 2500 bytes under the bare target name", 5, "FONTS", "NEWARIAL.TTF", "ARIAL.TTF", 2500, nullptr,
         NV_MSG_BEGIN_IMAGE, "ARIAL.TTF", {1000, 1000, 500},
         {"Start  Changes Detected ", "Transfer File: FONTS\\ARIAL.TTF OK"},
         {{0, 100}, {0, 2500}, {1000, 2500}, {2000, 2500}, {100, 100}}},
        {"file of the release root", 6, "", "NVCONFIG.EXE", "NVCONFIG.EXE", 300, "\\NVCONFIG.EXE",
         NV_MSG_BEGIN_FILE, "\\NVCONFIG.EXE", {300},
         {"Start", "Checking File: \\NVCONFIG.EXE  Changes Detected ", "Transfer File: \\NVCONFIG.EXE OK"},
         {{0, 100}, {0, 300}, {100, 100}}},
        {"empty file", 7, "DATA", "EMPTY.DAT", "EMPTY.DAT", 0, "DATA\\EMPTY.DAT", NV_MSG_BEGIN_FILE,
         "DATA\\EMPTY.DAT", {},
         {"Start", "Checking File: DATA\\EMPTY.DAT  Changes Detected ", "Transfer File: DATA\\EMPTY.DAT OK"},
         {{0, 100}, {100, 100}}},
    };
    // One connection serves all rows; none of them closes it.
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The gateway's records are forgotten between rows, so each row's code and chunk checks
        // see only its own traffic.
        m_gateway.Forget();
        const std::string content = Content(c.size);
        // On disk the folder is joined with "/", or left off when empty, while the names on the
        // wire use backslashes.
        m_files.WriteFile(std::string(c.folder) + (*c.folder ? "/" : "") + c.source, content);
        // In the board row the file is read from NEWARIAL.TTF but announced under the target name
        // ARIAL.TTF; the transfer line still shows the folder with the target name.
        CCopyFile step(m_files.Root(), c.folder, c.source, c.target);
        CRecordingHost host(MakeEntry(c.type));
        // A line is already there so the test sees whether the step appends to the last line or
        // starts a new one.
        host.lines = {"Start"};

        Run(step, host);

        EXPECT_TRUE(step.IsFinished());
        EXPECT_FALSE(step.HasFailed());
        EXPECT_EQ(step.GetDoneSize(), c.size);
        EXPECT_EQ(host.lines, c.lines);
        EXPECT_EQ(ItemCallsOf(host), c.itemCalls);
        // One total update per chunk: 3, 3, 1 and 0 for the four rows.
        EXPECT_EQ(host.totalUpdates, static_cast<int>(c.chunks.size()));

        const std::vector<CReceivedRecord> records = m_gateway.Records();
        std::vector<int16_t> expectedCodes;
        // Keep-alives are left out below because the session sends them on its own timing; the
        // expected order is check, begin, the chunks, then the check again.
        if (c.checkedName)
            expectedCodes.push_back(NV_MSG_CHECK_FILE);
        expectedCodes.push_back(c.beginCode);
        expectedCodes.insert(expectedCodes.end(), c.chunks.size(), NV_MSG_FILE_CHUNK);
        // Nothing acknowledges the last chunk: the system is asked again.
        if (c.checkedName)
            expectedCodes.push_back(NV_MSG_CHECK_FILE);
        EXPECT_EQ(CodesWithout(records, NV_MSG_KEEP_ALIVE), expectedCodes);

        // Each check carries only the name being checked; WholeAndRead confirms no field follows
        // it.
        for (const CReceivedRecord& check : m_gateway.Records(NV_MSG_CHECK_FILE)) {
            CFields fields(check);
            EXPECT_EQ(fields.String(), c.checkedName);
            EXPECT_TRUE(fields.WholeAndRead());
        }
        const auto begins = m_gateway.Records(c.beginCode);
        ASSERT_EQ(begins.size(), 1u);
        CFields begin(begins[0]);
        EXPECT_EQ(begin.String(), c.beginName);
        // The size goes out twice as two int32 fields, both equal to the file length.
        EXPECT_EQ(begin.Int(), static_cast<int32_t>(c.size));
        EXPECT_EQ(begin.Int(), static_cast<int32_t>(c.size));
        EXPECT_TRUE(begin.WholeAndRead());

        // ChunksOf also checks each chunk's frame and padding; joining the data and comparing it
        // whole catches a shifted, repeated or missing chunk that the sizes alone would not.
        const CChunks chunks = ChunksOf(records);
        EXPECT_EQ(chunks.sizes, c.chunks);
        // Compared with == instead of EXPECT_EQ so that a failure prints the message, not two
        // strings of up to 250001 bytes.
        EXPECT_TRUE(chunks.data == content) << "the chunks put together differ from the file";
    }
}

TEST_F(StepsWire, CopyFileSkipsOnlyAFileWhoseSizeAndSumBothMatch)
{
    const std::string content = Content(300);
    const int32_t size = 300;
    // The sum of 300 bytes is at most 300 * 255 = 76500, so it fits an int32.
    const int32_t sum = static_cast<int32_t>(ByteSum(content));
    struct Case {
        const char* name;
        bool answered;
        std::vector<int32_t> answer;  // the 14031 fields
        bool transferred;
    };
    // Only the row whose answer matches both the size and the sum skips the transfer; a short
    // answer or a mismatch in either value sends the file.
    const Case cases[] = {
        {"no answer", false, {}, true},
        {"one integer only", true, {size}, true},
        {"another sum", true, {size, sum + 1}, true},
        {"another size", true, {size + 1, sum}, true},
        {"same size and sum", true, {size, sum}, false},
    };
    m_files.WriteFile("FONTS/ARIAL.TTF", content);
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_gateway.Forget();
        // Only the first check is scripted; anything later is the gateway's own.
        auto checks = std::make_shared<std::atomic<int>>(0);
        // The counter sits behind a shared_ptr, so the handler's copy and this row refer to one
        // count; the row itself is captured by value.
        m_gateway.SetHandler([c, checks](const CReceivedRecord& r) -> Reply {
            // The first check counts 1 and is scripted; the check after the transfer counts 2 and
            // gets the gateway's usual answer.
            if (r.code != NV_MSG_CHECK_FILE || ++*checks > 1)
                return std::nullopt;
            // An empty action list means no reply at all, unlike nullopt, which leaves the record
            // to the gateway's usual handling.
            if (!c.answered)
                return GatewayActions{};
            // The reply to this check carries the row's integers as its fields, in order.
            return GatewayActions{SendNow(AnswerTo(r, [&c](CNVMSG& m) {
                for (int32_t v : c.answer)
                    m.PutInt(v);
            }))};
        });
        CCopyFile step(m_files.Root(), "FONTS", "ARIAL.TTF", "ARIAL.TTF");
        CRecordingHost host(MakeEntry(6));

        const uint32_t took = Run(step, host);

        EXPECT_TRUE(step.IsFinished());
        EXPECT_FALSE(step.HasFailed());
        EXPECT_EQ(step.GetDoneSize(), 300u);
        // A skipped file leaves exactly one line, ending "CheckSum OK", and exactly one request on
        // the wire: no begin, no chunks and no second check.
        if (c.transferred) {
            EXPECT_EQ(host.lines, (std::vector<std::string>{"Checking File: FONTS\\ARIAL.TTF  Changes Detected ",
                                                            "Transfer File: FONTS\\ARIAL.TTF OK"}));
            EXPECT_EQ(ChunksOf(m_gateway.Records()).data, content);
        } else {
            EXPECT_EQ(host.lines, std::vector<std::string>{"Checking File: FONTS\\ARIAL.TTF  CheckSum OK"});
            EXPECT_EQ(CodesWithout(m_gateway.Records(), NV_MSG_KEEP_ALIVE),
                      std::vector<int16_t>{NV_MSG_CHECK_FILE});
        }
        // An unanswered check is given its 30 s, then the file goes out.
        if (!c.answered) {
            // The whole run takes at least the check's 30 s; the begin request must then follow
            // within 200 ms of that wait's end.
            EXPECT_GE(took, 30000u);
            const auto begins = m_gateway.Records(NV_MSG_BEGIN_FILE);
            ASSERT_EQ(begins.size(), 1u);
            EXPECT_GE(begins[0].fakeMs - m_runStart, 30000u);
            EXPECT_LT(begins[0].fakeMs - m_runStart, 30200u) << "the check held the transfer up past its 30 s";
        } else {
            // Answered checks are settled without any wait, so the run stays under one fake
            // second.
            EXPECT_LT(took, 1000u);
        }
    }
}

// NVPLAYER.EXE, in any letter case, gets a single attempt and no pause: its
// failure is a warning and the step succeeds. Any other file gets five
// attempts with a pause after each.
TEST_F(StepsWire, PlayerProgramGetsOneAttemptAndOnlyAWarning)
{
    struct Case {
        const char* name;
        uint8_t type;
        const char* source;
        bool player;
    };
    const Case cases[] = {
        {"gateway PC", 6, "NVPLAYER.EXE", true},
        {"gateway PC, lower case", 6, "nvplayer.exe", true},
        {"this computer, mixed case", kTypeLocalMachine, "NvPlayer.Exe", true},
        {"gateway PC, another program", 6, "NVPLAYERS.EXE", false},
        {"this computer, another program", kTypeLocalMachine, "GATEWAY.EXE", false},
    };
    // The warning must be the last line and must appear only for the player program.
    const std::string warning = "WARNING: Failed to update NVPLAYER.EXE";
    // Every copy fails: the gateway never takes a transfer, and this
    // computer has no installation folder to copy into.
    m_gateway.SetHandler(SilentFor(NV_MSG_BEGIN_FILE));
    // One connection serves all rows; the step never closes it.
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_gateway.Forget();
        // The file sits at the release root, so the step is built with an empty folder.
        m_files.WriteFile(c.source, Content(300));
        CCopyFile step(m_files.Root(), "", c.source, c.source);
        CRecordingHost host(MakeEntry(c.type));

        const uint32_t took = Run(step, host);

        // On this computer nothing goes over the wire, so the gateway counts are checked only for
        // the other types.
        const bool local = c.type == kTypeLocalMachine;
        // One attempt for the player program, in any letter case; NVPLAYERS.EXE, differing by one
        // letter, gets the full count.
        const uint32_t attempts = c.player ? 1 : CCopyFile::kAttempts;
        EXPECT_TRUE(step.IsFinished());
        EXPECT_EQ(step.HasFailed(), !c.player);
        // Each attempt starts a "Transfer File: " line, so their number equals the number of
        // attempts.
        EXPECT_EQ(CountBeginning(host.lines, "Transfer File: "), attempts);
        if (!local) {
            EXPECT_EQ(m_gateway.Records(NV_MSG_BEGIN_FILE).size(), attempts);
        }
        EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), warning), c.player ? 1 : 0);
        if (c.player) {
            ASSERT_FALSE(host.lines.empty());
            EXPECT_EQ(host.lines.back(), warning);
        }
        // An attempt on the gateway waits out the begin request's 60 s.
        const uint32_t attemptMs = local ? 0 : 60000;
        // A pause follows every attempt, including the last; for example, five failing gateway
        // attempts take at least 5 * 60000 ms plus five pauses.
        const uint32_t pausesMs = c.player ? 0 : attempts * CCopyFile::kRetryPauseMs;
        EXPECT_GE(took, attempts * attemptMs + pausesMs);
        // Up to 200 ms over per attempt is allowed for the fake clock's steps.
        EXPECT_LT(took, attempts * (attemptMs + 200) + pausesMs);
    }
}

// The begin request (14032 to a gateway PC, 14020 to a board and for the OS
// image) is given 60 s: an answer at 45 s lets the file go out, none fails
// the attempt at 60 s. Only the first attempt's request is scripted.
TEST_F(StepsWire, BeginTransferIsAwaitedSixtySeconds)
{
    struct Case {
        const char* name;
        bool image;
        uint8_t type;
        int16_t code;
        const char* transferLine;  // written as the request goes out
    };
    const Case cases[] = {
        {"file to a gateway PC", false, 6, NV_MSG_BEGIN_FILE, "Transfer File: FONTS\\ARIAL.TTF"},
        {"file to a board", false, 5, NV_MSG_BEGIN_IMAGE, "Transfer File: FONTS\\ARIAL.TTF"},
        {"OS image", true, 6, NV_MSG_BEGIN_IMAGE, "Transfer File: \\Hard Disk2\\NK.BIN"},
    };
    // Each row runs twice: once answered 45 s after the request, once never answered.
    enum Answer { kAfter45s, kNever };
    const std::string content = Content(2500);
    m_files.WriteFile("FONTS/ARIAL.TTF", content);
    m_files.WriteFile("OS/X86C/NK.BIN", content);
    Connect();
    for (const Case& c : cases) {
        for (Answer answer : {kAfter45s, kNever}) {
            SCOPED_TRACE(std::string(c.name) + (answer == kNever ? ", never answered" : ", answered after 45 s"));
            m_gateway.Forget();
            auto seen = std::make_shared<std::atomic<int>>(0);
            // Only the first begin request of the row's code is scripted; a retry counts 2 and
            // gets the gateway's usual answer, so the never-answered runs still finish their
            // transfer.
            m_gateway.SetHandler([&c, answer, seen](const CReceivedRecord& r) -> Reply {
                if (r.code != c.code || ++*seen > 1)
                    return std::nullopt;
                if (answer == kNever)
                    return GatewayActions{};
                // The answer is scheduled 45 fake seconds after the request's own arrival time,
                // inside the 60 s the step waits.
                return GatewayActions{SendAt(r.fakeMs + 45000, AnswerTo(r))};
            });
            std::unique_ptr<CUpdateProc> step;
            // Both kinds of step run through the same CUpdateProc interface, so the checks below
            // do not depend on which one was built.
            if (c.image)
                step = std::make_unique<CCopyNKProc>(m_files.Root(), 8);
            else
                step = std::make_unique<CCopyFile>(m_files.Root(), "FONTS", "ARIAL.TTF", "ARIAL.TTF");
            // A timed host, so the gap between the transfer line and the refusal line can be
            // measured.
            CTimedHost host(MakeEntry(c.type, 8));

            Run(*step, host);

            EXPECT_TRUE(step->IsFinished());
            EXPECT_FALSE(step->HasFailed());
            const std::vector<CReceivedRecord> begins = m_gateway.Records(c.code);
            const std::vector<CReceivedRecord> chunks = m_gateway.Records(NV_MSG_FILE_CHUNK);
            ASSERT_FALSE(begins.empty());
            ASSERT_FALSE(chunks.empty());
            if (answer == kAfter45s) {
                EXPECT_EQ(begins.size(), 1u);
                // The first chunk cannot leave before the answer, which comes 45 s after the
                // request.
                EXPECT_GE(chunks[0].fakeMs - begins[0].fakeMs, 45000u);
                EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), "Cannot Send File, refused by gateway"), 0);
            } else {
                // The second attempt is answered as usual.
                EXPECT_EQ(begins.size(), 2u);
                // The refusal line ends the wait: 60 s from when the transfer line and its request
                // went out, with 200 ms of slack.
                const uint32_t waited =
                    host.TimeOf("Cannot Send File, refused by gateway") - host.TimeOf(c.transferLine);
                EXPECT_GE(waited, 60000u);
                EXPECT_LT(waited, 60200u);
            }
            // Either way the file arrives exactly once and intact.
            EXPECT_TRUE(ChunksOf(m_gateway.Records()).data == content) << "the chunks put together differ from the file";
        }
    }
}

// A chunk whose read comes up short, because the source was cut under the
// step, is read again after the pause from the chunk's own first byte: the
// system receives the file, not the file shifted by what the short read took.
TEST_F(StepsWire, ChunkIsReadAgainFromItsOwnStart)
{
    // 250001 bytes make chunks of 100000, 100000 and 50001 bytes.
    const std::string content = Content(250001);
    m_files.WriteFile("FONTS/ARIAL.TTF", content);
    const std::string path = m_files.Path("FONTS/ARIAL.TTF");
    CRecordingHost host(MakeEntry(6));
    // Cut in the middle of the second chunk once the first is out, and
    // restored in the pause after the failed read.
    bool cut = false;
    // Runs on every total progress report, but truncates only once; 150000 lies inside the second
    // chunk's range from 100000 to 200000, so that read comes up 50000 bytes short.
    host.onTotalProgress = [&] {
        if (!cut && ::truncate(path.c_str(), 150000) == 0)
            cut = true;
    };
    // Called before every fake sleep and socket wait, but it writes the file back only once the
    // last line starts with "Error Reading", which puts the restore inside the pause after the
    // failed read.
    auto restore = [&] {
        if (cut && !host.lines.empty() && host.lines.back().rfind("Error Reading", 0) == 0) {
            m_files.WriteFile("FONTS/ARIAL.TTF", content);
            cut = false;
        }
    };
    // The hooked clock starts at the fixture clock's current tick and is installed for the rest of
    // the test, taking the place of the fixture's clock.
    CHookedClock clock(m_gateway, m_clock.TickCount(), restore);
    CScopedClock scoped(&clock);
    Connect();
    CCopyFile step(m_files.Root(), "FONTS", "ARIAL.TTF", "ARIAL.TTF");

    Run(step, host);

    EXPECT_TRUE(step.IsFinished());
    EXPECT_FALSE(step.HasFailed());
    // The transfer's " OK" ends the error line, the last one.
    ASSERT_EQ(host.lines.size(), 3u) << testing::PrintToString(host.lines);
    EXPECT_EQ(host.lines[1], "Transfer File: FONTS\\ARIAL.TTF");
    // The error names the 100000 bytes asked for, the chunk's start at 100000 and the file's
    // 250001; the error number after "ERROR = " may be any digits.
    EXPECT_TRUE(std::regex_match(host.lines[2],
                                 std::regex(R"(Error Reading 100000 bytes at 100000 of 250001 ERROR = \d+ OK)")))
        << host.lines[2];
    // A single begin request means the short read was retried within the same attempt, not by
    // starting the transfer over.
    EXPECT_EQ(m_gateway.Records(NV_MSG_BEGIN_FILE).size(), 1u) << "the attempt failed";
    const CChunks chunks = ChunksOf(m_gateway.Records());
    // Unchanged chunk sizes show the second chunk was read again from byte 100000 rather than
    // resumed after the short part.
    EXPECT_EQ(chunks.sizes, (std::vector<uint32_t>{100000, 100000, 50001}));
    EXPECT_TRUE(chunks.data == content) << "the chunks put together differ from the file";
}

TEST_F(StepsWire, FileGrownToTwoGigabytesAfterThePlanIsNotAnnounced)
{
    // The plan measured a small file; by the time its step runs the file has
    // grown (sparse: nothing is written). Its length no longer fits the begin
    // request's 32 bits: every attempt says so, and nothing is announced. One
    // byte less still fits and is announced.
    struct Case {
        const char* name;
        bool image;
        uint64_t size;
        bool announced;
    };
    // 2^31 is one more than INT32_MAX and is not announced, while 2^31 - 1 equals INT32_MAX, fits,
    // and is announced; 2^32 + 10 has low 32 bits that would read as 10.
    const Case cases[] = {
        {"file copy, 4 GB and 10 bytes", false, (uint64_t{1} << 32) + 10, false},
        {"file copy, 2 GB", false, uint64_t{1} << 31, false},
        {"OS image, 4 GB", true, uint64_t{1} << 32, false},
        {"file copy, 2 GB less one byte", false, (uint64_t{1} << 31) - 1, true},
        {"OS image, 2 GB less one byte", true, (uint64_t{1} << 31) - 1, true},
    };
    // A step that streamed gigabytes of zeros would be hung up on at once.
    m_gateway.SetHandler([](const CReceivedRecord& r) -> Reply {
        // Hanging up on the first chunk keeps an announced file from streaming gigabytes; it also
        // fails the attempt, which is why every row expects HasFailed.
        if (r.code == NV_MSG_FILE_CHUNK)
            return GatewayActions{CloseNow()};
        return std::nullopt;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string relative = c.image ? "OS/X86C/NK.BIN" : "DATA/BIG.BIN";
        m_files.WriteFile(relative, Content(300));
        // Each row connects again, because an announced row ends with the gateway hanging up.
        Connect();
        m_gateway.Forget();
        std::unique_ptr<CUpdateProc> step;
        std::string sourcePath;
        if (c.image) {
            auto image = std::make_unique<CCopyNKProc>(m_files.Root(), 8);
            sourcePath = image->SourcePath();
            step = std::move(image);
        } else {
            auto copy = std::make_unique<CCopyFile>(m_files.Root(), "DATA", "BIG.BIN", "BIG.BIN");
            sourcePath = copy->SourcePath();
            step = std::move(copy);
        }
        // The step measured 300 bytes when it was built; the file is grown only afterwards.
        EXPECT_EQ(step->GetTotalSize(), 300u);
        // truncate grows the file without writing, so a 4 GB file costs no disk space.
        ASSERT_EQ(::truncate(m_files.Path(relative).c_str(), static_cast<off_t>(c.size)), 0);
        CRecordingHost host(MakeEntry(6, 8));

        Run(*step, host);

        EXPECT_TRUE(step->IsFinished());
        EXPECT_TRUE(step->HasFailed());
        // The expected line is built from the same format the product uses, with the grown size
        // and the step's own source path.
        char line[600];
        std::snprintf(line, sizeof line, kTooLargeFileFormat, static_cast<unsigned long long>(c.size),
                      sourcePath.c_str());
        if (!c.announced) {
            // Every attempt writes that line and nothing else, and no begin or chunk of either
            // kind reaches the gateway.
            EXPECT_EQ(host.lines, std::vector<std::string>(CCopyFile::kAttempts, line));
            for (int16_t code : {NV_MSG_BEGIN_FILE, NV_MSG_BEGIN_IMAGE, NV_MSG_FILE_CHUNK})
                EXPECT_TRUE(m_gateway.Records(code).empty()) << code;
            continue;
        }
        EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), std::string(line)), 0);
        const auto begins = m_gateway.Records(c.image ? NV_MSG_BEGIN_IMAGE : NV_MSG_BEGIN_FILE);
        ASSERT_FALSE(begins.empty());
        // Each attempt's begin request, however many attempts the hang-up caused, carries
        // 2147483647 in both size fields and nothing else.
        for (const CReceivedRecord& begin : begins) {
            CFields fields(begin);
            fields.String();
            EXPECT_EQ(fields.Int(), 2147483647);
            EXPECT_EQ(fields.Int(), 2147483647);
            EXPECT_TRUE(fields.WholeAndRead());
        }
    }
}

// --- OS image -------------------------------------------------------------

TEST_F(StepsWire, ImageGoesToTheStorageFolderOfTheSubtype)
{
    // 250000 bytes make chunks of 100000, 100000 and 50000 bytes.
    const std::string content = Content(250000);
    m_files.WriteFile("OS/X86C/NK.BIN", content);
    Connect();
    // Subtype 12 stores the image under "\Hard Disk2" and subtype 4 under "\Hard Disk".
    for (const auto& [subtype, folder] : {std::pair<int, std::string>{12, "\\Hard Disk2"}, {4, "\\Hard Disk"}}) {
        SCOPED_TRACE(subtype);
        m_gateway.Forget();
        CCopyNKProc step(m_files.Root(), subtype);
        CRecordingHost host(MakeEntry(6, static_cast<uint8_t>(subtype)));

        Run(step, host);

        EXPECT_TRUE(step.IsFinished());
        EXPECT_FALSE(step.HasFailed());
        // After the transfer's " OK", the same line gets "Moving NK.BIN" and then "Done" appended.
        EXPECT_EQ(host.lines, (std::vector<std::string>{"Checking File: " + folder + "\\NK.BIN  Changes Detected ",
                                                        "Transfer File: " + folder +
                                                            "\\NK.BIN OKMoving NK.BINDone"}));
        const std::vector<CReceivedRecord> records = m_gateway.Records();
        // Folder check and begin follow the first image check; after the chunks the uploaded copy
        // is checked and then moved into place.
        EXPECT_EQ(CodesWithout(records, NV_MSG_KEEP_ALIVE),
                  (std::vector<int16_t>{NV_MSG_CHECK_IMAGE, NV_MSG_CHECK_TARGET_FOLDER, NV_MSG_BEGIN_IMAGE,
                                        NV_MSG_FILE_CHUNK, NV_MSG_FILE_CHUNK, NV_MSG_FILE_CHUNK,
                                        NV_MSG_CHECK_IMAGE, NV_MSG_MOVE_IMAGE}));
        // The image is asked about, then the uploaded copy once it is there.
        std::vector<std::string> checked;
        // Only the requests with fields are parsed; other codes, such as chunks, skip the
        // completeness check through the default branch.
        for (const CReceivedRecord& r : records) {
            CFields fields(r);
            switch (r.code) {
            case NV_MSG_CHECK_IMAGE:
                checked.push_back(fields.String());
                break;
            case NV_MSG_CHECK_TARGET_FOLDER:
                EXPECT_EQ(fields.String(), folder);
                break;
            case NV_MSG_BEGIN_IMAGE:
                // The upload goes out under the bare name "_NK.BIN", without the folder.
                EXPECT_EQ(fields.String(), "_NK.BIN");
                EXPECT_EQ(fields.Int(), 250000);
                EXPECT_EQ(fields.Int(), 250000);
                break;
            case NV_MSG_MOVE_IMAGE:
                // The move names the final path first and the uploaded copy second.
                EXPECT_EQ(fields.String(), folder + "\\NK.BIN");
                EXPECT_EQ(fields.String(), folder + "\\_NK.BIN");
                break;
            default:
                continue;
            }
            EXPECT_TRUE(fields.WholeAndRead()) << r.code;
        }
        EXPECT_EQ(checked, (std::vector<std::string>{folder + "\\NK.BIN", folder + "\\_NK.BIN"}));
        const CChunks chunks = ChunksOf(records);
        EXPECT_EQ(chunks.sizes, (std::vector<uint32_t>{100000, 100000, 50000}));
        EXPECT_TRUE(chunks.data == content);
    }
}

TEST_F(StepsWire, ImageStepFailuresAndTheMoveThatIsOnlyLogged)
{
    // Both paths below use the "\Hard Disk2" folder of subtype 12.
    const std::string checking = "Checking File: \\Hard Disk2\\NK.BIN";
    const std::string transfer = "Transfer File: \\Hard Disk2\\NK.BIN";
    struct Case {
        const char* name;
        int16_t silentCode;
        bool failed;
        std::vector<std::string> attemptLines;  // each attempt's lines
        int attempts;
        int checks;  // 14042 in all
    };
    // Only the unanswered move leaves the step successful, after one attempt that ends with
    // "Failed" appended; the other two rows repeat every attempt, with one image check per
    // attempt.
    const Case cases[] = {
        {"move unanswered", NV_MSG_MOVE_IMAGE, false,
         {checking + "  Changes Detected ", transfer + " OKMoving NK.BINFailed"}, 1, 2},
        {"storage folder unanswered", NV_MSG_CHECK_TARGET_FOLDER, true,
         {checking, "Error Target Directory Invalid"}, CCopyNKProc::kAttempts, CCopyNKProc::kAttempts},
        {"begin transfer unanswered", NV_MSG_BEGIN_IMAGE, true,
         {checking + "  Changes Detected ", transfer, "Cannot Send File, refused by gateway"},
         CCopyNKProc::kAttempts, CCopyNKProc::kAttempts},
    };
    m_files.WriteFile("OS/X86C/NK.BIN", Content(3000));
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_gateway.Forget();
        // Silence for just the row's code; every other request gets the gateway's usual answer.
        m_gateway.SetHandler(SilentFor(c.silentCode));
        CCopyNKProc step(m_files.Root(), 12);
        CRecordingHost host(MakeEntry(6, 12));

        Run(step, host);

        EXPECT_TRUE(step.IsFinished());
        EXPECT_EQ(step.HasFailed(), c.failed);
        std::vector<std::string> expected;
        // The expected lines are one attempt's lines repeated once per attempt.
        for (int i = 0; i < c.attempts; ++i)
            expected.insert(expected.end(), c.attemptLines.begin(), c.attemptLines.end());
        EXPECT_EQ(host.lines, expected);
        EXPECT_EQ(static_cast<int>(m_gateway.Records(NV_MSG_CHECK_IMAGE).size()), c.checks);
        // A step that cannot confirm its storage folder sends neither a begin request nor a chunk.
        if (c.silentCode == NV_MSG_CHECK_TARGET_FOLDER) {
            EXPECT_TRUE(m_gateway.Records(NV_MSG_BEGIN_IMAGE).empty());
            EXPECT_TRUE(m_gateway.Records(NV_MSG_FILE_CHUNK).empty());
        }
    }
}

// The image check is given 30 s and no more: unanswered, the storage folder
// check follows 30 s later (within 200 ms) and the image goes out.
TEST_F(StepsWire, UnansweredImageCheckHoldsTheImageThirtySeconds)
{
    const std::string content = Content(3000);
    m_files.WriteFile("OS/X86C/NK.BIN", content);
    auto checks = std::make_shared<std::atomic<int>>(0);
    // Only the first image check goes unanswered; the check of the uploaded copy gets the usual
    // answer.
    m_gateway.SetHandler([checks](const CReceivedRecord& r) -> Reply {
        if (r.code == NV_MSG_CHECK_IMAGE && ++*checks == 1)
            return GatewayActions{};
        return std::nullopt;
    });
    Connect();
    CCopyNKProc step(m_files.Root(), 12);
    CTimedHost host(MakeEntry(6, 12));

    Run(step, host);

    EXPECT_TRUE(step.IsFinished());
    EXPECT_FALSE(step.HasFailed());
    // One folder check shows the unanswered image check did not start another attempt.
    ASSERT_EQ(m_gateway.Records(NV_MSG_CHECK_TARGET_FOLDER).size(), 1u);
    // The check line is written as the check goes out, "Changes Detected" as
    // soon as the folder check that follows it is answered.
    const uint32_t waited =
        host.TimeOf("  Changes Detected ") - host.TimeOf("Checking File: \\Hard Disk2\\NK.BIN");
    // The gap runs from the check line to the appended "Changes Detected": 30 s, with 200 ms of
    // slack.
    EXPECT_GE(waited, 30000u);
    EXPECT_LT(waited, 30200u);
    EXPECT_TRUE(ChunksOf(m_gateway.Records()).data == content);
}

// --- Control steps that are one query ---------------------------------------

TEST_F(StepsWire, QueryStepsSendTheirRequestAndWaitTheirOwnTime)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CUpdateProc>()> make;
        uint8_t type;
        int16_t code;
        // The request body: four zero bytes for clean files and nothing for the others.
        Bytes body;
        uint32_t timeoutMs;
        std::string firstLine;
        std::string successText;  // appended to "Please Wait..."
        std::string failureLine;
    };
    const Case cases[] = {
        {"stop monitor", [] { return std::make_unique<CShutDownMonitor>(); }, 6, NV_MSG_STOP_MONITOR, {}, 30000,
         "Shutting Down Monitor On Target", " OK", "ERROR: Can't ShutDown Monitor"},
        {"system exit", [] { return std::make_unique<CSystemExit>(); }, 6, NV_MSG_SYSTEM_EXIT, {}, 60000,
         "Shutting Down Remote Subsystems...", " OKOnSystemExit() Success", "ERROR: Can't Perform OnSystemExit()"},
        {"clean files", [] { return std::make_unique<CCleanFiles>(); }, 7, NV_MSG_CLEAN_FILES, {0, 0, 0, 0},
         60000, "Cleaning System Files...", " OKCleanFiles() Success", "ERROR: Can't Perform CleanFiles()"},
        {"format flash", [] { return std::make_unique<CFormatFlash>(); }, 5, NV_MSG_FORMAT_FLASH, {}, 60000,
         "Formatting Flash File System", " OK", "ERROR: Can't Format Flash File System"},
    };
    // Each step faces an immediate answer, no answer at all, and an answer 45 s after the request.
    enum Answer { kAtOnce, kNever, kAfter45s };
    Connect();
    for (const Case& c : cases) {
        for (Answer answer : {kAtOnce, kNever, kAfter45s}) {
            SCOPED_TRACE(std::string(c.name) + " answer " + std::to_string(answer));
            m_gateway.Forget();
            // The row is captured by reference; that holds because the step is run and finished
            // inside the same loop pass.
            m_gateway.SetHandler([&c, answer](const CReceivedRecord& r) -> Reply {
                if (r.code != c.code)
                    return std::nullopt;
                if (answer == kNever)
                    return GatewayActions{};
                if (answer == kAfter45s)
                    return GatewayActions{SendAt(r.fakeMs + 45000, AnswerTo(r))};
                return GatewayActions{SendNow(AnswerTo(r))};
            });
            const auto step = c.make();
            CRecordingHost host(MakeEntry(c.type));

            const uint32_t took = Run(*step, host);

            // A 45 s answer is in time only when the step waits longer than 45000 ms: the 60 s
            // steps succeed, while stop monitor, which waits 30 s, fails.
            const bool answeredInTime = answer == kAtOnce || (answer == kAfter45s && c.timeoutMs > 45000);
            EXPECT_TRUE(step->IsFinished());
            EXPECT_EQ(step->HasFailed(), !answeredInTime);
            if (answeredInTime)
                EXPECT_EQ(host.lines, (std::vector<std::string>{c.firstLine, "Please Wait..." + c.successText}));
            else
                EXPECT_EQ(host.lines, (std::vector<std::string>{c.firstLine, "Please Wait...", c.failureLine}));
            // An unanswered request ends the step at its own timeout, with 200 ms of slack.
            if (answer == kNever) {
                EXPECT_GE(took, c.timeoutMs);
                EXPECT_LT(took, c.timeoutMs + 200);
            }
            const auto requests = m_gateway.Records(c.code);
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].payload, c.body);
            // These requests go out under a query's nonzero sink number, unlike the reboot
            // requests, which use sink 0.
            EXPECT_NE(requests[0].sink, 0) << "sent without a query's sink number";
        }
    }
}

TEST_F(StepsWire, FormatFlashLeavesAGatewayPcAlone)
{
    Connect();
    CFormatFlash step;
    CRecordingHost host(MakeEntry(6));
    // For a gateway PC the step returns 0 at once and is neither running nor finished, and it
    // writes and sends nothing.
    EXPECT_EQ(step.Execute(host), 0);
    EXPECT_TRUE(m_gateway.WaitIdle());
    EXPECT_FALSE(step.IsRunning());
    EXPECT_FALSE(step.IsFinished());
    EXPECT_TRUE(host.lines.empty());
    EXPECT_TRUE(m_gateway.Records().empty());
}

// --- Reboot -------------------------------------------------------------

TEST_F(StepsWire, RebootStepsWatchTheConnectionDrop)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CUpdateProc>()> make;
        uint8_t type;
        int16_t code;
        bool waitsForTarget;
    };
    // Only the system reboot first waits for the target; the board reboot starts at once.
    const Case cases[] = {
        {"system", [] { return std::make_unique<CRebootMachine>(); }, 6, NV_MSG_REBOOT_SYSTEM, true},
        {"board", [] { return std::make_unique<CRebootBrick>(); }, 5, NV_MSG_REBOOT_BOARD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row reconnects, because each reboot ends with the connection down.
        Connect();
        m_gateway.Forget();
        const auto step = c.make();
        CRecordingHost host(MakeEntry(c.type));

        const uint32_t took = Run(*step, host);

        EXPECT_TRUE(step->IsFinished());
        EXPECT_FALSE(step->HasFailed());
        EXPECT_FALSE(m_server->IsConnected());
        std::vector<std::string> lines = host.lines;
        if (c.waitsForTarget) {
            ASSERT_FALSE(lines.empty());
            // A dot whenever more than 250 ms passed, for 5 s.
            const int dots = DotsAfter(lines[0], "Waiting for target.");
            // The line must be the prefix followed only by dots.
            EXPECT_EQ(lines[0].size(), std::string("Waiting for target.").size() + dots);
            EXPECT_GE(dots, 15);
            EXPECT_LE(dots, 20);
            lines.erase(lines.begin());
            EXPECT_GE(took, 5000u);
        }
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Rebooting Target System");
        // The rebooting text may carry one extra dot before "Connection to Target System Lost" is
        // appended.
        EXPECT_TRUE(std::regex_match(
            lines[1], std::regex(R"(Please Wait\.\.\. Target System is Rebooting\.\.\.\.?Connection to Target System Lost)")))
            << lines[1];
        // The drop is noticed within a fake second of the reboot, after the 5 s wait where there
        // is one.
        EXPECT_LT(took, (c.waitsForTarget ? 5000u : 0u) + 1000u);
        const auto requests = m_gateway.Records(c.code);
        ASSERT_EQ(requests.size(), 1u);
        // The reboot request goes out on sink 0 with an empty body.
        EXPECT_EQ(requests[0].sink, 0);
        EXPECT_TRUE(requests[0].payload.empty());
    }
}

TEST_F(StepsWire, RebootOfASystemThatStaysUpEndsWhenItsSilenceGivesTheLinkUp)
{
    // The system never reboots and, as a gateway does, answers no keep-alive:
    // the watch sends one a second and ends when the session has heard
    // nothing for 45 s, the only end a silent connection can have.
    m_gateway.SetHandler(SilentFor(NV_MSG_REBOOT_SYSTEM));
    Connect();
    CRebootMachine step;
    CRecordingHost host(MakeEntry(6));

    const uint32_t took = Run(step, host);

    EXPECT_TRUE(step.IsFinished());
    EXPECT_FALSE(step.HasFailed());
    EXPECT_FALSE(m_server->IsConnected());
    // The run ends only after the idle limit has passed, and less than a fake second later.
    EXPECT_GT(took, CNVSocket::kDeadIdleMs);
    EXPECT_LT(took, CNVSocket::kDeadIdleMs + 1000u);
    ASSERT_EQ(host.lines.size(), 3u);
    const std::string& last = host.lines[2];
    const std::string head = "Please Wait... Target System is Rebooting...";
    const std::string tail = "Connection to Target System Lost";
    const int dots = DotsAfter(last, head);
    // The max keeps a -1 from a mismatched prefix from turning into a huge index, for which substr
    // would throw.
    EXPECT_EQ(last.substr(head.size() + static_cast<size_t>(std::max(dots, 0))), tail);
    // The dots are counted as 38 to 40, and the count of keep-alives must equal them.
    EXPECT_GE(dots, 38);
    EXPECT_LE(dots, 40);

    // Every keep-alive after the reboot request is the step's: one per dot,
    // so at most one a second.
    const std::vector<CReceivedRecord> records = m_gateway.Records();
    // afterReboot turns true at the reboot request and stays true, so only the keep-alives sent
    // from then on are counted.
    int keepAlives = 0;
    bool afterReboot = false;
    for (const CReceivedRecord& r : records) {
        afterReboot = afterReboot || r.code == NV_MSG_REBOOT_SYSTEM;
        if (afterReboot && r.code == NV_MSG_KEEP_ALIVE) {
            ++keepAlives;
            // The step's keep-alives go out on sink 0.
            EXPECT_EQ(r.sink, 0);
        }
    }
    EXPECT_EQ(keepAlives, dots);
}

// --- History files of a board -------------------------------------------------

Bytes Notice(int16_t sink, int32_t percent, const std::string& text)
{
    // A progress notice on the given sink: the percentage as an int, then the text.
    return BuildRecord(sink, NV_MSG_HISTORY_PROGRESS, [&](CNVMSG& m) {
        m.PutInt(percent);
        m.PutString(text);
    });
}

TEST_F(StepsWire, InitBrickFilesFollowsTheProgressNotices)
{
    struct Case {
        const char* name;
        std::function<GatewayActions(const CReceivedRecord&)> onRequest;  // the answer to 14034
        std::vector<std::string> lines;  // after "Initializing History Files.."
        bool failed;
        uint32_t minMs;
        uint32_t maxMs;
        int32_t percent;
    };
    // The timings: with both notices at the start the step ends 5001 to 5300 ms in; notices every
    // 4.5 s keep it going until it fails at 60 s; a dropped connection fails it within a second.
    const Case cases[] = {
        {"100 % then silence",
         [](const CReceivedRecord& r) {
             return GatewayActions{SendNow(Notice(r.sink, 50, "Half of the files")),
                                   SendNow(Notice(r.sink, 100, "All files ready"))};
         },
         {"Half of the files", "All files ready"}, false, 5001, 5300, 100},
        {"100 % again and again, every 4.5 s",
         [](const CReceivedRecord& r) {
             GatewayActions actions;
             // Twenty notices at 0, 4500, ... 85500 ms; the step fails at 60 s, by which time the
             // notices at k = 0 to 13 (up to 58500 ms) have arrived, hence 14 lines.
             for (uint32_t k = 0; k < 20; ++k)
                 actions.push_back(SendAt(r.fakeMs + k * 4500, Notice(r.sink, 100, "Still busy")));
             return actions;
         },
         std::vector<std::string>(14, "Still busy"), true, 60000, 60100, 100},
        {"a notice whose text cannot be read",
         [](const CReceivedRecord& r) {
             // The text claims 256 bytes and has none: only the percentage counts.
             return GatewayActions{SendNow(Notice(r.sink, 50, "Half of the files")),
                                   SendAt(r.fakeMs + 3000, BuildRecord(r.sink, NV_MSG_HISTORY_PROGRESS, [](CNVMSG& m) {
                                              // The 256 is read as the text's length, but no text
                                              // follows, so this notice adds no line while its 100
                                              // still counts.
                                              m.PutInt(100);
                                              m.PutInt(256);
                                          }))};
         },
         {"Half of the files"}, false, 5001, 5300, 100},
        {"the connection drops",
         [](const CReceivedRecord& r) { return GatewayActions{SendNow(Notice(r.sink, 40, "Starting")), CloseNow()}; },
         {"Starting"}, true, 0, 1000, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        m_gateway.Forget();
        // Only the history request is scripted; the row's function builds the whole list of
        // notices for it.
        m_gateway.SetHandler([&c](const CReceivedRecord& r) -> Reply {
            if (r.code == NV_MSG_INIT_HISTORY)
                return c.onRequest(r);
            return std::nullopt;
        });
        CInitBrickFiles step;
        CRecordingHost host(MakeEntry(5));

        const uint32_t took = Run(step, host);

        EXPECT_TRUE(step.IsFinished());
        EXPECT_EQ(step.HasFailed(), c.failed);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        // The step keeps the last percentage it read, even from a notice whose text is unreadable.
        EXPECT_EQ(step.GetProgressPercent(), c.percent);
        std::vector<std::string> expected = {"Initializing History Files.."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(host.lines, expected);
        // The request carries the step's own number, so the notices find it.
        const auto requests = m_gateway.Records(NV_MSG_INIT_HISTORY);
        ASSERT_EQ(requests.size(), 1u);
        // The request goes out under the step's own sink number and with an empty body.
        EXPECT_EQ(requests[0].sink, step.GetSinkNumber());
        EXPECT_TRUE(requests[0].payload.empty());
    }
}

// --- Logging in again -----------------------------------------------------

TEST_F(StepsWire, ReconnectLogsInOnceASecondUntilTheSystemTakesIt)
{
    struct Case {
        const char* name;
        int refusals;  // logins answered 13 before the first 28
        bool failed;
    };
    const Case cases[] = {
        {"accepted at the fourth attempt", 3, false},
        {"never accepted", 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server, never connected: the step makes its own connections to the address and
        // port given in the host's entry.
        m_server = std::make_unique<CNVServer>();
        g_pServer = m_server.get();
        m_gateway.Forget();
        // Connections are counted from here, so each row counts only the attempts its own step
        // made.
        const int connectionsBefore = m_gateway.Connections();
        auto logins = std::make_shared<std::atomic<int>>(0);
        // The first c.refusals logins are rejected; later ones get the gateway's usual answer.
        m_gateway.SetHandler([&c, logins](const CReceivedRecord& r) -> Reply {
            if (r.code == NV_MSG_LOGIN && ++*logins <= c.refusals)
                return GatewayActions{SendNow(BuildRecord(r.sink, NV_MSG_LOGIN_REJECTED))};
            return std::nullopt;
        });
        CReconnectSystem step;
        CRecordingHost host(MakeEntry(6, 8, m_gateway.AddressNetworkOrder(), m_gateway.Port()));

        const uint32_t took = Run(step, host);

        EXPECT_TRUE(step.IsFinished());
        EXPECT_EQ(step.HasFailed(), c.failed);
        // A refused login leaves the connection open; only a success counts.
        if (!c.failed) {
            EXPECT_TRUE(m_server->IsConnected());
        }
        // Each attempt opens a new connection and adds one dot, so the dots must equal the new
        // connections.
        const int attempts = m_gateway.Connections() - connectionsBefore;
        ASSERT_EQ(host.lines.size(), 1u);
        EXPECT_EQ(DotsAfter(host.lines[0], "Reconnecting To System.."), attempts);
        const auto challenges = m_gateway.Records(NV_MSG_GET_CHALLENGE);
        ASSERT_FALSE(challenges.empty());
        // The first attempt comes about a second after the start.
        EXPECT_GE(challenges[0].fakeMs - m_runStart, 1000u);
        EXPECT_LT(challenges[0].fakeMs - m_runStart, 1200u);
        for (const CReceivedRecord& login : m_gateway.Records(NV_MSG_LOGIN)) {
            CFields fields(login);
            // Each login carries 348 and then -1 as its first two fields.
            EXPECT_EQ(fields.Int(), 348);
            EXPECT_EQ(fields.Int(), -1) << "the client type goes out unchanged";
        }
        // Never accepted, the step gives up after 60 to 61.2 s, having made at least 50 attempts
        // at one a second.
        if (c.failed) {
            EXPECT_GE(took, 60000u);
            EXPECT_LT(took, 61200u);
            EXPECT_GE(attempts, 50);
        } else {
            // Three refusals and then an acceptance give exactly four attempts, all within 5 s.
            EXPECT_EQ(attempts, 4);
            EXPECT_LT(took, 5000u);
        }
    }
}

}  // namespace
