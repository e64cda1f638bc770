// A whole update over a slow link, headless, inside the lab's pc namespace
// and on the real clock: the simulated NC8 on s1 takes in uploaded data at
// 250 KiB/s, so its OS image of 16 MB streams for more than a minute with
// the gateway answering nothing, and the kernel's buffers still hold seconds
// of it when the last chunk has been handed over. The update must deliver
// the image in one attempt, log its move "Done" and end with the success line.
//
// Started by SlowLinkLabTest.cpp with NV_LAB_INSIDE=1, s1's address and
// gateway port, the password and the system's root folder in the
// environment; on its own it skips.
#include "common/SystemEntry.h"
#include "platform/Socket.h"
#include "platform/TempTree.h"
#include "protocol/NVServer.h"
#include "sim/release/ReleaseTree.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"
#include "update/UpdateDlg.h"

#include "labsupport/LabInside.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kImageBytes = 16000000;  // 62.5 s at 250 KiB/s
const std::string kImageLine = "Transfer File: \\Hard Disk2\\NK.BIN";

std::string ImageContent()
{
    std::string bytes(kImageBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    const std::string image = ImageContent();
    tree.WriteFile("release/OS/X86C/NK.BIN", image);
    ASSERT_EQ(::chdir(tree.Path("release").c_str()), 0);

    const uint32_t address = inet_addr(Env("NV_S1_ADDR").c_str());
    const uint16_t port = static_cast<uint16_t>(std::stoi(Env("NV_S1_PORT")));
    CNVServer server;
    server.SetPassword(Env("NV_PASSWORD"));
    g_pServer = &server;
    ASSERT_TRUE(server.OpenDirect(address, port, 3)) << "cannot log in to the simulated system";
    CSystemEntry entry("SLOW", address, port, kTypeWinCeX86, 8);

    CHeadlessUi ui;
    CScopedUiBackend uiScope(&ui);
    std::string button;
    std::vector<std::string> log;
    const auto started = std::chrono::steady_clock::now();
    {
        CUpdateDlg dlg(nullptr, &entry, 0);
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

    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "System Upgrade to 5.2 Build 737.0 Rel successful") << testing::PrintToString(log);
    EXPECT_EQ(button, "OK");
    // One attempt, its move answered.
    std::vector<std::string> imageLines;
    std::copy_if(log.begin(), log.end(), std::back_inserter(imageLines),
                 [](const std::string& line) { return line.rfind(kImageLine, 0) == 0; });
    EXPECT_EQ(imageLines, std::vector<std::string>{kImageLine + " OKMoving NK.BINDone"});
    EXPECT_TRUE(ReadAll(Env("NV_SYSTEM_ROOT") + "/Hard Disk2/NK.BIN") == image) << "the image on the system differs";
    // The pace alone keeps the image on its way for over a minute.
    EXPECT_GE(tookS.count(), 62);
    std::printf("UPDATE_SECONDS=%lld\n", static_cast<long long>(tookS.count()));
}

}  // namespace
