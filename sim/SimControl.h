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
//   cut-transfer N|random SEED|off  close the connection once N bytes of a
//                                   transfer's chunks came (random: N drawn
//                                   per transfer in [0, 2 * length): about
//                                   half of the transfers are cut)
//   refuse-transfer on|off          14032 and 14020 stay unanswered
//   bad-check wrong|short|off       14030/14042 answer a wrong sum, or the
//                                   size alone
//   never-return on|off             a reboot keeps the system away for good
//   reboot-ms N                     how long a reboot keeps it away
//   history-pace MS                 time between two 8003 progress notices
//   history-mode normal|stall|repeat  stall: stop before 100; repeat: keep
//                                   sending 100
//   drop-datagrams FRACTION SEED|off  the brick loses this fraction (0..1) of
//                                   the datagrams it receives and sends,
//                                   drawn from a generator seeded with SEED
//   fragment-above N                the brick answers "fragmented" to blocks
//                                   of more than N data bytes (0: off)
//   refuse-blocks on|off            the brick refuses every RAM and flash block
//   refuse-xmem on|off              the brick refuses the XMEM allocation
//   silent-until-config on|off      after a reboot the brick answers nothing
//                                   until a configuration packet arrives
//   drop                            close the current gateway connection now
//   reset                           every fault switch off
//   write NAME SIZE FILL            the store holds NAME: SIZE bytes of value
//                                   FILL (NAME may contain blanks; its folder
//                                   must exist)
//   stat NAME                       replies "SIZE SUM" of the stored file
#pragma once

#include "sim/BrickSettings.h"
#include "sim/DiscoveryRole.h"
#include "sim/FileStore.h"
#include "sim/GatewaySettings.h"
#include "sim/TransferCut.h"

#include <string>

struct CSimSettings {
    CDiscoverySettings discovery;
    CGatewaySettings gateway;
    CFileStore store;  // opened by the simulator
    CTransferCut cut;
    CBrickSettings brick;
    bool dropRequested = false;
};

// Applies one line. False with *message saying why when the line is not
// understood (or, for write and stat, cannot be carried out); then nothing
// changes. On success *message holds what the command reports (only "stat"
// reports anything).
bool ApplyControlLine(const std::string& line, CSimSettings* settings, std::string* message);
