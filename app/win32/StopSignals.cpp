#include "app/StopSignals.h"

#include <windows.h>

namespace {

volatile LONG g_stopRequests = 0;
volatile LONG g_secondEndsProgram = 0;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD)
{
    // Asked twice: the system's own handler ends the program at once.
    if (InterlockedIncrement(&g_stopRequests) > 1 && g_secondEndsProgram)
        return FALSE;
    return TRUE;
}

}  // namespace

void CatchStopRequests(ESecondStop second)
{
    // Windows has no SIGPIPE: a write to a closed pipe already just fails.
    InterlockedExchange(&g_secondEndsProgram, second == ESecondStop::EndsProgram ? 1 : 0);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int StopRequestCount()
{
    return static_cast<int>(g_stopRequests);
}
