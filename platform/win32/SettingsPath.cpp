/*
 * NVUPDATE_CONFIG names the settings file outright. Otherwise the file is nvupdate\nvupdate.ini
 * under APPDATA, or under the home folder when APPDATA is unset or empty.
 */
#include "platform/Settings.h"

#include "platform/HostFolders.h"
#include "platform/win32/Text.h"

#include <cstdlib>

std::string NvSettingsFilePath()
{
    if (const wchar_t* path = _wgetenv(L"NVUPDATE_CONFIG"); path && *path)
        return NvUtf8(path);
    const wchar_t* appData = _wgetenv(L"APPDATA");
    const std::string base = (appData && *appData) ? NvUtf8(appData) : NvHomeFolder();
    return base + "\\nvupdate\\nvupdate.ini";
}
