/*
 * Decides which destinations may be contacted and whether lookups stay local, from loopback, the
 * build flag, NvInHostNetwork and the AllowHostNetwork setting.
 */
#include "platform/NetworkGuard.h"

#include "platform/Inet.h"
#include "platform/Settings.h"
#include "platform/Socket.h"

namespace {

bool IsLoopback(uint32_t addressNetworkOrder)
{
    return (ntohl(addressNetworkOrder) >> 24) == 127;
}

}  // namespace

bool NvDestinationAllowed(uint32_t addressNetworkOrder)
{
    if (IsLoopback(addressNetworkOrder))
        return true;
#ifdef NV_NETWORK_GUARD_OFF
    return true;   // built without the guard (the installable package)
#else
    // NvInHostNetwork is asked once per process, while AllowHostNetwork is read on every call.
    static const bool inHost = NvInHostNetwork();
    if (!inHost)
        return true;
    return NvGetSettingUInt("Network", "AllowHostNetwork") != 0;
#endif
}

bool NvResolveOnlyLocalNames()
{
#ifdef NV_NETWORK_GUARD_OFF
    return false;   // built without the guard (the installable package)
#else
    // NvInHostNetwork is asked anew on each call here.
    return NvInHostNetwork() && NvGetSettingUInt("Network", "AllowHostNetwork") == 0;
#endif
}
