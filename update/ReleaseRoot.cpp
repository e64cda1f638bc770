/*
 * Finds the release root by reading the current folder on each call, and switches the current
 * folder to the chosen release folder at start-up.
 */
#include "update/ReleaseRoot.h"

#include "platform/FileSystem.h"
#include "platform/HostFolders.h"
#include "platform/Settings.h"

std::string GetReleaseRoot()
{
    // Not cached: the root is wherever the utility's current folder is now.
    std::string folder;
    if (!NvGetCurrentFolder(&folder))
        return ".";
    return folder;
}

bool IsReleaseRootReadable()
{
    std::string folder;
    return NvGetCurrentFolder(&folder);
}

bool EnterReleaseFolder(const std::string& folder, std::string* problem)
{
    // When both the argument and the setting are empty, nothing is entered and the result is true,
    // leaving *problem untouched.
    const std::string chosen = folder.empty() ? NvGetSetting("Paths", "ReleaseFolder") : folder;
    if (chosen.empty())
        return true;
    std::string why;
    if (NvEnterHostFolder(chosen, &why))
        return true;
    *problem = "The release folder \"" + chosen + "\" cannot be opened: " + why;
    return false;
}
