// The program's settings and its application profile: one INI-style file.
//
// Where: $NVUPDATE_CONFIG when set (tests and the lab use it), otherwise
// $XDG_CONFIG_HOME/nvupdate/nvupdate.ini, otherwise ~/.config/nvupdate/nvupdate.ini;
// on Windows %APPDATA%\nvupdate\nvupdate.ini.
// A missing, unreadable or malformed file (or line) means the documented
// defaults. Only a regular file of at most 1 MiB is read (a FIFO or a device
// is refused, with one line on standard error); a UTF-8 byte-order mark is
// skipped and a UTF-16 file with its mark is read as the same text. A port setting outside 1..65535 would be cut to 16 bits by its
// reader and name some other port: it is dropped when the file is read (the
// default stands), and the one line on standard error that says so is the
// only loud thing here. The table of every setting with its
// default is NvSettingsTable(); README lists the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct NvSettingInfo {
    const char* section;
    const char* key;
    const char* defaultValue;
    const char* meaning;
    // A TCP or UDP port: the file's value counts only when it is 1 to 65535.
    bool isPort;
};

// Every setting the program reads, with its default.
const NvSettingInfo* NvSettingsTable(size_t* count);

// The value from the file, or the setting's default when the file has none
// ("" for a name that is not in the table and not in the file).
std::string NvGetSetting(const std::string& section, const std::string& key);
// The value read as a number (decimal, or hexadecimal with 0x); the default's
// number when the file's text is not a number.
uint32_t NvGetSettingUInt(const std::string& section, const std::string& key);

// Writes one value into the file (creating it and its folder when needed),
// keeping every other line; the file is replaced atomically and keeps its
// mode, a symbolic link is written through to the file it names, and lines
// end as this system's editors expect (CRLF on Windows). A file that is
// there but was not read is left alone (false).
bool NvWriteProfileString(const std::string& section, const std::string& key, const std::string& value);

std::string NvSettingsFilePath();
// Forgets what was read so that the next look-up reads the file again.
void NvReloadSettings();
