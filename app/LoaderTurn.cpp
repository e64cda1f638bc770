/*
 * Takes the loader port's turn by opening the lock file exclusively and keeping it open in m_lock
 * while the object lives. When NVUPDATE_LOADER_LOCK is unset or empty, or the system is a gateway
 * PC, Take returns true at once. Otherwise it retries every kRetryMs while the open fails with a
 * sharing violation, says so once on out, and gives up on any other error or after kLongestWaitMs.
 */
#include "app/LoaderTurn.h"

#include "common/Elapsed.h"
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/WinPath.h"

#include <cstdlib>

namespace {

constexpr uint32_t kRetryMs = 200;
// A brick's update ends within its own limits long before this.
constexpr uint32_t kLongestWaitMs = 3600 * 1000;

}  // namespace

bool NeedsLoaderTurn(const CSystemEntry& system)
{
    return !IsGatewayPc(system);
}

bool CLoaderTurn::Take(const CSystemEntry& system, FILE* out)
{
    const char* path = std::getenv(kLoaderLockVariable);
    if (!path || !*path || !NeedsLoaderTurn(system))
        return true;
    const uint32_t start = GetTickCountMs();
    bool told = false;
    while (!m_lock.Open(path, NV_OPEN_READWRITE, NV_SHARE_NONE)) {
        if (NvLastFileError() != NV_ERROR_SHARING_VIOLATION || ElapsedMs(start) >= kLongestWaitMs)
            return false;
        if (!told) {
            std::fprintf(out, "Waiting for the update of another brick to end\n");
            std::fflush(out);
            told = true;
        }
        SleepMs(kRetryMs);
    }
    return true;
}
