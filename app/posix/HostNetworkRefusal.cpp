/*
 * The Linux refusal texts of the network guard, each naming the lab's start script and the
 * settings file that allows this computer's network.
 */
#include "app/SystemFacts.h"

// The lab's scripts start the program inside its network (scripts/run.sh).
std::string HostNetworkRefusalLine(const std::string& settingsFile)
{
    return "nvupdate must run inside the lab network (see README: scripts/run.sh); "
           "set Network/AllowHostNetwork=1 in " +
           settingsFile + " to use this computer's own network.";
}

std::string HostNetworkRefusalBox(const std::string& settingsFile)
{
    // The settings file's name stands alone on the box's last line.
    return "nvupdate must run inside the lab network (see README: scripts/run.sh).\n\n"
           "To use this computer's own network, set Network/AllowHostNetwork=1 in\n" +
           settingsFile;
}
