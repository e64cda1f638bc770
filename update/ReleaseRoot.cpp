#include "update/ReleaseRoot.h"

#include "platform/FileSystem.h"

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
