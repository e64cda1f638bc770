/*
 * Holds the fixed tables of an update plan: the folders a gateway PC gets, with a flag saying
 * whether each one's files are copied too, and the groups of single files, each with its source
 * name, target name and a condition on the system type. The accessors return spans or references
 * over static arrays, so callers read the same storage in table order for the whole run.
 * PlanFileWanted applies a file's condition to a type, and GatewayFolderForType picks the
 * processor folder under which files flagged inGatewayFolder live.
 */
#include "update/PlanTables.h"

#include "common/SystemEntry.h"

namespace {

// Relative paths with backslash separators, listed so that each parent comes before its children
// (APPLET before APPLET\ICONS, for example). A true second field means the folder's files are
// copied as well as the folder being made.
const CPlanFolder g_folders[] = {
    {"VOICEMSGS", false},
    {"PLISTS", false},
    {"SOUNDS", true},
    {"FONTS", true},
    {"TEXTURES", true},
    {"DRIVERS", false},
    {"APPLET", true},
    {"APPLET\\ICONS", true},
    {"APPLET\\ICONS\\CHANNELS", true},
    {"APPLET\\ICONS\\CHANNELS\\SATRAD", true},
    {"APPLET\\ICONS\\CONFIG", true},
    {"APPLET\\ICONS\\MAIN", true},
    {"APPLET\\ICONS\\MAIN\\96PT", true},
    {"APPLET\\ICONS\\MAIN\\96PT\\MEDIALIB", true},
    {"APPLET\\ICONS\\MAIN\\96PT\\OVERVIEW", true},
    {"APPLET\\ICONS\\MAIN\\96PT\\SIDEBAR", true},
    {"APPLET\\ICONS\\MAIN\\96PT\\TRANSPORT", true},
    {"APPLET\\ICONS\\MAIN\\96PT\\MISC", true},
    {"APPLET\\ICONS\\MAIN\\128PT", true},
    {"APPLET\\ICONS\\MAIN\\128PT\\SYS", true},
    {"APPLET\\ICONS\\MEDIA", true},
    {"APPLET\\ICONS\\MISC", true},
    {"APPLET\\ICONS\\WEATHER", true},
    {"TABLET", true},
    {"TABLET\\FORMAT_LARGE", true},
    {"TABLET\\FORMAT_LARGE\\ARMV4B", true},
    {"TABLET\\FORMAT_LARGE\\X86A", true},
    {"TABLET\\FORMAT_LARGE\\X86B", true},
    {"TABLET\\FORMAT_LARGE\\X86C", true},
    {"TABLET\\FORMAT_LARGE\\WIN32", true},
    {"TABLET\\FORMAT_LARGE\\ARMV4IB", true},
    {"TABLET\\FORMAT_LARGE\\ARMV4IC", true},
    {"TABLET\\OLE", true},
    {"TABLET\\OLE\\THA", true},
    {"TABLET\\OLE\\EUR", true},
    {"TABLET\\OLE\\RUS", true},
    {"TABLET\\OLE\\ENG", true},
    {"TABLET\\OLE\\GRK", true},
    {"TABLET\\OLE\\TUR", true},
    {"TABLET\\OLE\\HBR", true},
    {"TABLET\\OLE\\ARB", true},
    {"TABLET\\OLE\\BAL", true},
    {"TABLET\\OLE\\VIE", true},
    {"TABLET\\RM2", true},
};

// The files loose in the release root, each kept under its own name; the first two are left out
// for Windows CE types.
const CPlanSingleFile g_rootFiles[] = {
    {false, "LAME_ENC.DLL", "LAME_ENC.DLL", PLAN_FILE_NOT_WINCE},
    {false, "TRUSTSTORE.PEM", "TRUSTSTORE.PEM", PLAN_FILE_NOT_WINCE},
    {false, "NVCONFIG.EXE", "NVCONFIG.EXE", PLAN_FILE_ALWAYS},
    {false, "MEDIAPLATE.DAT", "MEDIAPLATE.DAT", PLAN_FILE_ALWAYS},
    {false, "CHANLIST.DAT", "CHANLIST.DAT", PLAN_FILE_ALWAYS},
    {false, "STARTPAGE_DEF.DAT", "STARTPAGE_DEF.DAT", PLAN_FILE_ALWAYS},
    {false, "KEYPANEL.DAT", "KEYPANEL.DAT", PLAN_FILE_ALWAYS},
    {false, "PAGESET.DAT", "PAGESET.DAT", PLAN_FILE_ALWAYS},
    {false, "TEXTTAB.DAT", "TEXTTAB.DAT", PLAN_FILE_ALWAYS},
};

// Taken from the processor folder and given underscored target names.
const CPlanSingleFile g_gatewayProgramFiles[] = {
    {true, "BASELIB.DLL", "_BASELIB.DLL", PLAN_FILE_ALWAYS},
    {true, "GATEWAY.EXE", "_GATEWAY.EXE", PLAN_FILE_ALWAYS},
};

// Left out only for kTypeWinCeX86; an ARM Windows CE system still gets them.
const CPlanSingleFile g_sslFiles[] = {
    {true, "NV_SSL.DLL", "NV_SSL.DLL", PLAN_FILE_NOT_X86C},
    {true, "LIBEAY32.DLL", "LIBEAY32.DLL", PLAN_FILE_NOT_X86C},
    {true, "SSLEAY32.DLL", "SSLEAY32.DLL", PLAN_FILE_NOT_X86C},
};

// Kept apart from the other groups, because the plan copies it only after the monitor has been
// stopped.
const CPlanSingleFile g_monitorFile = {true, "MONITOR.EXE", "MONITOR.EXE", PLAN_FILE_ALWAYS};

}  // namespace

// The spans point at static arrays, so they stay valid for the whole program and copy nothing.
std::span<const CPlanFolder> PlanFolders()
{
    return g_folders;
}

std::span<const CPlanSingleFile> PlanRootFiles()
{
    return g_rootFiles;
}

std::span<const CPlanSingleFile> PlanGatewayProgramFiles()
{
    return g_gatewayProgramFiles;
}

std::span<const CPlanSingleFile> PlanSslFiles()
{
    return g_sslFiles;
}

const CPlanSingleFile& PlanMonitorFile()
{
    return g_monitorFile;
}

// For example, LAME_ENC.DLL on a kTypeWinCeArm system is not wanted, while NV_SSL.DLL on the same
// system is, because NOT_X86C excludes only kTypeWinCeX86.
bool PlanFileWanted(const CPlanSingleFile& file, uint8_t type)
{
    const bool winCe = type == kTypeWinCeX86 || type == kTypeWinCeArm;
    switch (file.condition) {
    case PLAN_FILE_ALWAYS: return true;
    case PLAN_FILE_NOT_WINCE: return !winCe;
    case PLAN_FILE_NOT_X86C: return type != kTypeWinCeX86;
    }
    // A condition outside the enum means the file is not wanted.
    return false;
}

const char* GatewayFolderForType(uint8_t type)
{
    if (type == kTypeWinCeX86)
        return kGatewayFolderX86c;
    if (type == kTypeWinCeArm)
        return kGatewayFolderArm;
    // Every type other than the two Windows CE types uses the WIN32 folder.
    return kGatewayFolderWin32;
}
