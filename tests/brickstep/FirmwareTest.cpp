// Which firmware file a brick gets: by the tag in its identification text, or
// by the type code the user chose for a RAM loader.
#include "brick/Firmware.h"
#include "update/RecordingHost.h"
#include "update/ReleaseRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using updatetest::CRecordingHost;
using updatetest::MakeEntry;

std::string InRoot(const std::string& name)
{
    return GetReleaseRoot() + "\\" + name;
}

TEST(FirmwareFileForId, TheFirstTagInTableOrderDecides)
{
    struct Case {
        const char* id;
        const char* file;
    };
    const Case cases[] = {
        {"TMIRA:3.1", "THERMIRA.BIN"},
        // Both tags: the OEM thermostat's tag is looked for first, wherever it stands.
        {"HVAC: TMIRA:", "THERMIRA.BIN"},
        {"TMIRA: HVAC:", "THERMIRA.BIN"},
        {"HVAC:2.0", "CLIMATE.BIN"},
        {"board LIGHT:7", "LIGHTING.BIN"},
        {"HUNTER:", "HUNTER.BIN"},
        {"RAIN8:", "IRRIGATION.BIN"},
        {"POOL: LIGHT:", "LIGHTING.BIN"},
        {"SERIAL:", "SERIAL.BIN"},
    };
    for (const Case& c : cases) {
        CRecordingHost host(MakeEntry(2));
        EXPECT_EQ(FirmwareFileForId(host, c.id), InRoot(c.file)) << c.id;
        EXPECT_TRUE(host.lines.empty()) << c.id;
    }
}

TEST(FirmwareFileForId, AnUnknownFlavourIsLoggedAndGivesAFileOutsideTheRelease)
{
    // Tags are case-sensitive and need their colon.
    for (const std::string id : {"", "hvac:", "HVAC", "PASSTHRU:1.0"}) {
        CRecordingHost host(MakeEntry(2));
        EXPECT_EQ(FirmwareFileForId(host, id), "ERROR.BIN") << id;
        EXPECT_EQ(host.lines, std::vector<std::string>{"ERROR: Unknown Firwmare Flavor: " + id});
    }
}

TEST(FirmwareFileForCode, EveryCodeHasItsFileAndOthersNameTheRootFolder)
{
    const char* files[] = {"THERMIRA.BIN", "CLIMATE.BIN", "LIGHTING.BIN", "HUNTER.BIN",
                           "IRRIGATION.BIN", "POOL.BIN", "SERIAL.BIN"};
    for (int code = 1; code <= 7; ++code)
        EXPECT_EQ(FirmwareFileForCode(code), InRoot(files[code - 1])) << code;
    for (int code : {0, 8, 255})
        EXPECT_EQ(FirmwareFileForCode(code), GetReleaseRoot() + "\\") << code;
}

} // namespace
