// The network guard's decision on name look-ups (NvDestinationAllowed in
// Socket.h decides on destinations). Both are the same on every system; only
// whether this process runs on the host's own network (NvInHostNetwork) is
// the system's. Not for other layers.
#pragma once

// Whether host names may be looked up only as numbers and "localhost": a name
// look-up on the host's own network would ask its real name servers.
bool NvResolveOnlyLocalNames();
