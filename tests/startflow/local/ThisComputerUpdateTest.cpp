// Start with the target "This Computer", the update dialog run to its end:
// a generated release as the current folder, drive C a temporary folder, and
// copies of the stand-in program nvprog running as the installation's
// MONITOR.EXE, GATEWAY.EXE and NVPLAYER.EXE. The release's own MONITOR.EXE
// is nvprog too, so the reboot step can start the new monitor.
#include "startflow/StartFlowFixture.h"

#include "platform/Process.h"
#include "platform/TempTree.h"
#include "platform/WinPath.h"
#include "sim/release/ReleaseTree.h"
#include "update/CopyFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace startflowtest;

namespace {

const std::string kSuccessLine = "System Upgrade to 5.2 Build 737.0 Rel successful";
const char* const kPrograms[] = {"MONITOR.EXE", "GATEWAY.EXE", "NVPLAYER.EXE"};

std::string ReadHostFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Running(const std::string& name)
{
    std::vector<NvPid> pids;
    NvFindProcesses(name, &pids);
    return pids.size();
}

template <typename Condition>
bool WaitFor(Condition condition)
{
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// One file a copy step delivers: the release's host file and the Windows
// path it is copied to.
struct Delivery {
    std::string source;
    std::string target;
};

class ThisComputerUpdate : public StartFlowFixture {
protected:
    void SetUp() override
    {
        StartFlowFixture::SetUp();
        ASSERT_TRUE(m_tree.Ok());
        std::vector<CReleaseFile> written;
        std::string error;
        ASSERT_TRUE(WriteReleaseTree(m_tree.Path("release"), CReleaseTreeOptions{}, &written, &error)) << error;
        const auto monitor = std::find_if(written.begin(), written.end(), [](const CReleaseFile& file) {
            return NvSameNameIgnoringCase(file.path, "GATEWAY_WIN32\\MONITOR.EXE");
        });
        ASSERT_NE(monitor, written.end()) << "the release has no monitor for this computer";
        std::string monitorPath = monitor->path;
        std::replace(monitorPath.begin(), monitorPath.end(), '\\', '/');
        std::error_code ec;
        std::filesystem::copy_file(NV_NVPROG_PATH, m_tree.Path("release/" + monitorPath),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << ec.message();
        // The release root is the current folder; the tree puts it back.
        ASSERT_EQ(::chdir(m_tree.Path("release").c_str()), 0);

        m_tree.MakeFolder("drive_c/Norvane");
        for (const char* name : kPrograms)
            StartProgram(name);
    }
    void TearDown() override
    {
        for (const char* name : kPrograms) {
            std::vector<NvPid> pids;
            NvFindProcesses(name, &pids);
            for (NvPid pid : pids)
                NvTerminateProcess(pid);
        }
        StartFlowFixture::TearDown();
    }

    // A copy of nvprog as C:\Norvane\<name>, ready for the stop request.
    void StartProgram(const std::string& name)
    {
        std::error_code ec;
        std::filesystem::copy_file(NV_NVPROG_PATH, m_tree.Path("drive_c/Norvane/" + name), ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(NvStartDetached("C:\\Norvane\\" + name, {}, "C:\\Norvane", nullptr));
        ASSERT_TRUE(WaitFor([&] { return StartedCount(name) == 1; })) << name << " did not start";
    }
    size_t StartedCount(const std::string& name) const
    {
        const std::string text = m_tree.ReadFile("drive_c/Norvane/" + name + ".started");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // Runs the update dialog the next Start opens: notes what its copy steps
    // will deliver, then lets the fake clock tick until the dialog ends
    // (bounded in real time), keeping its log.
    void RunNextUpdate()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        m_watch = [this, deadline](CHeadlessUi& ui, CDialog& dialog) {
            auto& update = static_cast<CUpdateDlg&>(dialog);
            if (m_deliveries.empty()) {
                for (CUpdateProc* step : update.Steps()) {
                    if (auto* copy = dynamic_cast<CCopyFile*>(step))
                        m_deliveries.push_back({copy->SourcePath(), "C:\\NORVANE\\" + copy->RemoteName()});
                }
            }
            SleepMs(CUpdateDlg::kTickMs);
            ui.RunDueTimers();
            const CHeadlessWindow* window = CHeadlessUi::WindowOf(dialog);
            m_log = window->ListLines(IDC_UPDATE_LOG);
            if (window->HasEnded())
                return;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the update did not end within its real-time limit";
                ui.Click(dialog, IDCANCEL);
                return;
            }
            ui.WhenDialog(IDD_UPDATE_DIALOG, m_watch);
        };
        m_ui.WhenDialog(IDD_UPDATE_DIALOG, m_watch);
    }

    CTempTree m_tree;   // release/ (the current folder), drive_c/
    std::function<void(CHeadlessUi&, CDialog&)> m_watch;
    std::vector<Delivery> m_deliveries;
    std::vector<std::string> m_log;
};

TEST_F(ThisComputerUpdate, StopsTheProgramsInstallsTheReleaseAndEndsTheMainDialog)
{
    Open();
    ListAndSelect(CSystemEntry("ALPHA", 0x1400000A, 5000, kTypeWinCeX86, 8));
    m_ui.Click(*m_dlg, IDC_TARGET_THIS_COMPUTER);
    RunNextUpdate();

    m_ui.Click(*m_dlg, IDOK);

    ASSERT_FALSE(m_log.empty()) << "the update dialog did not run";
    EXPECT_EQ(m_log.back(), kSuccessLine) << testing::PrintToString(m_log);
    EXPECT_TRUE(m_ui.ScriptEmpty());
    EXPECT_FALSE(m_ui.ScriptRanOut());
    EXPECT_TRUE(m_ui.MessageBoxes().empty());

    // Every program was asked to stop and did; the reboot step then started
    // the monitor the update installed.
    for (const char* line : {"Process MONITOR.EXE shutdown OK", "Process GATEWAY.EXE shutdown OK",
                             "Process NVPLAYER.EXE shutdown OK", "System ShutDown OK"})
        EXPECT_NE(std::find(m_log.begin(), m_log.end(), line), m_log.end()) << line;
    EXPECT_EQ(Running("GATEWAY.EXE"), 0u);
    EXPECT_EQ(Running("NVPLAYER.EXE"), 0u);
    EXPECT_TRUE(WaitFor([&] { return StartedCount("MONITOR.EXE") == 2; })) << "the new monitor did not start";
    EXPECT_EQ(Running("MONITOR.EXE"), 1u);

    // The release's files are on drive C byte for byte, and nothing else
    // appeared there (no temporary file of a copy was left).
    ASSERT_FALSE(m_deliveries.empty());
    std::set<std::string> delivered;
    for (const Delivery& d : m_deliveries) {
        std::string source;
        std::string target;
        ASSERT_TRUE(NvResolvePath(d.source, &source, NV_RESOLVE_EXISTING)) << d.source;
        ASSERT_TRUE(NvResolvePath(d.target, &target, NV_RESOLVE_EXISTING)) << d.target << " is missing";
        EXPECT_EQ(ReadHostFile(target), ReadHostFile(source)) << d.target << " differs from the release's";
        delivered.insert(std::filesystem::weakly_canonical(target).string());
    }
    EXPECT_TRUE(delivered.count(std::filesystem::weakly_canonical(m_tree.Path("drive_c/Norvane/MONITOR.EXE")).string()));
    std::set<std::string> expectedBeside;
    for (const char* name : kPrograms) {
        expectedBeside.insert(std::string(name));
        expectedBeside.insert(std::string(name) + ".started");
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_tree.Path("drive_c"))) {
        if (!entry.is_regular_file())
            continue;
        const std::string path = std::filesystem::weakly_canonical(entry.path()).string();
        const bool besideInstallation = entry.path().parent_path() == m_tree.Path("drive_c/Norvane") &&
                                        expectedBeside.count(entry.path().filename().string()) != 0;
        EXPECT_TRUE(delivered.count(path) != 0 || besideInstallation) << path << " appeared on drive C";
    }

    EXPECT_EQ(m_dlg->m_listSystems.GetCount(), 0) << "the list is emptied after the update";
    EXPECT_EQ(m_dlg->busy, 0);
    EXPECT_TRUE(MainDialogEnded()) << "Shutdown When Done";
}

}  // namespace
