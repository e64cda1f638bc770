#include "platform/Inet.h"
#include "platform/NetworkGuard.h"
#include "platform/Socket.h"
#include "platform/SystemSockets.h"

bool NvResolveIPv4(const std::string& host, uint32_t* addressNetworkOrder)
{
    NvStartSockets();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (NvResolveOnlyLocalNames() && host != "localhost")
        hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const int r = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (r != 0 || !found) {
        NvSetLastSocketError(r == EAI_AGAIN ? NV_WSATRY_AGAIN : NV_WSAHOST_NOT_FOUND);
        return false;
    }
    for (addrinfo* p = found; p; p = p->ai_next) {
        if (p->ai_family == AF_INET) {
            *addressNetworkOrder = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
            ::freeaddrinfo(found);
            return true;
        }
    }
    ::freeaddrinfo(found);
    NvSetLastSocketError(NV_WSANO_DATA);
    return false;
}
