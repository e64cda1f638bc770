#include "app/SystemFacts.h"

// Windows has no lab network to start the program in: only the setting lets
// a development build use this computer's network. The box shows the lines
// to add, as they stand in the settings file.
std::string HostNetworkRefusalLine(const std::string& settingsFile)
{
    return "nvupdate: this development build does not use this computer's network; "
           "set Network/AllowHostNetwork=1 in " +
           settingsFile + " to allow it.";
}

std::string HostNetworkRefusalBox(const std::string& settingsFile)
{
    return "This development build of nvupdate does not use this computer's network.\n\n"
           "To allow it, add these lines to the settings file\n" +
           settingsFile + "\n\n[Network]\nAllowHostNetwork=1";
}
