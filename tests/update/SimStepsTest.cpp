// The update steps against the simulated gateway (nvsim serve) on loopback,
// which keeps the system's installation in a real folder: what a step sends
// is checked where it lands, byte for byte.
#include "RecordingHost.h"

#include "platform/Clock.h"
#include "platform/TempTree.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "protocol/NVServer.h"
#include "session/SimPeer.h"
#include "sim/ControlChannel.h"
#include "update/CheckDirectory.h"
#include "update/ControlSteps.h"
#include "update/CopyFile.h"
#include "update/CopyNKProc.h"
#include "update/NVFile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace updatetest {
namespace {

constexpr const char* kPassword = "sim-steps";

std::string RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

class SimStepsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        m_tree.MakeFolder("release");
        m_tree.MakeFolder("system");
    }
    void TearDown() override
    {
        g_pServer = nullptr;
        m_server.reset();
        m_sim.reset();
    }

    // Starts the simulated system and logs in to it, as the Start flow does.
    void StartAndLogIn(uint8_t type = kTypeWinCeX86, uint8_t subtype = 4, std::vector<std::string> flags = {})
    {
        flags.insert(flags.end(), {"--root", m_tree.Path("system"), "--control", m_tree.Path("control"), "--log",
                                   m_tree.Path("records.log"), "--reboot-ms", "300"});
        m_sim = std::make_unique<sessiontest::CSimPeer>(kPassword, flags);
        ASSERT_NE(m_sim->Port(), 0);
        m_server = std::make_unique<CNVServer>();
        g_pServer = m_server.get();
        m_server->SetPassword(kPassword);
        ASSERT_TRUE(m_server->OpenDirect(htonl(INADDR_LOOPBACK), m_sim->Port(), 3));
        m_host = std::make_unique<CRecordingHost>(MakeEntry(type, subtype, htonl(INADDR_LOOPBACK), m_sim->Port()));
    }

    std::string Control(const std::string& line)
    {
        std::string reply;
        EXPECT_TRUE(SendControlLine(m_tree.Path("control"), line, kControlReplyLimitMs, &reply)) << line;
        return reply;
    }

    // The request codes the system received, in order.
    std::vector<int> Received()
    {
        std::ifstream in(m_tree.Path("records.log"));
        std::vector<int> codes;
        int code = 0;
        int sink = 0;
        while (in >> code >> sink)
            codes.push_back(code);
        return codes;
    }
    bool ReceivedCode(int code)
    {
        const std::vector<int> codes = Received();
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }

    // A transfer ends when its last chunk is handed to the connection; one
    // question and its answer later the system has taken every chunk in.
    void Sync()
    {
        CNVQuery query;
        CNVMSG request(0, NV_MSG_GET_VERSION);
        CNVMSG* answer = nullptr;
        EXPECT_TRUE(query.Ask(&answer, request));
    }
    std::string SystemFile(const std::string& relative)
    {
        if (m_server && m_server->IsConnected())
            Sync();
        return m_tree.ReadFile("system/" + relative);
    }
    bool SystemHas(const std::string& relative)
    {
        if (m_server && m_server->IsConnected())
            Sync();
        return std::filesystem::exists(m_tree.Path("system/" + relative));
    }
    std::vector<std::string>& Lines() { return m_host->lines; }

    CTempTree m_tree;
    std::unique_ptr<sessiontest::CSimPeer> m_sim;
    std::unique_ptr<CNVServer> m_server;
    std::unique_ptr<CRecordingHost> m_host;
};

TEST_F(SimStepsTest, UnchangedFileIsCheckedAndNotSent)
{
    const std::string font = RandomBytes(30000, 1);
    m_tree.WriteFile("release/FONTS/ARIAL.TTF", font);
    m_tree.WriteFile("system/FONTS/ARIAL.TTF", font);
    StartAndLogIn();

    CCopyFile step(m_tree.Path("release"), "FONTS", "ARIAL.TTF", "ARIAL.TTF");
    EXPECT_EQ(step.Execute(*m_host), 1);
    EXPECT_FALSE(step.HasFailed());
    EXPECT_EQ(Lines(), std::vector<std::string>{"Checking File: FONTS\\ARIAL.TTF  CheckSum OK"});
    EXPECT_EQ(step.GetDoneSize(), step.GetTotalSize());
    EXPECT_FALSE(ReceivedCode(14032));
}

// Changed files of several sizes reach the system exactly; a root file's
// name keeps its leading backslash.
TEST_F(SimStepsTest, ChangedFilesArriveByteForByte)
{
    const struct {
        const char* folder;
        const char* name;
        size_t size;
        const char* remote;
    } cases[] = {
        {"FONTS", "ARIAL.TTF", 250001, "FONTS\\ARIAL.TTF"},
        {"", "NVCONFIG.EXE", 100000, "\\NVCONFIG.EXE"},
        {"APPLET", "EMPTY.DAT", 0, "APPLET\\EMPTY.DAT"},
    };
    m_tree.MakeFolder("system/FONTS");
    m_tree.MakeFolder("system/APPLET");
    m_tree.WriteFile("system/APPLET/EMPTY.DAT", "not empty before");
    m_tree.WriteFile("system/FONTS/ARIAL.TTF", "an older font");
    StartAndLogIn();
    uint32_t seed = 10;
    for (const auto& c : cases) {
        const std::string content = RandomBytes(c.size, ++seed);
        const std::string relative = std::string(c.folder).empty() ? c.name : std::string(c.folder) + "/" + c.name;
        m_tree.WriteFile("release/" + relative, content);
        Lines().clear();
        CCopyFile step(m_tree.Path("release"), c.folder, c.name, c.name);
        EXPECT_EQ(step.Execute(*m_host), 1) << c.name;
        EXPECT_TRUE(SystemFile(relative) == content) << c.name;
        EXPECT_EQ(Lines(), (std::vector<std::string>{std::string("Checking File: ") + c.remote + "  Changes Detected ",
                                                     std::string("Transfer File: ") + c.remote + " OK"}));
    }
}

TEST_F(SimStepsTest, BoardGetsTheFileWithoutACheck)
{
    const std::string content = RandomBytes(2500, 3);
    m_tree.WriteFile("release/BRICK/APP.HEX", content);
    StartAndLogIn(kTypePassthrough);
    m_host->AddLine("Formatting Flash File System");
    CCopyFile step(m_tree.Path("release"), "BRICK", "APP.HEX", "APP.HEX");
    EXPECT_EQ(step.Execute(*m_host), 1);
    EXPECT_TRUE(SystemFile("APP.HEX") == content);
    EXPECT_FALSE(ReceivedCode(14030));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Formatting Flash File System  Changes Detected ",
                                                 "Transfer File: BRICK\\APP.HEX OK"}));
}

TEST_F(SimStepsTest, OsImageGoesToTheStorageFolderOfTheSubtype)
{
    const std::string image = RandomBytes(250000, 4);
    m_tree.WriteFile("release/OS/X86C/NK.BIN", image);
    for (const auto& [subtype, folder] : {std::pair<uint8_t, std::string>{12, "Hard Disk2"}, {6, "Hard Disk"}}) {
        m_tree.MakeFolder("system/" + folder);
        m_tree.WriteFile("system/" + folder + "/NK.BIN", "old image");
    }
    StartAndLogIn(kTypeWinCeX86, 12);
    for (const auto& [subtype, folder] : {std::pair<int, std::string>{12, "Hard Disk2"}, {6, "Hard Disk"}}) {
        Lines().clear();
        CCopyNKProc step(m_tree.Path("release"), subtype);
        EXPECT_EQ(step.GetTotalSize(), image.size());
        EXPECT_EQ(step.Execute(*m_host), 1);
        EXPECT_TRUE(SystemFile(folder + "/NK.BIN") == image) << folder;
        EXPECT_FALSE(SystemHas(folder + "/_NK.BIN"));
        EXPECT_EQ(Lines(), (std::vector<std::string>{
                               "Checking File: \\" + folder + "\\NK.BIN  Changes Detected ",
                               "Transfer File: \\" + folder + "\\NK.BIN OKMoving NK.BINDone"}));
    }
    // Now unchanged: checked only.
    Lines().clear();
    CCopyNKProc again(m_tree.Path("release"), 12);
    EXPECT_EQ(again.Execute(*m_host), 1);
    EXPECT_EQ(Lines(), std::vector<std::string>{"Checking File: \\Hard Disk2\\NK.BIN  CheckSum OK"});
}

// Updates side by side read one release: a file that another update is
// reading at the same moment (held open as the steps hold it) is measured,
// checked and sent all the same, never "ERROR: Cannot Open File".
TEST_F(SimStepsTest, AReleaseFileAnotherUpdateReadsIsSentAllTheSame)
{
    const std::string font = RandomBytes(120000, 5);
    const std::string image = RandomBytes(150000, 6);
    m_tree.WriteFile("release/FONTS/ARIAL.TTF", font);
    m_tree.WriteFile("release/OS/X86C/NK.BIN", image);
    m_tree.MakeFolder("system/FONTS");
    m_tree.MakeFolder("system/Hard Disk2");
    StartAndLogIn(kTypeWinCeX86, 8);
    CNVFile otherFont(m_tree.Path("release") + "/FONTS/ARIAL.TTF");
    CNVFile otherImage(m_tree.Path("release") + "/OS/X86C/NK.BIN");
    ASSERT_EQ(otherFont.Open(NVFILE_READ, NVFILE_SHARE_READ), 1);
    ASSERT_EQ(otherImage.Open(NVFILE_READ, NVFILE_SHARE_READ), 1);

    CCopyFile copy(m_tree.Path("release"), "FONTS", "ARIAL.TTF", "ARIAL.TTF");
    CCopyNKProc imageStep(m_tree.Path("release"), 8);
    EXPECT_EQ(copy.GetTotalSize(), font.size());
    EXPECT_EQ(imageStep.GetTotalSize(), image.size());
    EXPECT_EQ(copy.Execute(*m_host), 1);
    EXPECT_EQ(imageStep.Execute(*m_host), 1);
    for (const std::string& line : Lines())
        EXPECT_EQ(line.find("Cannot Open File"), std::string::npos) << line;
    EXPECT_TRUE(SystemFile("FONTS/ARIAL.TTF") == font);
    EXPECT_TRUE(SystemFile("Hard Disk2/NK.BIN") == image);
    // A writer is still held off while the release is read.
    CNVFile writer(m_tree.Path("release") + "/FONTS/ARIAL.TTF");
    EXPECT_EQ(writer.Open(NVFILE_WRITE, NVFILE_SHARE_NONE), 0);
}

TEST_F(SimStepsTest, FolderCheckMakesTheFolderOnTheSystem)
{
    StartAndLogIn();
    CCheckDirectory parent("APPLET");
    CCheckDirectory child("APPLET\\ICONS");
    EXPECT_EQ(parent.Execute(*m_host), 1);
    EXPECT_EQ(child.Execute(*m_host), 1);
    EXPECT_TRUE(std::filesystem::is_directory(m_tree.Path("system/APPLET/ICONS")));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Checking Folder: APPLET  OK", "Checking Folder: APPLET\\ICONS  OK"}));
}

TEST_F(SimStepsTest, RefusedOrBadAnswersLeadToTheLoggedOutcome)
{
    CFakeClock clock(1000);
    CScopedClock scoped(&clock);
    const std::string content = RandomBytes(5000, 5);
    m_tree.WriteFile("release/DATA.BIN", content);
    m_tree.WriteFile("system/DATA.BIN", content);
    StartAndLogIn();

    // A short check answer is no error: the file goes again.
    Control("bad-check short");
    m_tree.WriteFile("system/DATA.BIN", "");
    CCopyFile step(m_tree.Path("release"), "", "DATA.BIN", "DATA.BIN");
    EXPECT_EQ(step.Execute(*m_host), 1);
    EXPECT_TRUE(SystemFile("DATA.BIN") == content);
    EXPECT_EQ(Lines().size(), 2u);

    // A system that reports a wrong sum even for what it was just sent cannot
    // be trusted with the file: the step fails rather than pass for done.
    Control("bad-check wrong");
    Lines().clear();
    CCopyFile unconfirmed(m_tree.Path("release"), "", "DATA.BIN", "DATA.BIN");
    EXPECT_EQ(unconfirmed.Execute(*m_host), 0);
    EXPECT_TRUE(unconfirmed.HasFailed());
    // Every chunk went out: the line says the system stored something else,
    // not that the link failed.
    EXPECT_EQ(Lines().back(), std::string("Transfer File: \\DATA.BIN") + CCopyFile::kStoredDiffersText);
    Control("bad-check off");

    // A refused transfer: five attempts, 1.5 s apart, then the step fails
    // and the system keeps its file.
    Control("refuse-transfer on");
    m_tree.WriteFile("system/DATA.BIN", "previous");
    Lines().clear();
    CCopyFile refused(m_tree.Path("release"), "", "DATA.BIN", "DATA.BIN");
    EXPECT_EQ(refused.Execute(*m_host), 0);
    EXPECT_TRUE(refused.HasFailed());
    EXPECT_EQ(std::count(Lines().begin(), Lines().end(), "Cannot Send File, refused by gateway"), 5);
    EXPECT_EQ(SystemFile("DATA.BIN"), "previous");
}

TEST_F(SimStepsTest, MissingSourceFailsAfterFiveAttempts)
{
    CFakeClock clock(1000);
    CScopedClock scoped(&clock);
    m_tree.WriteFile("system/GONE.DLL", "installed");
    StartAndLogIn();
    CCopyFile step(m_tree.Path("release"), "", "GONE.DLL", "GONE.DLL");
    EXPECT_EQ(step.Execute(*m_host), 0);
    EXPECT_TRUE(step.HasFailed());
    std::vector<std::string> expected;
    for (int attempt = 0; attempt < 5; ++attempt)
        expected.insert(expected.end(), {"ERROR: Cannot Open File", "PATH: " + step.SourcePath()});
    EXPECT_EQ(Lines(), expected);
    EXPECT_GE(clock.TickCount() - 1000, 5u * CCopyFile::kRetryPauseMs);
    EXPECT_EQ(SystemFile("GONE.DLL"), "installed");
}

// Release names that try to leave the installation folder never write
// outside the system's root.
TEST_F(SimStepsTest, ReleaseNamesNeverWriteOutsideTheSystemsRoot)
{
    m_tree.WriteFile("release/EVIL.DLL", "payload");
    m_tree.MakeFolder("system/FONTS");
    StartAndLogIn();
    // The system answers none of these requests: the waits pass on the fake
    // clock without looking at the socket for real.
    CFakeClock clock(1000);
    clock.SetRealSliceMs(0);
    CScopedClock scoped(&clock);
    const struct {
        const char* folder;
        const char* target;
    } cases[] = {
        {"", "..\\EVIL.DLL"}, {"..", "EVIL.DLL"}, {"", "C:\\EVIL.DLL"}, {"FONTS\\..\\..", "EVIL.DLL"},
        {"", "\\..\\EVIL.DLL"},
    };
    for (const auto& c : cases) {
        CCopyFile step(m_tree.Path("release"), c.folder, "EVIL.DLL", c.target);
        EXPECT_EQ(step.TransferOnce(*m_host), 0) << c.folder << " " << c.target;
    }
    ASSERT_TRUE(m_server->IsConnected());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_tree.Root())) {
        const std::string path = entry.path().string();
        if (entry.path().filename() == "EVIL.DLL") {
            EXPECT_NE(path.find("/release/"), std::string::npos) << "written: " << path;
        }
    }
}

// Query steps: the two start lines, then the result; the result texts are
// appended without blanks between them.
TEST_F(SimStepsTest, ControlStepsWriteTheirLines)
{
    StartAndLogIn(kTypePassthrough);
    const struct {
        std::unique_ptr<CUpdateProc> step;
        std::vector<std::string> lines;
    } cases[] = {
        {std::make_unique<CShutDownMonitor>(), {"Shutting Down Monitor On Target", "Please Wait... OK"}},
        {std::make_unique<CSystemExit>(),
         {"Shutting Down Remote Subsystems...", "Please Wait... OKOnSystemExit() Success"}},
        {std::make_unique<CCleanFiles>(), {"Cleaning System Files...", "Please Wait... OKCleanFiles() Success"}},
        {std::make_unique<CFormatFlash>(), {"Formatting Flash File System", "Please Wait... OK"}},
    };
    for (const auto& c : cases) {
        Lines().clear();
        EXPECT_EQ(c.step->Execute(*m_host), 1);
        EXPECT_TRUE(c.step->IsFinished());
        EXPECT_FALSE(c.step->HasFailed());
        EXPECT_EQ(Lines(), c.lines);
    }
}

TEST_F(SimStepsTest, UnansweredControlStepFailsWithItsLine)
{
    CFakeClock clock(1000);
    CScopedClock scoped(&clock);
    StartAndLogIn();
    Control("never 8200");
    CSystemExit step;
    EXPECT_EQ(step.Execute(*m_host), 0);
    EXPECT_TRUE(step.HasFailed());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Shutting Down Remote Subsystems...", "Please Wait...",
                                                 "ERROR: Can't Perform OnSystemExit()"}));
    EXPECT_GE(clock.TickCount() - 1000, 60000u);
}

TEST_F(SimStepsTest, HistoryFilesFollowTheGatewaysProgress)
{
    CFakeClock clock(1000);
    CScopedClock scoped(&clock);
    StartAndLogIn(kTypePassthrough, 0, {"--history-pace", "20"});
    CInitBrickFiles step;
    EXPECT_EQ(step.Execute(*m_host), 1);
    EXPECT_FALSE(step.HasFailed());
    ASSERT_GE(Lines().size(), 2u);
    EXPECT_EQ(Lines().front(), "Initializing History Files..");
    EXPECT_EQ(step.GetProgressPercent(), 100);
}

// The system stays away for 300 ms of real time: the reboot is watched on the
// fake clock, the reconnection on the real one (its first attempt comes after
// a second).
TEST_F(SimStepsTest, RebootIsWatchedAndTheSystemIsReachedAgain)
{
    StartAndLogIn();
    CRebootMachine reboot;
    {
        CFakeClock clock(1000);
        CScopedClock scoped(&clock);
        EXPECT_EQ(reboot.Execute(*m_host), 1);
    }
    EXPECT_FALSE(reboot.HasFailed());
    ASSERT_EQ(Lines().size(), 3u);
    EXPECT_EQ(Lines()[0].rfind("Waiting for target.", 0), 0u);
    EXPECT_EQ(Lines()[1], "Rebooting Target System");
    EXPECT_EQ(Lines()[2].rfind("Please Wait... Target System is Rebooting...", 0), 0u);
    EXPECT_EQ(Lines()[2].substr(Lines()[2].size() - 32), "Connection to Target System Lost");
    EXPECT_FALSE(m_server->IsConnected());

    Lines().clear();
    CReconnectSystem reconnect;
    EXPECT_EQ(reconnect.Execute(*m_host), 1);
    EXPECT_FALSE(reconnect.HasFailed());
    EXPECT_TRUE(m_server->IsConnected());
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].rfind("Reconnecting To System...", 0), 0u);
}

TEST_F(SimStepsTest, SystemThatNeverComesBackFailsTheReconnect)
{
    CFakeClock clock(1000);
    CScopedClock scoped(&clock);
    StartAndLogIn(kTypeWinCeX86, 4, {"--never-return"});
    CRebootBrick reboot;
    EXPECT_EQ(reboot.Execute(*m_host), 1);
    CReconnectSystem reconnect;
    EXPECT_EQ(reconnect.Execute(*m_host), 0);
    EXPECT_TRUE(reconnect.HasFailed());
    EXPECT_GE(clock.TickCount() - 1000, CReconnectSystem::kLimitMs);
}

// A connection cut at seeded random points of a multi-megabyte transfer:
// every run ends with the release's bytes on the system or with the step
// failed and the system's previous file untouched, never with a part.
TEST_F(SimStepsTest, CutConnectionsNeverLeaveAHalfWrittenFile)
{
    CFakeClock clock(1000);
    CScopedClock scoped(&clock);
    const std::string release = RandomBytes(3 * 1000 * 1000 + 17, 6);
    const std::string previous = RandomBytes(1000, 7);
    m_tree.WriteFile("release/BIG.DAT", release);
    StartAndLogIn();
    int arrived = 0;
    int failed = 0;
    for (int run = 0; run < 30; ++run) {
        m_tree.WriteFile("system/BIG.DAT", previous);
        Control("cut-transfer random " + std::to_string(1000 + run));
        CCopyFile step(m_tree.Path("release"), "", "BIG.DAT", "BIG.DAT");
        step.Execute(*m_host);
        Control("cut-transfer off");
        const std::string now = SystemFile("BIG.DAT");
        if (step.HasFailed()) {
            ++failed;
            EXPECT_TRUE(now == previous) << "run " << run;
        } else {
            ++arrived;
            EXPECT_TRUE(now == release) << "run " << run;
        }
        for (const auto& entry : std::filesystem::directory_iterator(m_tree.Path("system")))
            EXPECT_EQ(entry.path().filename(), "BIG.DAT") << "left behind: " << entry.path();
        // The next run starts on a working session.
        if (!m_server->IsConnected()) {
            ASSERT_TRUE(m_server->OpenDirect(htonl(INADDR_LOOPBACK), m_sim->Port(), 3));
        }
    }
    RecordProperty("arrived", arrived);
    RecordProperty("failed", failed);
    std::printf("cut transfers: %d arrived, %d failed\n", arrived, failed);
}

}  // namespace
}  // namespace updatetest
