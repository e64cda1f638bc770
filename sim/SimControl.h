// The switches of a running simulator, changed by text lines: the same lines
// arrive over the control channel and are built from command-line flags.
//
//   name NEWNAME                    discovery name (at most 27 characters)
//   silent on|off                   discovery answers nothing
//   badlength N                     discovery answers with N bytes (0: off)
//   only-port P                     discovery answers on UDP port P only (0: off)
//   refuse-login on|off             every login gets 13
//   delay CODE MS                   answer CODE after MS ms (0: at once)
//   never CODE [on|off]             never answer CODE
//   malformed CODE KIND             KIND: negative-length, huge-length, bad-string, off
//   close-after-records N           close on the Nth received record (0: off)
//   close-after-bytes N             close after N bytes were sent (0: off)
//   quiet on|off                    gateway answers nothing, connection stays
//   version TEXT                    version text of answer 8121
//   drop                            close the current gateway connection now
//   reset                           every fault switch off
//   file NAME SIZE SUM              the system holds NAME with this size and
//                                   byte sum (NAME may contain blanks)
//   stat NAME                       replies "SIZE SUM" of NAME
#pragma once

#include "sim/DiscoveryRole.h"
#include "sim/GatewayConnection.h"
#include "sim/GatewayFiles.h"

#include <string>

struct CSimSettings {
    CDiscoverySettings discovery;
    CGatewaySettings gateway;
    CGatewayFiles files;
    bool dropRequested = false;
};

// Applies one line. False with *message saying why when the line is not
// understood; then nothing changes. On success *message holds what the
// command reports (only "stat" reports anything).
bool ApplyControlLine(const std::string& line, CSimSettings* settings, std::string* message);
