#include "platform/Clock.h"
#include "platform/Inet.h"
#include "platform/NetworkGuard.h"
#include "platform/Socket.h"
#include "platform/SystemSockets.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

int SystemLookup(const std::string& host, uint32_t* addressNetworkOrder)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (NvResolveOnlyLocalNames() && host != "localhost")
        hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const int r = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (r != 0 || !found)
        return r == EAI_AGAIN ? NV_WSATRY_AGAIN : NV_WSAHOST_NOT_FOUND;
    int error = NV_WSANO_DATA;
    for (addrinfo* p = found; p; p = p->ai_next) {
        if (p->ai_family == AF_INET) {
            *addressNetworkOrder = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
            error = 0;
            break;
        }
    }
    ::freeaddrinfo(found);
    return error;
}

// A dotted address needs no name server: it is taken at once, without a
// thread, and without asking anybody whether to go on.
bool DottedIPv4(const std::string& host, uint32_t* addressNetworkOrder)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    const bool ipv4 = found->ai_family == AF_INET;
    if (ipv4)
        *addressNetworkOrder = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return ipv4;
}

std::mutex g_lookupLock;
NvHostLookup g_lookup;

NvHostLookup CurrentLookup()
{
    std::lock_guard<std::mutex> hold(g_lookupLock);
    return g_lookup ? g_lookup : NvHostLookup(SystemLookup);
}

// Where only local names may be looked up, the system's lookup asks no name
// server and cannot hang, so it needs no thread to be waited for.
bool LookupCannotHang()
{
    std::lock_guard<std::mutex> hold(g_lookupLock);
    return !g_lookup && NvResolveOnlyLocalNames();
}

// What a lookup thread hands back; shared, so a thread whose waiter gave up
// writes into it harmlessly and frees it when it ends.
struct CLookupResult {
    std::atomic<bool> done{false};
    uint32_t address = 0;
    int error = 0;
};

// The pause between two looks at a lookup under way: short beside the
// bound, long enough not to spin.
constexpr uint32_t kLookSliceMs = 10;

}  // namespace

NvHostLookup NvSetHostLookup(NvHostLookup lookup)
{
    std::lock_guard<std::mutex> hold(g_lookupLock);
    NvHostLookup previous = g_lookup;
    g_lookup = std::move(lookup);
    return previous;
}

bool NvResolveIPv4(const std::string& host, uint32_t* addressNetworkOrder)
{
    NvStartSockets();
    const int error = CurrentLookup()(host, addressNetworkOrder);
    if (error != 0)
        NvSetLastSocketError(error);
    return error == 0;
}

bool NvResolveIPv4Within(const std::string& host, uint32_t* addressNetworkOrder, uint32_t limitMs,
                         const std::function<bool()>& keepWaiting)
{
    NvStartSockets();
    if (DottedIPv4(host, addressNetworkOrder))
        return true;
    if (LookupCannotHang())
        return NvResolveIPv4(host, addressNetworkOrder);
    auto result = std::make_shared<CLookupResult>();
    // A name server that never answers holds its lookup for as long as the
    // system's resolver keeps asking; such a thread is left to end by itself.
    std::thread lookupThread([result, lookup = CurrentLookup(), host] {
        result->error = lookup(host, &result->address);
        result->done.store(true, std::memory_order_release);
    });
    const uint32_t start = GetTickCountMs();
    for (;;) {
        if (result->done.load(std::memory_order_acquire)) {
            // Done: it ends at once, and what it held goes with it.
            lookupThread.join();
            if (result->error != 0) {
                NvSetLastSocketError(result->error);
                return false;
            }
            *addressNetworkOrder = result->address;
            return true;
        }
        // Unsigned difference: right across the tick counter's wrap.
        if (GetTickCountMs() - start >= limitMs || (keepWaiting && !keepWaiting())) {
            lookupThread.detach();
            // As a lookup whose name server did not answer in time.
            NvSetLastSocketError(NV_WSATRY_AGAIN);
            return false;
        }
        SleepMs(kLookSliceMs);
    }
}
