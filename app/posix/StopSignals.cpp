#include "app/StopSignals.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t g_stopRequests = 0;

void OnStopSignal(int)
{
    g_stopRequests = g_stopRequests + 1;
}

}  // namespace

void CatchStopRequests()
{
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in progress returns, so the request is seen now.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

int StopRequestCount()
{
    return g_stopRequests;
}
