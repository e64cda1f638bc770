// Brick firmware flavours: which firmware file a brick gets.
//
// A brick names its flavour by a tag in the identification text it sends
// with its loader answer; a board found only as a RAM loader has no such
// text, so the user picks its type in the brick-type dialog, which stores the
// type code in the system entry's brickKind. Firmware files lie in the
// release root.
#pragma once

#include <cstdint>
#include <span>
#include <string>

class CUpdateHost;

struct CBrickFlavour {
    uint8_t code;           // brick type code, stored as brickKind
    const char* itemText;   // the brick-type dialog's item
    const char* tag;        // marks the flavour in a brick's identification text
    const char* fileName;   // firmware file in the release root
    uint8_t type;           // system type and subtype the dialog sets
    uint8_t subtype;
};

// The flavours, codes 1 to 7 in this order; the order is also the order in
// which the tags are looked for.
std::span<const CBrickFlavour> BrickFlavours();
// The flavour with that code, or nullptr.
const CBrickFlavour* FindBrickFlavour(int code);

// Type and subtype for a code that has no flavour (255: OK with nothing chosen).
constexpr uint8_t kUnknownBrickType = 2;
constexpr uint8_t kUnknownBrickSubtype = 0;

// Release root + "\" + the file of the first tag found in id (case-sensitive,
// anywhere in the text). Without a known tag: logs "ERROR: Unknown Firwmare
// Flavor: " with the text and gives "ERROR.BIN" alone.
std::string FirmwareFileForId(CUpdateHost& dlg, const std::string& id);
// Release root + "\" + the file of the code's flavour; for any other code the
// file name is empty, so the path is the release root folder itself, which no
// file open accepts.
std::string FirmwareFileForCode(int code);
