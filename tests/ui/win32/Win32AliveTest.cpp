// A long step inside a handler keeps the window answering on this back end:
// Windows (and Wine) mark a window whose thread has not looked at its
// messages for 5 s as hung (IsHungAppWindow) and offer to end the program.
// A 30 s wait of a step runs on a clock five times faster than real time, so
// the test takes seconds while the wait still spans more than the 5 s: with
// the pumping pause the window never counts as hung; with a plain sleep of
// the same length it does, which shows that the probe sees a hang here.
#include "Win32Driver.h"

#include "platform/Clock.h"
#include "ui/headless/HeadlessUi.h"
#include "update/WindowAliveSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class CFiveTimesFasterClock : public CClock {
public:
    uint32_t TickCount() override { return m_now.load(); }
    void Sleep(uint32_t ms) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(ms * 200));
        m_now += ms;
    }
    int WaitFd(NvSocket, bool, uint32_t ms) override
    {
        Sleep(ms);
        return 0;
    }

private:
    std::atomic<uint32_t> m_now{0};
};

class Win32Alive : public testing::Test {
protected:
    // Runs work inside a handler of a shown update dialog while another
    // thread asks every 100 ms whether the window counts as hung.
    bool EverHung(const std::function<void()>& work)
    {
        CDialog dlg(130);
        std::atomic<HWND> window{nullptr};
        std::atomic<bool> hung{false};
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            while (!done) {
                if (HWND w = window.load(); w && IsHungAppWindow(w))
                    hung = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        m_driver.Later([&] {
            window = NvWin32WindowOf(dlg);
            work();
            dlg.EndDialog(7);
        });
        EXPECT_EQ(dlg.DoModal(), 7);
        done = true;
        watcher.join();
        return hung;
    }

    CWin32Driver m_driver;
    CScopedUiBackend m_scope{m_driver.Backend()};
    CFiveTimesFasterClock m_clock;
    CScopedClock m_clockScope{&m_clock};
};

TEST_F(Win32Alive, AThirtySecondWaitOfAStepNeverLeavesTheWindowHung)
{
    EXPECT_FALSE(EverHung([] { KeepWindowAliveFor(30000); }));
    EXPECT_TRUE(EverHung([] { SleepMs(30000); })) << "the probe does not see a window that reads no messages";
}

}  // namespace
