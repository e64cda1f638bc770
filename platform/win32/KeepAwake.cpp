// Windows: the thread's execution state keeps the system awake (and the
// display on while the thread shows a window); each visible top-level
// window of the thread registers the reason Windows shows when a shut-down
// or log-off meets the program. The Win32 window back end answers
// WM_QUERYENDSESSION with FALSE while a hold exists (NvKeepAwakeActive).
#include "platform/KeepAwakeSystem.h"

#include "platform/win32/Text.h"

#include <windows.h>

#include <vector>

namespace {

BOOL CALLBACK CollectVisible(HWND window, LPARAM list)
{
    if (IsWindowVisible(window))
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

}  // namespace

bool NvSystemHoldBegin(const std::string& why, intptr_t* handle)
{
    auto* windows = new std::vector<HWND>;
    EnumThreadWindows(GetCurrentThreadId(), CollectVisible, reinterpret_cast<LPARAM>(windows));
    EXECUTION_STATE state = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
    if (!windows->empty())
        state |= ES_DISPLAY_REQUIRED;
    const bool held = SetThreadExecutionState(state) != 0;
    const std::wstring reason = NvWide(why);
    for (HWND window : *windows)
        ShutdownBlockReasonCreate(window, reason.c_str());
    if (!held && windows->empty()) {
        delete windows;
        *handle = -1;
        return false;
    }
    *handle = reinterpret_cast<intptr_t>(windows);
    return true;
}

void NvSystemHoldEnd(intptr_t handle)
{
    auto* windows = reinterpret_cast<std::vector<HWND>*>(handle);
    for (HWND window : *windows) {
        if (IsWindow(window))
            ShutdownBlockReasonDestroy(window);
    }
    delete windows;
    SetThreadExecutionState(ES_CONTINUOUS);
}
