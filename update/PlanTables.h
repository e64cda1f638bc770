// What a release tree holds and what a gateway PC gets of it: the folder
// table and the single files, in the order the plan uses them. The plan and
// the release-tree generator (sim/release) both read them from here.
#pragma once

#include <cstdint>
#include <span>

struct CPlanFolder {
    const char* name;   // relative to the release root and the installation
    bool walked;        // its files are copied too, not only the folder made
};

// When a single file is left out.
enum PlanFileCondition : int {
    PLAN_FILE_ALWAYS = 0,
    PLAN_FILE_NOT_WINCE = 1,   // not for types 6 and 7
    PLAN_FILE_NOT_X86C = 2,    // not for type 6
};

struct CPlanSingleFile {
    bool inGatewayFolder;    // under the processor's gateway folder, else the release root
    const char* sourceName;
    const char* targetName;
    PlanFileCondition condition;
};

// The 44 folders every gateway PC gets, parents before their children.
std::span<const CPlanFolder> PlanFolders();
// Files 1 to 9: the loose files of the release root.
std::span<const CPlanSingleFile> PlanRootFiles();
// Files 10 and 11: the gateway program and its core library, under names
// with a leading underscore because the system has the old ones in use.
std::span<const CPlanSingleFile> PlanGatewayProgramFiles();
// Files 12 to 14: the SSL libraries.
std::span<const CPlanSingleFile> PlanSslFiles();
// File 15: the monitor, copied after the monitor has been stopped.
const CPlanSingleFile& PlanMonitorFile();
// The program folder for a system type's processor: GATEWAY_X86C for type 6,
// GATEWAY_ARMV4IA for type 7, GATEWAY_WIN32 for every other type.
const char* GatewayFolderForType(uint8_t type);
// Whether a system of that type gets the file.
bool PlanFileWanted(const CPlanSingleFile& file, uint8_t type);

// The processor folders of a release tree.
constexpr const char* kGatewayFolderWin32 = "GATEWAY_WIN32";
constexpr const char* kGatewayFolderX86c = "GATEWAY_X86C";
constexpr const char* kGatewayFolderArm = "GATEWAY_ARMV4IA";
// Brick files: the folder walked for every board.
constexpr const char* kBrickFilesFolder = "FILES";
// The operating-system image of type 6, under the release root.
constexpr const char* kOsImagePath = "OS\\X86C\\NK.BIN";
