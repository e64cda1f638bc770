/*
 * Decides whether to refuse to run on the host's own network, unless the build turns the guard off
 * or the AllowHostNetwork setting is nonzero, and words the refusal for standard error or a
 * message box.
 */
#include "app/HostNetworkGuard.h"

#include "app/SystemFacts.h"
#include "platform/Settings.h"
#include "platform/Socket.h"

#include <cstdio>

bool RefusedOnHostNetwork()
{
#ifdef NV_NETWORK_GUARD_OFF
    return false;
#else
    if (!NvInHostNetwork() || NvGetSettingUInt("Network", "AllowHostNetwork") != 0)
        return false;
    std::fprintf(stderr, "%s\n", HostNetworkRefusalLine(NvSettingsFilePath()).c_str());
    return true;
#endif
}

std::string HostNetworkBoxText()
{
    return HostNetworkRefusalBox(NvSettingsFilePath());
}
