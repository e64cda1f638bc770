// What the dialog does for its steps: the log lines, shown as they are
// written, and the two bars.
#include "UpdateDlgFixture.h"

#include <filesystem>
#include <fstream>

namespace updatedlgtest {
namespace {

// Every change of the log is on screen before the step goes on, with the
// newest line selected (so it is scrolled into view).
TEST_F(UpdateDlgTest, LogLinesAreShownSelectedAtOnce)
{
    CSystemEntry entry("PASS", 0, 0, kTypePassthrough, 0);
    using Shown = std::pair<std::vector<std::string>, int>;   // lines, selection
    Shown lastPainted;
    std::vector<Shown> painted;   // what the last repaint showed after each call
    const auto work = [&](CUpdateHost& host) {
        host.AddLine("Checking Folder: FONTS");
        painted.push_back(lastPainted);
        host.AppendToLastLine("  OK");
        painted.push_back(lastPainted);
        host.AddLine("Waiting for target.");
        host.AppendToLastLine(".");
        host.AppendToLastLine(".");
        painted.push_back(lastPainted);
    };
    CTestUpdateDlg dlg(&entry, 0, m_journal, OneStep({.name = "LOG", .work = work}));
    m_ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi&, CDialog& d) {
        Window(d).OnRepaint([&](const CHeadlessWindow& w) {
            lastPainted = {w.ListLines(IDC_UPDATE_LOG), w.ListGetSel(IDC_UPDATE_LOG)};
        });
    });
    m_ui.ThenAdvance(5000);
    m_ui.WhenDialog(IDD_UPDATE_DIALOG, [](CHeadlessUi& ui, CDialog& d) { ui.Click(d, IDCANCEL); });
    dlg.DoModal();

    const std::string head[] = {"Starting Update Procedure", "System Type: Sidecar - PASSTHROUGH"};
    using Lines = std::vector<std::string>;
    ASSERT_EQ(painted.size(), 3u);
    EXPECT_EQ(painted[0], std::make_pair(Lines{head[0], head[1], "Checking Folder: FONTS"}, 2));
    EXPECT_EQ(painted[1], std::make_pair(Lines{head[0], head[1], "Checking Folder: FONTS  OK"}, 2));
    EXPECT_EQ(painted[2],
              std::make_pair(Lines{head[0], head[1], "Checking Folder: FONTS  OK", "Waiting for target..."}, 3));
}

// The total bar counts finished steps whole and the running one by its done
// bytes; below 1000 bytes in all it never moves.
TEST_F(UpdateDlgTest, TotalBarFollowsTheBytesDone)
{
    const struct {
        uint32_t total;
        uint32_t kilo;
        std::vector<int> positions;   // the bar as painted, in order
    } cases[] = {
        {10000000, 10000, {250, 500, 750, 1000}},
        {999, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        CHeadlessUi ui;
        CScopedUiBackend uiScope(&ui);
        CSystemEntry entry("PASS", 0, 0, kTypePassthrough, 0);
        CTestUpdateDlg dlg(&entry, 0, m_journal, OneStep({.name = "FLASH", .total = c.total, .pumps = 4}));
        EXPECT_EQ(dlg.GetTotalKilo(), c.kilo);
        std::vector<int> positions;
        ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi&, CDialog& d) {
            Window(d).OnRepaint([&](const CHeadlessWindow& w) {
                const int pos = w.ProgressGetPos(IDC_TOTAL_PROGRESS);
                if (positions.empty() ? pos != 0 : pos != positions.back())
                    positions.push_back(pos);
            });
        });
        ui.ThenAdvance(6000);
        ui.WhenDialog(IDD_UPDATE_DIALOG, [](CHeadlessUi& u, CDialog& d) { u.Click(d, IDCANCEL); });
        dlg.DoModal();
        EXPECT_EQ(dlg.log.back(), kSuccessLine);
        EXPECT_EQ(positions, c.positions);
    }
}

// Files that add up to more than 4 GB: the total and the bar are counted in
// 64 bits (in 32 the total would wrap to 1.7 GB and the bar run backwards).
// The release files are sparse, so nothing big is written.
TEST_F(UpdateDlgTest, TotalBarCountsPastFourGigabytes)
{
    constexpr uintmax_t kSize = 3000000000u;
    for (const char* name : {"NVCONFIG.EXE", "MEDIAPLATE.DAT"}) {
        std::ofstream(m_tree.Path(name)).put('x');
        std::error_code ec;
        std::filesystem::resize_file(m_tree.Path(name), kSize, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    CSystemEntry entry("THIS", 0, 0, kTypeLocalMachine, 0);
    CTestUpdateDlg dlg(&entry, 0, m_journal);
    EXPECT_EQ(dlg.GetTotalKilo(), 6000000u);

    int afterOneFile = -1;
    m_ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi& ui, CDialog& d) {
        // One of the two copy steps done and gone, as the runner leaves it.
        for (CUpdateProc* step : dlg.Steps()) {
            if (step->GetTotalSize() == kSize) {
                dlg.Steps().Remove(step);
                delete step;
                break;
            }
        }
        dlg.UpdateTotalProgress();
        afterOneFile = d.GetProgressPos(IDC_TOTAL_PROGRESS);
        ui.Close(d);
    });
    dlg.DoModal();
    EXPECT_EQ(afterOneFile, 500);
}

TEST_F(UpdateDlgTest, ItemBarIsZeroForSmallTotalsElsePercent)
{
    const struct {
        uint32_t done, total;
        int bar;
    } cases[] = {
        {100, 100, 0},
        {9999, 9999, 0},
        {5000, 10000, 50},
        {4000000000u, 4000000000u, 100},   // done * 100 would wrap in 32 bits
    };
    CSystemEntry entry("PASS", 0, 0, kTypePassthrough, 0);
    CTestUpdateDlg dlg(&entry, 0, m_journal);
    m_ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi& ui, CDialog& d) {
        for (const auto& c : cases) {
            dlg.SetItemProgress(c.done, c.total);
            EXPECT_EQ(d.GetProgressPos(IDC_ITEM_PROGRESS), c.bar) << c.done << " of " << c.total;
        }
        ui.Close(d);
    });
    dlg.DoModal();
}

}  // namespace
}  // namespace updatedlgtest
