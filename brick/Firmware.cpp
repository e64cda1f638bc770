/*
 * Maps brick flavours to firmware paths through one fixed table. Lookups by type code serve the
 * brick-type dialog and stored brickKind values. The search by identification text tries the tags
 * in table order and stops at the first hit, so a text carrying several tags gets the earlier
 * flavour's file.
 */
#include "brick/Firmware.h"

#include "update/ReleaseRoot.h"
#include "update/UpdateHost.h"

#include <array>

namespace {

// "TMIRA:" comes before "HVAC:": an OEM thermostat brick's text may carry both.
constexpr std::array<CBrickFlavour, 7> kFlavours{{
    {1, "HVAC OEM", "TMIRA:", "THERMIRA.BIN", 4, 4},
    {2, "HVAC", "HVAC:", "CLIMATE.BIN", 2, 4},
    {3, "Lighting", "LIGHT:", "LIGHTING.BIN", 2, 1},
    {4, "Hunter", "HUNTER:", "HUNTER.BIN", 2, 7},
    {5, "Irrigation", "RAIN8:", "IRRIGATION.BIN", 2, 7},
    {6, "Pool", "POOL:", "POOL.BIN", 2, 12},
    {7, "Serial", "SERIAL:", "SERIAL.BIN", 5, 0},
}};

std::string InReleaseRoot(const char* fileName)
{
    return GetReleaseRoot() + "\\" + fileName;
}

}  // namespace

std::span<const CBrickFlavour> BrickFlavours()
{
    return kFlavours;
}

const CBrickFlavour* FindBrickFlavour(int code)
{
    for (const CBrickFlavour& flavour : kFlavours) {
        if (flavour.code == code)
            return &flavour;
    }
    return nullptr;
}

std::string FirmwareFileForId(CUpdateHost& dlg, const std::string& id)
{
    for (const CBrickFlavour& flavour : kFlavours) {
        // Plain substring search: an id holding both "TMIRA:" and "HVAC:" meets "TMIRA:" first and
        // gets THERMIRA.BIN.
        if (id.find(flavour.tag) != std::string::npos)
            return InReleaseRoot(flavour.fileName);
    }
    dlg.AddLine("ERROR: Unknown Firwmare Flavor: " + id);
    return "ERROR.BIN";
}

std::string FirmwareFileForCode(int code)
{
    const CBrickFlavour* flavour = FindBrickFlavour(code);
    // An unknown code gives an empty file name rather than an error line.
    return InReleaseRoot(flavour ? flavour->fileName : "");
}
