// A whole update over a slow link, headless, inside the lab's pc namespace
// and on the real clock: the simulated NC8 takes in uploaded data at a few
// hundred KiB/s, so its OS image streams for many seconds with the gateway
// answering nothing, and the kernel's buffers (and a relay's) still hold
// seconds of it when the last chunk has been handed over. The update must
// deliver the image in one attempt, log its move "Done", put every release
// file on the system and end with the success line.
//
// Started by SlowLinkLabTest.cpp with NV_LAB_INSIDE=1 and, in the
// environment: the password, the system's root folder, the image's size
// (NV_IMAGE_BYTES) and the least time the pace allows (NV_MIN_SECONDS); and
// either s1's address and gateway port (a direct link) or the system's name
// (NV_SYSTEM_NAME: reached through the address server and the relay, as the
// Start flow does). On its own it skips.
#include "common/SystemEntry.h"
#include "platform/Socket.h"
#include "platform/TempTree.h"
#include "platform/WinPath.h"
#include "protocol/NVServer.h"
#include "remote/InternetReconnect.h"
#include "sim/release/ReleaseTree.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"
#include "update/CopyFile.h"
#include "update/CopyNKProc.h"
#include "update/UpdateDlg.h"

#include "labsupport/LabInside.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kImageLine = "Transfer File: \\Hard Disk2\\NK.BIN";

std::string ImageContent(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The system's path of a remote name: the store keeps "\A\B" as root/A/B.
std::string OnSystem(std::string remote)
{
    remote.erase(0, remote.find_first_not_of('\\'));
    std::replace(remote.begin(), remote.end(), '\\', '/');
    return Env("NV_SYSTEM_ROOT") + "/" + remote;
}

TEST(Inside, LongImageTransferEndsWithTheMoveDoneAndTheSuccessLine)
{
    if (Env("NV_LAB_INSIDE") != "1")
        GTEST_SKIP() << "runs only when started inside the lab by the lab tests";
    ASSERT_FALSE(NvInHostNetwork()) << "must run in the lab's pc namespace";

    // A small release (few files) with a large image.
    CTempTree tree;
    ASSERT_TRUE(tree.Ok());
    CReleaseTreeOptions options;
    options.seed = 7;
    std::string error;
    ASSERT_TRUE(WriteReleaseTree(tree.Path("release"), options, nullptr, &error)) << error;
    const std::string image = ImageContent(std::stoul(Env("NV_IMAGE_BYTES")));
    tree.WriteFile("release/OS/X86C/NK.BIN", image);
    ASSERT_EQ(::chdir(tree.Path("release").c_str()), 0);

    CNVServer server;
    server.SetPassword(Env("NV_PASSWORD"));
    g_pServer = &server;
    uint32_t address = 0;
    uint16_t port = 0;
    const std::string systemName = Env("NV_SYSTEM_NAME");
    if (systemName.empty()) {
        address = inet_addr(Env("NV_S1_ADDR").c_str());
        port = static_cast<uint16_t>(std::stoi(Env("NV_S1_PORT")));
        ASSERT_TRUE(server.OpenDirect(address, port, 3)) << "cannot log in to the simulated system";
    } else {
        // As the Start flow reaches a system on the Internet by the address
        // server's way.
        ASSERT_TRUE(server.ConnectRemote(systemName, Env("NV_PASSWORD"), nullptr, 3))
            << "cannot reach the simulated system through the relay";
        server.SetReconnectWay(std::make_unique<CAddressServerReconnect>(systemName, Env("NV_PASSWORD"), 3));
    }
    CSystemEntry entry("SLOW", address, port, kTypeWinCeX86, 8);

    CHeadlessUi ui;
    CScopedUiBackend uiScope(&ui);
    std::string button;
    std::vector<std::string> log;
    // Remote name -> the release's bytes, for every file the plan delivers.
    std::map<std::string, std::string> delivered;
    const auto started = std::chrono::steady_clock::now();
    {
        CUpdateDlg dlg(nullptr, &entry, 0);
        for (CUpdateProc* step : dlg.Steps()) {
            std::string host;
            if (auto* copy = dynamic_cast<CCopyFile*>(step); copy && NvResolvePath(copy->SourcePath(), &host, NV_RESOLVE_EXISTING))
                delivered[copy->RemoteName()] = ReadAll(host);
            else if (auto* nk = dynamic_cast<CCopyNKProc*>(step))
                delivered[nk->ImageName()] = image;
        }
        const auto deadline = started + std::chrono::seconds(240);
        std::function<void(CHeadlessUi&, CDialog&)> watch = [&](CHeadlessUi& u, CDialog& d) {
            button = d.GetControlText(IDCANCEL);
            log = CHeadlessUi::WindowOf(d)->ListLines(IDC_UPDATE_LOG);
            if (button != "Cancel" || std::chrono::steady_clock::now() > deadline) {
                u.Click(d, IDCANCEL);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(CUpdateDlg::kTickMs));
            u.RunDueTimers();
            u.WhenDialog(IDD_UPDATE_DIALOG, watch);
        };
        ui.WhenDialog(IDD_UPDATE_DIALOG, watch);
        dlg.DoModal();
    }
    const auto tookS = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    g_pServer = nullptr;
    for (const std::string& line : log)
        std::printf("LOG %s\n", line.c_str());

    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "System Upgrade to 5.2 Build 737.0 Rel successful") << testing::PrintToString(log);
    EXPECT_EQ(button, "OK");
    // One attempt, its move answered.
    std::vector<std::string> imageLines;
    std::copy_if(log.begin(), log.end(), std::back_inserter(imageLines),
                 [](const std::string& line) { return line.rfind(kImageLine, 0) == 0; });
    EXPECT_EQ(imageLines, std::vector<std::string>{kImageLine + " OKMoving NK.BINDone"});
    EXPECT_GT(delivered.size(), 10u);
    for (const auto& [remote, bytes] : delivered)
        EXPECT_TRUE(ReadAll(OnSystem(remote)) == bytes) << remote << " differs on the system";
    // The pace alone keeps the image on its way this long.
    EXPECT_GE(tookS.count(), std::stol(Env("NV_MIN_SECONDS")));
    std::printf("UPDATE_SECONDS=%lld\n", static_cast<long long>(tookS.count()));
}

}  // namespace
