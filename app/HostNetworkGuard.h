// Discovery pings every address of the local subnets. On the host's own
// network that is a real LAN, so the program only runs inside the lab's
// namespaces unless the setting says otherwise (a build for technicians, the
// installable package, has no such guard).
#pragma once

#include <string>

// True when the program must not run here; the reason, naming the settings
// file, has then been written to standard error.
bool RefusedOnHostNetwork();

// The same reason in lines that fit a message box.
std::string HostNetworkBoxText();
