// Questions sent ahead of their turn, on the fake clock against the scripted
// gateway over a long round trip: a run of steps with the questions sent
// ahead writes the same log, transfers the same files and ends with the same
// results as the same run one question at a time, also when the answers come
// back in another order; only the time differs.
#include "StepsWireFixture.h"

#include "update/CheckDirectory.h"
#include "update/ControlSteps.h"
#include "update/CopyFile.h"
#include "update/QuestionsAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace updatetest;

namespace {

constexpr uint32_t kRoundTripMs = 1000;

// One step of a sequence: "F:NAME" a folder check, "C:NAME" the copy of
// DATA\NAME, "X" a clean.
std::unique_ptr<CUpdateProc> MakeStep(const std::string& spec, const std::string& root)
{
    if (spec == "X")
        return std::make_unique<CCleanFiles>();
    const std::string name = spec.substr(2);
    if (spec[0] == 'F')
        return std::make_unique<CCheckDirectory>(name);
    return std::make_unique<CCopyFile>(root, "DATA", name, name);
}

// What a run of steps left behind.
struct CRun {
    std::vector<std::string> lines;
    std::vector<std::string> results;  // "ok" or "failed" per step run
    std::vector<std::string> sent;     // the files transferred, in order
    std::map<std::string, Bytes> stored;
    size_t questionsBeforeClean = 0;
    uint32_t fakeMs = 0;
};

enum class EOrder { kOneAtATime, kAheadInOrder, kAheadReversed };

class QuestionsAhead : public CStepsWireFixture {
protected:
    // The system before each run: every file of the release, some of them
    // with other content.
    void PrepareSystem(const std::map<std::string, std::string>& release, const std::vector<std::string>& changed)
    {
        m_gateway.Forget();
        for (const auto& [name, content] : release) {
            std::string onSystem = content;
            for (const std::string& c : changed)
                if (c == name)
                    onSystem += "-old";
            m_gateway.SetFile("DATA\\" + name, Bytes(onSystem.begin(), onSystem.end()));
        }
    }

    // Runs the steps as the update dialog does: each in its turn, the
    // questions of the following ones sent ahead unless one at a time; the
    // first failed step ends the run. Every answer comes a round trip late,
    // or, reversed, later the earlier its question was asked.
    CRun RunSequence(const std::vector<std::string>& specs, EOrder order,
                     const std::vector<std::string>& silentFolders = {})
    {
        Connect();
        auto index = std::make_shared<std::atomic<int>>(0);
        m_gateway.SetHandler([this, order, index, silentFolders](const CReceivedRecord& r) -> Reply {
            if (r.code == NV_MSG_CHECK_FOLDER) {
                CFields fields(r);
                const std::string folder = fields.String();
                for (const std::string& silent : silentFolders)
                    if (silent == folder)
                        return GatewayActions{};
            }
            if (r.code == NV_MSG_CLEAN_FILES)
                // What the clean leaves: every file of DATA changed.
                for (const std::string& name : m_releaseNames)
                    m_gateway.SetFile("DATA\\" + name, Bytes{'n', 'e', 'w'});
            GatewayActions actions = m_gateway.DefaultActions(r);
            const int later = std::max(0, 300 - ++*index);
            const uint32_t late = kRoundTripMs + (order == EOrder::kAheadReversed ? 10 * later : 0);
            for (CGatewayAction& action : actions) {
                action.timed = true;
                action.atFakeMs = r.fakeMs + late;
            }
            return actions;
        });
        CNVObList<CUpdateProc> steps;
        for (const std::string& spec : specs)
            steps.AddTail(MakeStep(spec, m_files.Root()).release());
        CRecordingHost host(MakeEntry(6, 8));
        CRun run;
        const uint32_t start = m_clock.TickCount();
        while (CUpdateProc* step = steps.GetHead()) {
            if (order != EOrder::kOneAtATime)
                SendQuestionsAhead(steps, host.GetSystemEntry());
            step->Execute(host);
            run.results.push_back(step->HasFailed() ? "failed" : "ok");
            if (step->HasFailed())
                break;
            delete steps.RemoveHead();
        }
        run.fakeMs = m_clock.TickCount() - start;
        while (CUpdateProc* step = steps.RemoveHead())
            delete step;
        EXPECT_TRUE(m_gateway.WaitIdle());
        m_gateway.SetHandler(nullptr);

        run.lines = host.lines;
        const std::vector<CReceivedRecord> records = m_gateway.Records();
        bool cleaned = false;
        for (const CReceivedRecord& r : records) {
            if (r.code == NV_MSG_BEGIN_FILE) {
                CFields fields(r);
                run.sent.push_back(fields.String());
            }
            cleaned = cleaned || r.code == NV_MSG_CLEAN_FILES;
            if (!cleaned && (r.code == NV_MSG_CHECK_FILE || r.code == NV_MSG_CHECK_FOLDER))
                ++run.questionsBeforeClean;
        }
        for (const auto& [name, content] : m_release)
            if (const std::optional<Bytes> kept = m_gateway.File("DATA\\" + name))
                run.stored[name] = *kept;
        return run;
    }

    void WriteRelease(const std::map<std::string, std::string>& release)
    {
        m_release = release;
        m_releaseNames.clear();
        for (const auto& [name, content] : release) {
            m_files.WriteFile("DATA/" + name, content);
            m_releaseNames.push_back(name);
        }
    }

    std::map<std::string, std::string> m_release;
    std::vector<std::string> m_releaseNames;
};

TEST_F(QuestionsAhead, SameLogTransfersAndResultsAsOneAtATime)
{
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> changed;  // release files whose system copy differs
        std::vector<std::string> silentFolders;
        uint32_t mostRoundTripsAhead;       // 0: not looked at
    };
    const Case cases[] = {
        {"folder checks", {"F:A", "F:A\\B", "F:A\\B\\C", "F:D", "F:E", "F:F"}, {}, {}, 2},
        {"unchanged and changed files",
         {"C:ONE.TXT", "C:TWO.TXT", "C:THREE.TXT", "C:FOUR.TXT", "C:FIVE.TXT"},
         {"TWO.TXT", "FOUR.TXT"},
         {},
         0},
        // The clean changes what the checks after it answer: none of them
        // may have gone out before it.
        {"a clean in between", {"F:A", "C:ONE.TXT", "X", "C:TWO.TXT", "C:ONE.TXT"}, {}, {}, 0},
        // The second check of a file must see what the first one's transfer
        // left.
        {"the same file twice", {"C:TWO.TXT", "F:A", "C:TWO.TXT"}, {"TWO.TXT"}, {}, 0},
        {"a folder check that is not answered", {"F:A", "F:B", "C:ONE.TXT", "F:C"}, {}, {"B"}, 0},
    };
    WriteRelease({{"ONE.TXT", Content(3000)},
                  {"TWO.TXT", Content(250001)},
                  {"THREE.TXT", "three"},
                  {"FOUR.TXT", ""},
                  {"FIVE.TXT", Content(70)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareSystem(m_release, c.changed);
        const CRun serial = RunSequence(c.steps, EOrder::kOneAtATime, c.silentFolders);
        for (EOrder order : {EOrder::kAheadInOrder, EOrder::kAheadReversed}) {
            SCOPED_TRACE(order == EOrder::kAheadInOrder ? "in order" : "answers reversed");
            PrepareSystem(m_release, c.changed);
            const CRun ahead = RunSequence(c.steps, order, c.silentFolders);
            EXPECT_EQ(ahead.lines, serial.lines);
            EXPECT_EQ(ahead.results, serial.results);
            EXPECT_EQ(ahead.sent, serial.sent);
            EXPECT_TRUE(ahead.stored == serial.stored);
            if (std::find(c.steps.begin(), c.steps.end(), "X") != c.steps.end()) {
                EXPECT_EQ(ahead.questionsBeforeClean, serial.questionsBeforeClean);
            }
            if (order != EOrder::kAheadInOrder)
                continue;
            EXPECT_LE(ahead.fakeMs, serial.fakeMs);
            if (c.mostRoundTripsAhead) {
                EXPECT_LE(ahead.fakeMs, c.mostRoundTripsAhead * kRoundTripMs + 1000);
                EXPECT_GE(serial.fakeMs, c.steps.size() * kRoundTripMs);
            }
        }
    }
}

}  // namespace
