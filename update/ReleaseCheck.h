// Whether the release folder holds a release for the system about to be
// updated. The plan itself never refuses a folder without a release (its
// steps fail one by one when they run), but by then the update has stopped
// the system's programs and cleaned its files: the Start flow asks this
// first and sends the system nothing more when the answer is no.
//
// A gateway PC (types 1, 6, 7, 100) needs every single file the plan sends
// its type, the OS image on type 6, and a program folder for its processor
// that can be listed. A board needs one of the firmware images its flash
// step may load (which one only the board tells, once it answers); the
// caller names them, since the firmware table lives above this layer.
// "Readable" means a plain file that opens for reading: a folder, a pipe or
// a file without read permission is no release file.
#pragma once

#include <string>
#include <vector>

class CSystemEntry;

// "" when the release root holds a release for system; otherwise the first
// part that is missing or cannot be read, named as under the release root
// ("GATEWAY_X86C\GATEWAY.EXE"), or a short description for the root itself
// and for firmware.
std::string MissingReleasePart(const CSystemEntry& system, const std::vector<std::string>& firmwareFiles);
