/*
 * Polls whether a process has ended every 10 ms until either the program's clock or real time has
 * passed the limit, whichever comes first.
 */
#include "platform/Process.h"

#include "platform/Clock.h"

#include <chrono>

namespace {

constexpr uint32_t kPollMs = 10;

}  // namespace

bool NvWaitForExit(NvPid pid, uint32_t ms)
{
    const uint32_t start = GetTickCountMs();
    const auto realStart = std::chrono::steady_clock::now();
    for (;;) {
        if (!NvProcessRunning(pid))
            return true;
        const auto realMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart).count();
        // The unsigned difference stays right across the tick counter's wrap; with ms 0 a running
        // process gives false after one look.
        if (GetTickCountMs() - start >= ms || realMs >= static_cast<long long>(ms))
            return false;
        SleepMs(kPollMs);
    }
}
