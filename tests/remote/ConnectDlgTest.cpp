// The connecting dialog as the connection code uses it: created modeless,
// shown, fed status lines with no message loop running, hidden at the end.
#include "platform/Clock.h"
#include "remote/ConnectDlg.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ConnectDlgTest : public testing::Test {
protected:
    CFakeClock m_clock{0xFFFFFFB0u};   // 100 ms steps also across the wrap
    CScopedClock m_clockScope{&m_clock};
    CHeadlessUi m_ui;
    CScopedUiBackend m_uiScope{&m_ui};
};

TEST_F(ConnectDlgTest, EveryLineIsOnScreenInArrivalOrderBeforeShowStatusReturns)
{
    CDialog mainDlg(102);
    ASSERT_TRUE(mainDlg.Create());
    CConnectDlg dlg;
    ASSERT_TRUE(dlg.Create(&mainDlg));
    CHeadlessWindow* window = CHeadlessUi::WindowOf(dlg);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->IsShown()) << "shown only when the creator says so";
    dlg.ShowWindow(true);

    // Later lines would sort earlier; the empty line and the line feed stay.
    const std::vector<std::string> lines{
        "Connecting to Address Server...", "Found system OK", "", "ERROR: Connection refused\n", "A last line"};
    std::vector<std::vector<std::string>> painted;
    window->OnRepaint([&](const CHeadlessWindow& w) { painted.push_back(w.ListLines(IDC_CONNECT_STATUS)); });

    CStatusSink* sink = &dlg;
    for (size_t i = 0; i < lines.size(); ++i) {
        const uint32_t before = GetTickCountMs();
        sink->ShowStatus(lines[i]);
        EXPECT_EQ(GetTickCountMs() - before, 100u) << "each line pauses 100 ms";
        ASSERT_EQ(painted.size(), i + 1) << "repainted once per line, before returning";
        EXPECT_EQ(painted.back(), std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(i) + 1));
    }
    EXPECT_TRUE(sink->CanContinue());
    EXPECT_EQ(m_ui.MessageBoxes().size(), 0u);

    dlg.EndDialog(0);
    EXPECT_FALSE(window->IsShown());
    EXPECT_EQ(window->ListLines(IDC_CONNECT_STATUS), lines) << "hiding keeps the lines";
}

TEST_F(ConnectDlgTest, DestroyingTheObjectDestroysItsWindow)
{
    {
        CConnectDlg dlg;
        ASSERT_TRUE(dlg.Create());
        dlg.ShowWindow(true);
        dlg.ShowStatus("Connecting to Discovery Service...");
        EXPECT_NE(m_ui.FindDialog(IDD_CONNECTING), nullptr);
    }
    EXPECT_EQ(m_ui.FindDialog(IDD_CONNECTING), nullptr);
}

} // namespace
