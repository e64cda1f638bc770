#include "remote/ConnectWithin.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "protocol/StatusSink.h"

namespace {

// Readiness ends a wait at once; the slice only bounds how late the limit
// is noticed.
constexpr uint32_t kWaitSliceMs = 50;

}  // namespace

int ConnectWithin(NvSocket s, const sockaddr_in& to, uint32_t limitMs, CStatusSink* sink)
{
    if (!NvSetBlocking(s, false))
        return NvLastSocketError();
    if (NvConnect(s, to) == 0)
        return 0;
    const int started = NvLastSocketError();
    if (started != NV_WSAEWOULDBLOCK && started != NV_WSAEINPROGRESS)
        return started;
    const uint32_t start = GetTickCountMs();
    while (ElapsedMs(start) < limitMs) {
        const int ready = NvWaitWritable(s, kWaitSliceMs);
        if (ready == 0) {
            // Only a connect that takes its time asks: one that is done at
            // once returns before anybody could stop it.
            if (sink && !sink->CanContinue())
                return NV_WSAETIMEDOUT;
            continue;
        }
        return ready < 0 ? NvLastSocketError() : NvPendingConnectError(s);
    }
    return NV_WSAETIMEDOUT;
}

bool ResolveWithin(const std::string& host, uint32_t* addressNetworkOrder, uint32_t limitMs, CStatusSink* sink)
{
    return NvResolveIPv4Within(host, addressNetworkOrder, limitMs, [sink] { return !sink || sink->CanContinue(); });
}
