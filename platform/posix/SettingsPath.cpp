/*
 * Picks the settings file path: NVUPDATE_CONFIG as given, else under XDG_CONFIG_HOME, else under
 * the home folder's .config, else empty.
 */
#include "platform/Settings.h"

#include "platform/HostFolders.h"

#include <cstdlib>

std::string NvSettingsFilePath()
{
    if (const char* path = std::getenv("NVUPDATE_CONFIG"); path && *path)
        return path;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::string(xdg) + "/nvupdate/nvupdate.ini";
    const std::string home = NvHomeFolder();
    return home.empty() ? "" : home + "/.config/nvupdate/nvupdate.ini";
}
