#include "app/HostNetworkGuard.h"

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
    std::fprintf(stderr,
                 "nvupdate must run inside the lab network (see README: scripts/run.sh); "
                 "set Network/AllowHostNetwork=1 in %s to use this computer's own network.\n",
                 NvSettingsFilePath().c_str());
    return true;
#endif
}

std::string HostNetworkBoxText()
{
    return "nvupdate must run inside the lab network (see README: scripts/run.sh).\n\n"
           "To use this computer's own network, set Network/AllowHostNetwork=1 in\n" +
           NvSettingsFilePath();
}
