/*
 * Keeps a last socket error number for each thread, which is set and read separately.
 */
#include "platform/Socket.h"

namespace {

thread_local int t_lastError = 0;

}  // namespace

int NvLastSocketError()
{
    return t_lastError;
}

void NvSetLastSocketError(int winsockError)
{
    t_lastError = winsockError;
}
