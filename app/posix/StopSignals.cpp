#include "app/StopSignals.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t g_stopRequests = 0;
volatile std::sig_atomic_t g_secondEndsProgram = 0;

void OnStopSignal(int signalNumber)
{
    if (g_stopRequests > 0 && g_secondEndsProgram) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    g_stopRequests = g_stopRequests + 1;
}

}  // namespace

void CatchStopRequests(ESecondStop second)
{
    g_secondEndsProgram = second == ESecondStop::EndsProgram ? 1 : 0;
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Calls that a request interrupts start again: a socket's send must not
    // fail the update over it. Every wait of the program is bounded and the
    // runs look at the count between them.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);

    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

int StopRequestCount()
{
    return g_stopRequests;
}
