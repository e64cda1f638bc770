// The settings file: any bytes read as the file (UTF-8, with or without its
// mark, or UTF-16 with its mark) give every setting a value on one line,
// and a port setting is always a port (1 to 65535), the default when the
// file's text is not one.
#include "platform/Settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// One in-memory file for every input, named through /proc.
int SettingsFile()
{
    static const int fd = [] {
        const int made = ::memfd_create("nvupdate.ini", MFD_CLOEXEC);
        if (made < 0)
            std::abort();
        const std::string path = "/proc/self/fd/" + std::to_string(made);
        ::setenv("NVUPDATE_CONFIG", path.c_str(), 1);
        return made;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = SettingsFile();
    if (::ftruncate(fd, 0) != 0 || (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
    NvReloadSettings();
    size_t count = 0;
    const NvSettingInfo* table = NvSettingsTable(&count);
    for (size_t i = 0; i < count; ++i) {
        const std::string text = NvGetSetting(table[i].section, table[i].key);
        if (text.find_first_of("\r\n") != std::string::npos)
            std::abort();
        const uint32_t value = NvGetSettingUInt(table[i].section, table[i].key);
        if (table[i].isPort && (value == 0 || value > 65535))
            std::abort();
    }
    return 0;
}
