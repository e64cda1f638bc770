// Start on the Internet target, headless, inside the lab's pc namespace and on
// the real clock: the main dialog's Start with the program's default server
// names, which the lab resolves to its service host (address server and
// relay) and its discovery host. Each case names a system, and the connecting
// dialog must show exactly the expected lines before Start either opens the
// update dialog (cancelled at once) or, after every way failed, leaves its
// last line on screen for 5 s and deletes the session without a message box.
//
// Started by InternetLabTest.cpp with NV_LAB_INSIDE=1 and the lab's addresses,
// the gateways' ports and the systems' password in the environment; on its
// own it skips.
#include "app/NVUPDATEDlg.h"

#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/Interfaces.h"
#include "platform/Socket.h"
#include "protocol/NVServer.h"
#include "remote/ConnectDlg.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"
#include "update/UpdateDlg.h"

#include "labsupport/CurrentRelease.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The numbers of the descriptors this process holds.
std::set<std::string> DescriptorNumbers()
{
    std::set<std::string> numbers;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return numbers;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != std::to_string(own))
            numbers.insert(name);
    }
    ::closedir(dir);
    return numbers;
}

// Those the process was started with, noted before main: ctest hands its log
// file down, and shows it "(deleted)" once it has replaced the file, which is
// no leak of this program's.
const std::set<std::string> kInheritedDescriptors = DescriptorNumbers();

// The descriptors this program opened itself, by number and what they lead to.
std::set<std::string> OpenDescriptors()
{
    std::set<std::string> open;
    for (const std::string& name : DescriptorNumbers()) {
        if (kInheritedDescriptors.count(name) != 0)
            continue;
        char target[256] = {};
        const ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
        open.insert(name + " -> " + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?"));
    }
    return open;
}

// The headless back end, noting what the connecting dialog showed at each
// repaint and when it last painted.
class CConnectingWatch : public CHeadlessUi {
public:
    std::unique_ptr<CWindowImpl> CreateWindowFor(CDialog& dialog, const CDialogTemplate& tmpl,
                                                 CWindowImpl* parent) override
    {
        auto window = CHeadlessUi::CreateWindowFor(dialog, tmpl, parent);
        if (tmpl.id == IDD_CONNECTING) {
            m_shown.clear();
            static_cast<CHeadlessWindow*>(window.get())->OnRepaint([this](const CHeadlessWindow& w) {
                m_shown = w.ListLines(IDC_CONNECT_STATUS);
                m_lastPaintMs = GetTickCountMs();
            });
        }
        return window;
    }
    const std::vector<std::string>& Shown() const { return m_shown; }
    uint32_t LastPaintMs() const { return m_lastPaintMs; }

private:
    std::vector<std::string> m_shown;
    uint32_t m_lastPaintMs = 0;
};

struct InternetCase {
    const char* what;
    std::string name;
    std::vector<std::string> lines;
    bool loggedIn;
};

class InternetInside : public testing::Test {
protected:
    void SetUp() override
    {
        if (Env("NV_LAB_INSIDE") != "1")
            GTEST_SKIP() << "runs only when started inside the lab by the lab tests";
        ASSERT_FALSE(NvInHostNetwork()) << "must run in the lab's pc namespace";
        m_password = Env("NV_INET_PASSWORD");
        ASSERT_FALSE(m_password.empty());
    }

    std::string m_password;
};

TEST_F(InternetInside, EachWayShowsItsLinesAndEndsLoggedInOrCleanlyFailed)
{
    const std::string pub = Env("NV_PUB_ADDR") + ":" + Env("NV_PUB_PORT");
    const std::string hid = Env("NV_HID_ADDR") + ":" + Env("NV_HID_PORT");
    const std::string closed = Env("NV_CLOSED_ADDR") + ":" + Env("NV_PUB_PORT");
    const std::string svc = Env("NV_SVC_ADDR");
    const std::vector<std::string> discoveryAsked = {
        "Discovery Service: " + Env("NV_DISC_ADDR") + ":500", "Connecting to Discovery Service...", "Connected.",
        "Sending GATEWAY remote connection request..."};
    const std::vector<std::string> notFound = {"ERROR: System not found"};
    const std::vector<std::string> managerLogin = {"Connected to System, logging in...", "Connection to System OK.",
                                                   "Getting Version Information...",
                                                   "Remote System Version is: 5.0.300.0."};
    const std::vector<std::string> addressServer = {"Connecting to Address Server...", "Connected to Address Server OK",
                                                    "Waiting from response from Address Server..."};
    const std::vector<std::string> sessionLogin = {"Connected to system, logging in...", "Getting Challenge String",
                                                   "Connection to system OK"};
    const std::vector<std::string> relayAsked = {"Connecting to Relay Server...",
                                                 "Connected to RelayServer, Getting Challenge",
                                                 "Waiting for response from relay server..."};
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };

    const std::vector<InternetCase> cases = {
        {"the discovery service finds the public system, reached directly", "PUBSYS",
         join({discoveryAsked,
               {"Remote connection authorized.", "Found system at " + pub + ".", "Connecting to System at " + pub + "..."},
               managerLogin}),
         true},
        {"the discovery service says relay mode, the relay on the service host reaches the hidden system", "HIDSYS",
         join({discoveryAsked,
               {"Remote connection authorized.", "Found system at " + hid + ".", "Public port closed.",
                "Relay mode is ON.", "Connecting to Relay Server at " + svc + ":7576...", "Connected to Relay Server.",
                "Requesting Gateway connection..."},
               managerLogin}),
         true},
        {"unknown to the discovery service, the address server knows it", "ADDRSYS",
         join({discoveryAsked, notFound, addressServer,
               {"Found system at: " + pub + " Challenge: ", "Found system OK", "Connecting to System at (" + pub + ")"},
               sessionLogin}),
         true},
        {"an address with a port skips the discovery service", pub,
         join({addressServer,
               {"Found system at: " + pub + " Challenge: ", "Found system OK", "Connecting to System at (" + pub + ")"},
               sessionLogin}),
         true},
        {"the public address refuses, the relay is tried once", "CLOSEDSYS",
         join({discoveryAsked, notFound, addressServer,
               {"Found system at: " + closed + " Challenge: ", "Found system OK",
                "Connecting to System at (" + closed + ")",
                "ERROR: Cannot connect to system at public address (10061)"},
               relayAsked, sessionLogin}),
         true},
        {"unknown everywhere, the relay closes without an answer", "NOBODY",
         join({discoveryAsked, notFound, addressServer, {"Public Port Closed", "Done"}, relayAsked,
               {"ERROR: Could not connect to system via Relay Server"}}),
         false},
    };

    // Start updates only from a folder that holds a release.
    CCurrentRelease release;
    ASSERT_TRUE(release.Ok());
    CConnectingWatch ui;
    CScopedUiBackend uiScope(&ui);
    // No ping sockets: discovery on the LAN plays no part here.
    CNVUPDATEDlg dlg(IDD_NVUPDATE_DIALOG, std::vector<NvIpAddrRow>{});
    ASSERT_TRUE(dlg.Create());
    ui.Click(dlg, IDC_TARGET_INTERNET);

    for (const InternetCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::set<std::string> before = OpenDescriptors();
        std::optional<CSystemEntry> handed;
        bool sessionConnected = false;
        if (c.loggedIn) {
            ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi& script, CDialog& update) {
                handed.emplace(static_cast<CUpdateDlg&>(update).GetSystemEntry());
                sessionConnected = g_pServer != nullptr && g_pServer->IsConnected();
                script.Click(update, IDCANCEL);
            });
        }
        const size_t boxes = ui.MessageBoxes().size();
        ui.Type(dlg, IDC_SYSTEM_NAME, c.name);
        ui.Type(dlg, IDC_PASSWORD, m_password);
        ui.AnswerNextMessageBox(IDYES);
        ui.Click(dlg, IDOK);
        const uint32_t returnedMs = GetTickCountMs();

        EXPECT_EQ(ui.Shown(), c.lines);
        for (const std::string& line : ui.Shown())
            EXPECT_EQ(line.find(m_password), std::string::npos) << "the password is shown: " << line;
        EXPECT_EQ(ui.FindDialog(IDD_CONNECTING), nullptr) << "the connecting dialog is closed";
        EXPECT_EQ(ui.MessageBoxes().size(), boxes + 1) << "the warning only";
        if (c.loggedIn) {
            ASSERT_TRUE(handed.has_value()) << "the update dialog did not open";
            EXPECT_TRUE(sessionConnected);
            EXPECT_EQ(handed->name, c.name);
            EXPECT_EQ(handed->type, 6);
            EXPECT_EQ(handed->subtype, 8);
            EXPECT_LT(returnedMs - ui.LastPaintMs(), 5000u) << "success closes the dialog at once";
        } else {
            EXPECT_FALSE(handed.has_value());
            EXPECT_EQ(g_pServer, nullptr) << "the session is deleted";
            EXPECT_GE(returnedMs - ui.LastPaintMs(), 5000u) << "the last line stays 5 s";
        }
        // The session holds the one connection until the next Start.
        delete g_pServer;
        g_pServer = nullptr;
        EXPECT_EQ(OpenDescriptors(), before) << "a socket was left open";
    }

    EXPECT_TRUE(ui.ScriptEmpty());
    EXPECT_FALSE(ui.ScriptRanOut());
    dlg.OnCancel();
    dlg.DestroyWindow();
}

}  // namespace
