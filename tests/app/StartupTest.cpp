#include "app/NVUPDATEApp.h"

#include "app/NVUPDATEDlg.h"
#include "platform/Clock.h"
#include "ui/headless/HeadlessUi.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

class StartupTest : public ::testing::Test {
protected:
    CFakeClock m_clock{1000};
    CScopedClock m_scopedClock{&m_clock};
    CHeadlessUi m_ui;
    CScopedUiBackend m_backend{&m_ui};
};

TEST_F(StartupTest, RunsTheGeneralDialogModallyAndEndsAfterIt)
{
    // This test program's name is not the OEM one.
    std::string title;
    bool wasMainWindow = false;
    CNVUPDATEApp app;
    m_ui.WhenDialog(IDD_NVUPDATE_DIALOG, [&](CHeadlessUi& ui, CDialog& dlg) {
        title = dlg.GetWindowText();
        wasMainWindow = app.m_pMainWnd == &dlg;
        ui.Click(dlg, IDCANCEL);
    });
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(title, "OrvoUpdate : 5.2 Build 737.0 Rel");
    EXPECT_TRUE(wasMainWindow);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_TRUE(m_ui.ScriptEmpty());
    EXPECT_FALSE(m_ui.ScriptRanOut());
    EXPECT_TRUE(m_ui.MessageBoxes().empty());
}

TEST_F(StartupTest, WithoutSocketsOnlyTheMessageBoxShows)
{
#ifdef _WIN32
    GTEST_SKIP() << "Winsock cannot be made to fail from inside the process (no descriptor limit to exhaust)";
#else
    // Every descriptor number below the limit is in use, so no socket can be
    // made: the nearest this system comes to sockets that will not start.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::open("/dev/null", O_RDONLY);   // always the lowest free number
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);

    bool dialogShown = false;
    m_ui.WhenDialog(IDD_NVUPDATE_DIALOG, [&](CHeadlessUi& ui, CDialog& dlg) {
        dialogShown = true;
        ui.Click(dlg, IDCANCEL);
    });
    // The undefined-behaviour sanitizer checks the first virtual call on the
    // back end through a pipe; make it while descriptors are still free.
    NvIsMessageWaiting();
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    CNVUPDATEApp app;
    const bool result = app.InitInstance();
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_FALSE(result);
    EXPECT_FALSE(dialogShown);
    ASSERT_EQ(m_ui.MessageBoxes().size(), 1u);
    EXPECT_EQ(m_ui.MessageBoxes()[0].text, "ERROR: Cannot Start Windows Sockets");
    EXPECT_EQ(m_ui.MessageBoxes()[0].style, static_cast<unsigned>(MB_OK));
#endif
}

}  // namespace
