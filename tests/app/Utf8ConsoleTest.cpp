// The console shows the program's UTF-8 output while the command line runs,
// and gets its own code page back afterwards. Windows' only: a Linux
// terminal takes UTF-8 as it is.
#ifdef _WIN32
#include "app/SystemFacts.h"

#include "platform/win32/Text.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Console, ConsoleShowsUtf8WhileTheProgramRunsAndGetsItsCodePageBack)
{
    if (GetConsoleOutputCP() == 0 && !AllocConsole())
        GTEST_SKIP() << "no console to write to here";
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
