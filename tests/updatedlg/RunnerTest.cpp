// The runner: when steps start, that only one runs at a time, how the update
// ends (success, failure, cancel) and what the dialog then shows.
#include "UpdateDlgFixture.h"

#include "platform/Process.h"
#include "protocol/NVMSG.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace updatedlgtest {
namespace {

TEST_F(UpdateDlgTest, OpensWithTwoLinesAndAnEmptyPlanSucceedsAtTheFirstTickFiveSecondsLater)
{
    CSystemEntry entry("PASS", 0, 0, kTypePassthrough, 0);   // no flash maker: no steps
    CTestUpdateDlg dlg(&entry, 0, m_journal);
    ASSERT_TRUE(dlg.Steps().IsEmpty());
    EXPECT_EQ(dlg.GetTotalKilo(), 0u);

    std::vector<std::string> atOpen;
    m_ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi&, CDialog& d) {
        atOpen = Log(d);
        EXPECT_EQ(d.GetWindowText(), "Updating System...");
        EXPECT_EQ(d.GetControlText(IDCANCEL), "Cancel");
        EXPECT_EQ(Window(d).TimerPeriod(ID_UPDATE_TIMER), 5000u);
        EXPECT_EQ(Window(d).ListGetSel(IDC_UPDATE_LOG), 1) << "the newest line is selected";
    });
    m_ui.ThenAdvance(4990);
    m_ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi&, CDialog& d) {
        EXPECT_EQ(dlg.ticks, 0);
        EXPECT_EQ(Log(d).size(), 2u);
    });
    m_ui.ThenAdvance(10);
    m_ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi& ui, CDialog& d) {
        EXPECT_EQ(dlg.ticks, 1);
        EXPECT_EQ(Log(d), (std::vector<std::string>{"Starting Update Procedure", "System Type: Sidecar - PASSTHROUGH",
                                                    kSuccessLine}));
        EXPECT_EQ(Window(d).ListGetSel(IDC_UPDATE_LOG), 2);
        EXPECT_EQ(d.GetControlText(IDCANCEL), "OK");
        EXPECT_FALSE(Window(d).HasTimer(ID_UPDATE_TIMER));
        ui.Click(d, IDCANCEL);   // "OK" closes it
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(m_ui.ScriptRanOut());
    EXPECT_EQ(atOpen, (std::vector<std::string>{"Starting Update Procedure", "System Type: Sidecar - PASSTHROUGH"}));
}

TEST_F(UpdateDlgTest, SystemTypeLineNamesTheTypeOrUnknown)
{
    const struct {
        uint8_t type, subtype;
        const char* line;
    } cases[] = {
        {2, 5, "System Type: Unknown"},
        {6, 5, "System Type: Unknown"},
        {6, 8, "System Type: NC8 (WinCE X86C)"},
        {kTypeLocalMachine, 0, "System Type: LOCALMACHINE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CSystemEntry entry("SYS", 0, 0, c.type, c.subtype);
        CTestUpdateDlg dlg(&entry, 0, m_journal);
        m_ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi& ui, CDialog& d) {
            EXPECT_EQ(Log(d), (std::vector<std::string>{"Starting Update Procedure", c.line}));
            ui.Close(d);
        });
        dlg.DoModal();
        EXPECT_EQ(dlg.ticks, 0) << "closed before any step ran";
    }
}

// Steps start one after the other: the next one in the very tick that
// removes the finished one, and never while another is still in Execute.
TEST_F(UpdateDlgTest, StepsRunOneAtATimeAndTheNextStartsInTheTickThatRemovesTheLast)
{
    CSystemEntry entry("PASS", 0, 0, kTypePassthrough, 0);
    CTestUpdateDlg dlg(&entry, 0, m_journal);
    dlg.UseSteps({{.name = "A"}, {.name = "B", .pumps = 4}, {.name = "C", .pumps = 1}});
    m_ui.ThenAdvance(6000);
    m_ui.WhenDialog(IDD_UPDATE_DIALOG, [](CHeadlessUi& ui, CDialog& d) { ui.Click(d, IDCANCEL); });
    dlg.DoModal();

    const std::vector<std::string>& j = m_journal.events;
    ASSERT_TRUE(m_journal.Has("end C")) << testing::PrintToString(j);
    EXPECT_EQ(j[0], "tick@5000") << "the first tick comes 5 s after opening";
    EXPECT_EQ(j[1], "start A@5000");
    EXPECT_EQ(j[2], "end A@5000");
    EXPECT_EQ(j[3], "tick@5010") << "then every 10 ms";
    EXPECT_EQ(j[4], "deleted A@5010");
    EXPECT_EQ(j[5], "start B@5010") << "no tick in between: started by the same tick";
    EXPECT_EQ(m_journal.Find("start C"), m_journal.Find("deleted B") + 1);
    EXPECT_LT(m_journal.Find("end B"), m_journal.Find("start C"));
    EXPECT_GE(m_journal.ticksDuringSteps, 4) << "B's pumps let ticks in, and they did nothing";
    EXPECT_EQ(m_journal.Find(kSuccessLine), -1);
    EXPECT_EQ(dlg.log.back(), kSuccessLine);
}

// A step that sets its flags before its last dispatching (finished, never
// running) must not be deleted, nor followed, while it is still in Execute.
TEST_F(UpdateDlgTest, ATickDuringExecuteNeverRemovesOrFollowsTheRunningStep)
{
    CSystemEntry entry("PASS", 0, 0, kTypePassthrough, 0);
    CTestUpdateDlg dlg(&entry, 0, m_journal);
    dlg.UseSteps({{.name = "A", .pumps = 3, .flagsFirst = true}, {.name = "B"}});
    m_ui.ThenAdvance(6000);
    m_ui.WhenDialog(IDD_UPDATE_DIALOG, [](CHeadlessUi& ui, CDialog& d) { ui.Click(d, IDCANCEL); });
    dlg.DoModal();

    EXPECT_GE(m_journal.ticksDuringSteps, 3);
    EXPECT_LT(m_journal.Find("end A"), m_journal.Find("deleted A")) << testing::PrintToString(m_journal.events);
    EXPECT_LT(m_journal.Find("end A"), m_journal.Find("start B"));
    EXPECT_EQ(dlg.log.back(), kSuccessLine);
}

TEST_F(UpdateDlgTest, SuccessWaitsForTheUserOrEndsTheDialogWithZeroWhenShuttingDown)
{
    for (int shutdown : {0, 1}) {
        SCOPED_TRACE(shutdown);
        CHeadlessUi ui;
        CScopedUiBackend uiScope(&ui);
        CSystemEntry entry("PASS", 0, 0, kTypePassthrough, 0);
        CTestUpdateDlg dlg(&entry, shutdown, m_journal, OneStep({.name = "FLASH"}));
        ASSERT_EQ(dlg.Steps().GetCount(), 1);
        ui.ThenAdvance(6000);
        const int result = dlg.DoModal();
        EXPECT_EQ(dlg.log.back(), kSuccessLine);
        if (shutdown) {
            EXPECT_EQ(result, 0);
            EXPECT_FALSE(ui.ScriptRanOut()) << "ended itself";
        } else {
            EXPECT_EQ(dlg.button, "OK");
            EXPECT_TRUE(ui.ScriptRanOut()) << "stayed open for the user";
            EXPECT_EQ(result, IDCANCEL);
        }
    }
}

// A failed step ends the procedure. On a remote system, and on this computer
// when nobody asked to shut down, the error line comes after a 5 s pause and
// the button reads "Done". On this computer with "Shutdown When Done" the
// monitor program is started again and the dialog ends at once.
class UpdateFailureTest : public UpdateDlgTest {
protected:
    void TearDown() override
    {
        std::vector<NvPid> pids;
        NvFindProcesses("MONITOR.EXE", &pids);
        for (NvPid pid : pids)
            NvTerminateProcess(pid);
    }
    // nvprog as the installation's MONITOR.EXE; it notes each start.
    void InstallMonitor()
    {
        m_tree.MakeFolder("drive_c/Norvane");
        std::error_code ec;
        std::filesystem::copy_file(NV_NVPROG_PATH, m_tree.Path("drive_c/Norvane/MONITOR.EXE"),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    bool MonitorStarted() const
    {
        for (int i = 0; i < 500; ++i) {
            if (!m_tree.ReadFile("drive_c/Norvane/MONITOR.EXE.started").empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(UpdateFailureTest, AFailedStepStopsTheUpdate)
{
    InstallMonitor();
    const struct {
        uint8_t type;
        int shutdown;
        bool restartsMonitor;
    } cases[] = {
        {kTypePassthrough, 0, false},
        {kTypePassthrough, 1, false},
        {kTypeLocalMachine, 0, false},
        {kTypeLocalMachine, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " shutdown " + std::to_string(c.shutdown));
        m_journal = CJournal();
        CHeadlessUi ui;
        CScopedUiBackend uiScope(&ui);
        CSystemEntry entry("SYS", 0, 0, c.type, 0);
        {
            CTestUpdateDlg dlg(&entry, c.shutdown, m_journal);
            dlg.UseSteps({{.name = "OK"}, {.name = "BAD", .fails = true, .pumps = 1}, {.name = "LATER"}});
            int ticksAtError = 0;
            ui.ThenAdvance(20000);
            ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi&, CDialog& d) {
                ticksAtError = dlg.ticks;
                EXPECT_EQ(d.GetControlText(IDCANCEL), "Done");
            });
            ui.ThenAdvance(1000);
            ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi& u, CDialog& d) {
                EXPECT_EQ(dlg.ticks, ticksAtError) << "no tick after the error";
                u.Click(d, IDCANCEL);
            });
            const int result = dlg.DoModal();
            const uint32_t lastTick = dlg.lastTickStart;

            EXPECT_FALSE(m_journal.Has("start LATER"));
            EXPECT_FALSE(m_journal.Has("deleted BAD")) << "kept until the dialog goes";
            if (c.restartsMonitor) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(MonitorStarted());
                EXPECT_EQ(std::count(dlg.log.begin(), dlg.log.end(), kErrorLine), 0);
                EXPECT_EQ(GetTickCountMs() - lastTick, 0u) << "no pause before leaving";
            } else {
                EXPECT_EQ(result, IDCANCEL);
                EXPECT_FALSE(ui.ScriptRanOut());
                EXPECT_EQ(dlg.log.back(), kErrorLine);
                ASSERT_TRUE(dlg.firstShownAt.count(kErrorLine));
                const uint32_t shownAfter = dlg.firstShownAt[kErrorLine] - lastTick;
                EXPECT_GE(shownAfter, CUpdateDlg::kFailurePauseMs)
                    << "the error line comes 5 s after the tick that found the failure";
                EXPECT_LT(shownAfter, CUpdateDlg::kFailurePauseMs + 100);
                EXPECT_FALSE(dlg.timerRunning);
                // The window answered during the pause: its timer kept firing.
                const uint32_t shownAt = lastTick + shownAfter;
                uint32_t quiet = 0;
                uint32_t last = lastTick;
                for (uint32_t at : dlg.nestedTickTimes) {
                    if (at < lastTick || at > shownAt)
                        continue;
                    quiet = std::max(quiet, at - last);
                    last = at;
                }
                quiet = std::max(quiet, shownAt - last);
                EXPECT_LE(quiet, 100u) << "the window was left unanswered during the pause";
            }
        }
        EXPECT_TRUE(m_journal.Has("deleted BAD"));
        EXPECT_TRUE(m_journal.Has("deleted LATER"));
    }
    const std::string starts = m_tree.ReadFile("drive_c/Norvane/MONITOR.EXE.started");
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1)
        << "the monitor is started only by the shut-down failure on this computer";
}

// Button 2 or the close box while a step dispatches messages: the step runs
// to its end, nothing runs after it, and the steps left are deleted with the
// dialog.
TEST_F(UpdateDlgTest, CancelDuringAStepLetsItFinishAndRunsNothingMore)
{
    const struct {
        const char* how;
        std::function<void(CHeadlessUi&, CDialog&)> cancel;
    } cases[] = {
        {"button 2", [](CHeadlessUi& ui, CDialog& d) { ui.Click(d, IDCANCEL); }},
        {"close box", [](CHeadlessUi& ui, CDialog& d) { ui.Close(d); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        m_journal = CJournal();
        CHeadlessUi ui;
        CScopedUiBackend uiScope(&ui);
        CSystemEntry entry("PASS", 0, 0, kTypePassthrough, 0);
        int ticksAtCancel = -1;
        {
            CTestUpdateDlg dlg(&entry, 0, m_journal);
            dlg.UseSteps({{.name = "LONG", .pumps = 6}, {.name = "NEXT"}});
            ui.ThenAdvance(5000);
            // Taken by LONG's first pump.
            ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi& u, CDialog& d) {
                EXPECT_TRUE(m_journal.inStep);
                ticksAtCancel = dlg.ticks;
                c.cancel(u, d);
            });
            EXPECT_EQ(dlg.DoModal(), IDCANCEL);
            EXPECT_FALSE(ui.ScriptRanOut());
            EXPECT_TRUE(m_journal.Has("end LONG"));
            EXPECT_FALSE(m_journal.Has("start NEXT"));
            EXPECT_EQ(dlg.ticks, ticksAtCancel) << "no tick once the dialog ended";
            EXPECT_FALSE(m_journal.Has("deleted LONG"));
        }
        EXPECT_TRUE(m_journal.Has("deleted LONG"));
        EXPECT_TRUE(m_journal.Has("deleted NEXT"));
    }
}

// A send that waits for room (the system stopped reading) keeps the windows
// alive and hears Cancel: another window's timer runs meanwhile and clicks
// Cancel, and the step's send gives up then, not after the 45 s rule; the
// session is left without the dialog's wait sink.
TEST_F(UpdateDlgTest, CancelEndsASendThatWaitsForRoom)
{
    class CClickerDlg : public CDialog {
    public:
        CClickerDlg() : CDialog(102) {}
        void OnTimer(int) override
        {
            if (onTick)
                onTick();
        }
        std::function<void()> onTick;
    };
    int fds[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    CNVServer session;
    session.GetSocket()->AttachSocket(fds[0]);
    g_pServer = &session;
    CSystemEntry entry("PASS", 0, 0, kTypePassthrough, 0);
    bool sent = true;
    uint32_t sendStart = 0;
    uint32_t sendMs = 0;
    uint32_t clickedAfterMs = 0;
    {
        CClickerDlg clicker;
        ASSERT_TRUE(clicker.Create());
        clicker.SetTimer(1, 100);
        CTestUpdateDlg dlg(&entry, 0, m_journal);
        clicker.onTick = [&] {
            // The third tick after the send began, if one does.
            if (m_journal.inStep && clickedAfterMs == 0 && GetTickCountMs() - sendStart >= 300) {
                clickedAfterMs = GetTickCountMs() - sendStart;
                m_ui.Click(dlg, IDCANCEL);
            }
        };
        dlg.UseSteps({{.name = "SEND", .work = [&](CUpdateHost&) {
                           // Far more than the local stream buffers.
                           CNVMSG chunk(0, 14000, 4 << 20);
                           const std::vector<uint8_t> bytes(4 << 20, 0x5A);
                           chunk.PutBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
                           sendStart = GetTickCountMs();
                           sent = session.SendMessage(&chunk);
                           sendMs = GetTickCountMs() - sendStart;
                       }}});
        m_ui.ThenAdvance(5000);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_TRUE(dlg.CancelRequested());
        clicker.DestroyWindow();
    }
    EXPECT_GE(clickedAfterMs, 300u);
    EXPECT_FALSE(sent);
    EXPECT_GE(sendMs, clickedAfterMs);
    EXPECT_LT(sendMs, clickedAfterMs + 200);
    // Part of the chunk was out: that connection could not go on.
    EXPECT_FALSE(session.IsConnected());
    EXPECT_EQ(session.GetSocket()->GetSendWaitSink(), nullptr);
    g_pServer = nullptr;
    ::close(fds[1]);
}

}  // namespace
}  // namespace updatedlgtest
