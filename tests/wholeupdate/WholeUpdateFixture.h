// A whole update as the technician runs it: a generated release tree as the
// current folder, a simulated type 6 controller (nvsim) on 127.0.0.1 that
// keeps its installation in a real folder, a logged-in session, and the real
// update dialog with the real plan on the headless back end.
//
// The fake clock lets the dialog's 5 s first tick, the 1.5 s pauses between
// copy attempts and the 5 s watches pass at once; each socket wait still
// looks at the socket for a few real milliseconds, so nvsim's answers arrive.
// nvsim itself runs in real time: its reboot keeps it away for 200 real ms,
// and logging in again waits for that on the real clock.
#pragma once

#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/TempTree.h"
#include "platform/WinPath.h"
#include "protocol/NVServer.h"
#include "session/SimPeer.h"
#include "sim/ControlChannel.h"
#include "sim/release/ReleaseTree.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"
#include "update/CopyFile.h"
#include "update/CopyNKProc.h"
#include "update/UpdateDlg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wholeupdatetest {

inline const std::string kSuccessLine = "System Upgrade to 5.2 Build 737.0 Rel successful";
inline const std::string kErrorLine = "ERROR: An Error Occured During the Upgrade";
constexpr const char* kPassword = "whole-update";

// One file the plan delivers: where it comes from and where it lands.
struct CDelivery {
    std::string source;                  // the step's source path (Windows style)
    std::string target;                  // relative to the system's root, with "/"
    std::optional<std::string> release;  // the release's bytes; none when unreadable
};

using CFiles = std::map<std::string, std::string>;   // relative path -> bytes

struct CUpdateRun {
    bool succeeded = false;   // the success line was written
    bool failed = false;      // the error line was written
    std::string button;       // button 2 at the end
    std::vector<std::string> log;
    std::vector<CDelivery> deliveries;
    CFiles before;   // the system's files before the run
    CFiles after;
};

inline std::string ReadHostFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WholeUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        std::string error;
        CReleaseTreeOptions options;
        options.seed = 7;
        ASSERT_TRUE(WriteReleaseTree(m_tree.Path("release"), options, nullptr, &error)) << error;
        // The release root is the current folder; the tree puts it back.
        ASSERT_EQ(::chdir(m_tree.Path("release").c_str()), 0);
        m_tree.MakeFolder("system");
        m_clock.SetRealSliceMs(5);
    }
    void TearDown() override
    {
        g_pServer = nullptr;
        m_server.reset();
        m_sim.reset();
    }

    // A type 6 NC8 (images go to "\Hard Disk2") keeping its files in system/.
    void StartSystem(std::vector<std::string> flags = {})
    {
        flags.insert(flags.end(), {"--root", m_tree.Path("system"), "--control", m_tree.Path("control"), "--log",
                                   m_tree.Path("records.log"), "--reboot-ms", "200", "--exit-after-ms", "110000"});
        m_server.reset();
        m_sim = std::make_unique<sessiontest::CSimPeer>(kPassword, flags);
        ASSERT_NE(m_sim->Port(), 0);
        m_server = std::make_unique<CNVServer>();
        m_server->SetPassword(kPassword);
        g_pServer = m_server.get();
        m_entry = std::make_unique<CSystemEntry>("NVSIM", htonl(INADDR_LOOPBACK), m_sim->Port(), kTypeWinCeX86, 8);
    }

    // Logs in as the Start flow does; a system that just rebooted is away
    // for a moment of real time.
    bool LogIn()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (m_server->OpenDirect(htonl(INADDR_LOOPBACK), m_sim->Port(), 3))
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string Control(const std::string& line)
    {
        std::string reply;
        EXPECT_TRUE(SendControlLine(m_tree.Path("control"), line, kControlReplyLimitMs, &reply)) << line;
        return reply;
    }

    // The request codes the system received from offset on (its log file).
    std::vector<int> ReceivedCodes(std::streamoff offset = 0) const
    {
        std::ifstream in(m_tree.Path("records.log"));
        in.seekg(offset);
        std::vector<int> codes;
        int code = 0;
        int sink = 0;
        while (in >> code >> sink)
            codes.push_back(code);
        return codes;
    }
    std::streamoff RecordsLogSize() const
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size(m_tree.Path("records.log"), ec);
        return ec ? 0 : static_cast<std::streamoff>(size);
    }

    // Empties the system's root; the simulator keeps using the folder.
    void EmptySystem() const
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_tree.Path("system"), ec))
            std::filesystem::remove_all(entry.path(), ec);
    }

    CFiles SystemFiles() const { return FilesUnder(m_tree.Path("system")); }
    static CFiles FilesUnder(const std::string& root)
    {
        CFiles files;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file())
                files[std::filesystem::relative(it->path(), root).generic_string()] = ReadHostFile(it->path());
        }
        return files;
    }
    // Every entry of the test's folder outside the release and the system.
    std::vector<std::string> EntriesBesideReleaseAndSystem() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(m_tree.Root(), ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const std::string relative = std::filesystem::relative(it->path(), m_tree.Root()).generic_string();
            if (relative == "release" || relative == "system") {
                it.disable_recursion_pending();
                continue;
            }
            // The simulator's own files come and go.
            if (relative == "records.log" || relative == "control")
                continue;
            names.push_back(relative);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Logs in, builds the update dialog (and with it the plan) and runs it
    // until button 2 no longer reads "Cancel", then closes it as the user
    // would. Bounded in real time.
    CUpdateRun RunUpdate()
    {
        CUpdateRun run;
        // A system that did not start leaves no session to log in with.
        if (!m_server || !LogIn()) {
            ADD_FAILURE() << "cannot log in to the simulated system";
            return run;
        }
        CHeadlessUi ui;
        CScopedUiBackend uiScope(&ui);
        CUpdateDlg dlg(nullptr, m_entry.get(), 0);
        run.deliveries = Deliveries(dlg);
        run.before = SystemFiles();

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        std::function<void(CHeadlessUi&, CDialog&)> watch = [&](CHeadlessUi& u, CDialog& d) {
            run.button = d.GetControlText(IDCANCEL);
            run.log = CHeadlessUi::WindowOf(d)->ListLines(IDC_UPDATE_LOG);
            if (run.button != "Cancel" || std::chrono::steady_clock::now() > deadline) {
                u.Click(d, IDCANCEL);
                return;
            }
            // Ten fake milliseconds per look: the runner's tick.
            SleepMs(CUpdateDlg::kTickMs);
            u.RunDueTimers();
            u.WhenDialog(IDD_UPDATE_DIALOG, watch);
        };
        ui.WhenDialog(IDD_UPDATE_DIALOG, watch);
        dlg.DoModal();
        EXPECT_NE(run.button, "Cancel") << "the update did not end within its real-time limit";

        run.succeeded = std::find(run.log.begin(), run.log.end(), kSuccessLine) != run.log.end();
        run.failed = std::find(run.log.begin(), run.log.end(), kErrorLine) != run.log.end();
        run.after = SystemFiles();
        return run;
    }

    // What the plan's copy and image steps will deliver, read before the run.
    static std::vector<CDelivery> Deliveries(CUpdateDlg& dlg)
    {
        std::vector<CDelivery> deliveries;
        auto add = [&deliveries](const std::string& source, std::string target) {
            CDelivery d;
            d.source = source;
            target.erase(0, target.find_first_not_of('\\'));
            std::replace(target.begin(), target.end(), '\\', '/');
            d.target = target;
            std::string host;
            if (NvResolvePath(source, &host, NV_RESOLVE_EXISTING) && std::filesystem::is_regular_file(host) &&
                ::access(host.c_str(), R_OK) == 0)
                d.release = ReadHostFile(host);
            deliveries.push_back(std::move(d));
        };
        for (CUpdateProc* step : dlg.Steps()) {
            if (auto* copy = dynamic_cast<CCopyFile*>(step))
                add(copy->SourcePath(), copy->RemoteName());
            else if (auto* image = dynamic_cast<CCopyNKProc*>(step))
                add(image->SourcePath(), image->ImageName());
        }
        return deliveries;
    }

    // The run ended one way or the other, and every file on the system is
    // whole: the release's bytes, or (after a failure) what was there before;
    // nothing else appeared, no partial file was left behind. A success
    // means every readable release file is on the system byte for byte.
    static void ExpectWholeFilesOnly(const CUpdateRun& run)
    {
        EXPECT_NE(run.succeeded, run.failed) << testing::PrintToString(run.log);
        ASSERT_FALSE(run.log.empty());
        EXPECT_EQ(run.log.back(), run.succeeded ? kSuccessLine : kErrorLine);
        EXPECT_EQ(run.button, run.succeeded ? "OK" : "Done");

        std::map<std::string, const CDelivery*> byTarget;
        const CDelivery* image = nullptr;
        for (const CDelivery& d : run.deliveries) {
            byTarget[d.target] = &d;
            if (d.target.ends_with("/NK.BIN"))
                image = &d;
        }
        for (const auto& [path, bytes] : run.after) {
            const auto before = run.before.find(path);
            const bool untouched = before != run.before.end() && before->second == bytes;
            const auto delivered = byTarget.find(path);
            if (delivered != byTarget.end()) {
                const bool isRelease = delivered->second->release && *delivered->second->release == bytes;
                EXPECT_TRUE(isRelease || (!run.succeeded && untouched))
                    << path << ": " << bytes.size() << " bytes that are neither the release's nor the old file";
            } else if (path.ends_with("/_NK.BIN")) {
                // An image uploaded whole whose move was cut off.
                EXPECT_FALSE(run.succeeded) << path;
                EXPECT_TRUE(image && image->release && *image->release == bytes) << path << " is not whole";
            } else {
                EXPECT_TRUE(untouched) << path << " appeared or changed on the system";
            }
        }
        if (run.succeeded) {
            for (const CDelivery& d : run.deliveries) {
                if (!d.release)
                    continue;
                const auto now = run.after.find(d.target);
                EXPECT_TRUE(now != run.after.end() && now->second == *d.release) << d.target << " differs";
            }
        }
    }

    CTempTree m_tree;   // release/ (the current folder), system/, the sim's log
    CFakeClock m_clock{1000};
    CScopedClock m_clockScope{&m_clock};
    std::unique_ptr<sessiontest::CSimPeer> m_sim;
    std::unique_ptr<CNVServer> m_server;
    std::unique_ptr<CSystemEntry> m_entry;
};

}  // namespace wholeupdatetest
