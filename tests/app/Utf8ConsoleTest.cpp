// The console shows the program's UTF-8 output while the command line runs,
// and gets its own code page back afterwards. Windows' only: a Linux
// terminal takes UTF-8 as it is.
#ifdef _WIN32
#include "app/SystemFacts.h"

#include "platform/win32/Text.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

TEST(Utf8Console, ConsoleShowsUtf8WhileTheProgramRunsAndGetsItsCodePageBack)
{
    if (GetConsoleOutputCP() == 0) {
        // A console of this test's own (the program gets its starter's).
        FreeConsole();
        AllocConsole();
    }
    if (GetConsoleOutputCP() == 0) {
        // The run on a display must not pass by skipping.
        ASSERT_EQ(std::getenv("NV_CONSOLE_EXPECTED"), nullptr) << "no console could be made";
        GTEST_SKIP() << "no console here (Wine makes one only on a display: app.win32.Utf8ConsoleOnADisplay)";
    }
    const UINT before = GetConsoleOutputCP();
    ASSERT_TRUE(SetConsoleOutputCP(850));   // a technician's OEM code page
    {
        const CUtf8Console console;
        EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
        {
            // A second one (nested runs) owes nothing of its own.
            const CUtf8Console inner;
            EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
        }
        EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
    }
    EXPECT_EQ(GetConsoleOutputCP(), 850u);
    SetConsoleOutputCP(before);
}

}  // namespace
#endif
