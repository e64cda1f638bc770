#include "update/ReleaseRoot.h"

#include "platform/FileSystem.h"
#include "platform/Settings.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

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
    const std::string chosen = folder.empty() ? NvGetSetting("Paths", "ReleaseFolder") : folder;
    if (chosen.empty())
        return true;
    if (::chdir(chosen.c_str()) == 0)
        return true;
    const int err = errno;
    *problem = "The release folder \"" + chosen + "\" cannot be opened: " + std::strerror(err);
    return false;
}
