/*
 * Reports the first part of a release that the release root lacks, or "" when nothing is missing.
 * A gateway PC is checked in order: its type's program folder must list, then each plan file
 * wanted for its type must open, then the OS image on kTypeWinCeX86. A board passes when any one
 * named firmware file opens.
 */
#include "update/ReleaseCheck.h"

#include "common/SystemEntry.h"
#include "platform/FileSystem.h"
#include "update/PlanTables.h"
#include "update/ReleaseRoot.h"

namespace {

bool IsReadableFile(const std::string& root, const std::string& relative)
{
    CHostFile file;
    return file.Open(root + "\\" + relative, NV_OPEN_READ);
}

// The folder counts as listable when NvFindFiles succeeds on its "\*.*" pattern.
bool IsListableFolder(const std::string& root, const std::string& relative)
{
    std::vector<NvFoundFile> found;
    return NvFindFiles(root + "\\" + relative + "\\*.*", &found);
}

std::string MissingGatewayPcPart(const std::string& root, uint8_t type)
{
    const std::string gatewayFolder = GatewayFolderForType(type);
    if (!IsListableFolder(root, gatewayFolder))
        return gatewayFolder;
    // The tables are walked in this order, so the name reported is the first missing file of the
    // first table that lacks one.
    for (const auto& files : {PlanRootFiles(), PlanGatewayProgramFiles(), PlanSslFiles(),
                              std::span<const CPlanSingleFile>(&PlanMonitorFile(), 1)}) {
        for (const CPlanSingleFile& file : files) {
            if (!PlanFileWanted(file, type))
                continue;
            // Files marked inGatewayFolder sit under the type's program folder; the rest are read
            // directly under the root.
            const std::string relative =
                file.inGatewayFolder ? gatewayFolder + "\\" + file.sourceName : std::string(file.sourceName);
            if (!IsReadableFile(root, relative))
                return relative;
        }
    }
    if (type == kTypeWinCeX86 && !IsReadableFile(root, kOsImagePath))
        return kOsImagePath;
    return "";
}

// One readable name is enough. Otherwise every name is listed: {"A.BIN", "B.BIN"} gives "a
// firmware image (A.BIN, B.BIN)", and an empty list gives "a firmware image (none is known)".
std::string MissingFirmware(const std::string& root, const std::vector<std::string>& firmwareFiles)
{
    for (const std::string& name : firmwareFiles) {
        if (IsReadableFile(root, name))
            return "";
    }
    std::string names;
    for (const std::string& name : firmwareFiles)
        names += (names.empty() ? "" : ", ") + name;
    return "a firmware image (" + (names.empty() ? std::string("none is known") : names) + ")";
}

}  // namespace

std::string MissingReleasePart(const CSystemEntry& system, const std::vector<std::string>& firmwareFiles)
{
    // The root's name is checked first, so a removed current folder is reported as such rather
    // than as its first missing file.
    if (!IsReleaseRootReadable())
        return "the release folder itself";
    const std::string root = GetReleaseRoot();
    if (IsGatewayPc(system))
        return MissingGatewayPcPart(root, system.type);
    return MissingFirmware(root, firmwareFiles);
}
