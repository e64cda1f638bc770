// The connecting dialog as the connection code uses it: created modeless,
// shown, fed status lines with no message loop running, hidden at the end.
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "remote/ConnectDlg.h"
#include "remote/ConnectWithin.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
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

// A main window whose timer counts its ticks: they fire only while somebody
// dispatches window messages.
class CTickingDlg : public CDialog {
public:
    CTickingDlg() : CDialog(102) {}
    void OnTimer(int) override
    {
        ++ticks;
        if (onTick)
            onTick(ticks);
    }
    int ticks = 0;
    std::function<void(int)> onTick;
};

// The service host's name server never answers. The lookup keeps the
// windows alive through the dialog while it waits; closing the dialog ends
// it at once, and left alone it ends at the 21 s bound.
TEST_F(ConnectDlgTest, ALookupThatNeverAnswersEndsWhenTheDialogIsClosedOrAtItsBound)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const NvHostLookup previous = NvSetHostLookup([released](const std::string&, uint32_t*) {
        released.wait();
        return static_cast<int>(NV_WSATRY_AGAIN);
    });
    struct Case {
        const char* name;
        int closeAtTick;   // 0: never
        uint32_t minMs;
        uint32_t maxMs;
    };
    const Case cases[] = {
        {"closed after ten ticks", 10, 1000, 1300},
        {"left open", 0, kHostLookupLimitMs, kHostLookupLimitMs + 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTickingDlg mainDlg;
        ASSERT_TRUE(mainDlg.Create());
        mainDlg.SetTimer(1, 100);
        CConnectDlg dlg;
        ASSERT_TRUE(dlg.Create(&mainDlg));
        dlg.ShowWindow(true);
        mainDlg.onTick = [&](int ticks) {
            if (ticks == c.closeAtTick)
                m_ui.Close(dlg);
        };
        uint32_t address = 0;
        const uint32_t start = GetTickCountMs();
        EXPECT_FALSE(ResolveWithin("service.norvane.example", &address, kHostLookupLimitMs, &dlg));
        const uint32_t took = GetTickCountMs() - start;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        EXPECT_EQ(NvLastSocketError(), NV_WSATRY_AGAIN);
        EXPECT_EQ(dlg.WasCancelled(), c.closeAtTick != 0);
        // The main window's 100 ms timer ran all along.
        EXPECT_GE(mainDlg.ticks, static_cast<int>(took / 200));
        dlg.DestroyWindow();
        mainDlg.DestroyWindow();
    }
    release.set_value();
    NvSetHostLookup(previous);
}

} // namespace
