#include "app/StopSignals.h"

#include <windows.h>

namespace {

volatile LONG g_stopRequests = 0;

BOOL WINAPI OnConsoleEvent(DWORD)
{
    InterlockedIncrement(&g_stopRequests);
    return TRUE;
}

}  // namespace

void CatchStopRequests()
{
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int StopRequestCount()
{
    return static_cast<int>(g_stopRequests);
}
