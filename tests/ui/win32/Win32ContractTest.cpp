// The contract suite on the Win32 back end, under Wine on a private X
// display: real dialogs, real window timers, real message boxes.
#include "Win32Driver.h"

#include <gtest/gtest.h>

#include <string>

INSTANTIATE_TEST_SUITE_P(Win32, UiContract, testing::Values(&MakeWin32Driver),
                         [](const testing::TestParamInfo<UiContract::ParamType>&) { return std::string("win32"); });
