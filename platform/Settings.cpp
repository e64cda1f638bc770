#include "platform/Settings.h"

#include "platform/HostFolders.h"
#include "platform/Process.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

namespace {

// Every value the program reads. Drive folders other than C have no default:
// a path on an unmapped drive does not exist.
constexpr NvSettingInfo kSettings[] = {
    {"Servers", "ServiceHost", "service.norvane.net",
     "host name of the address server (TCP 80) and the relay server (TCP 7576)", false},
    {"Servers", "AddressServerPort", "80", "TCP port of the address server on the service host", true},
    {"Servers", "RelayPort", "7576", "TCP port of the relay server on the service host", true},
    {"Servers", "DiscoveryHost", "discovery.norvane.net", "host name of the discovery service (TCP 500)", false},
    {"Servers", "FallbackDiscoveryAddress", "127.0.0.1",
     "dotted address of the discovery service when its host name does not resolve", false},
    {"Drives", "C", "~/.local/share/nvupdate/drive_c", "host folder that stands for drive C: (~ is the home folder)",
     false},
    {"Firmware", "MaskA", "0x80000057", "feedback mask of keystream register A", false},
    {"Firmware", "MaskB", "0x80000062", "feedback mask of keystream register B", false},
    {"Firmware", "MaskC", "0x8000006B", "feedback mask of keystream register C", false},
    {"Firmware", "SeedA", "0x12345678", "default seed of keystream register A", false},
    {"Firmware", "SeedB", "0x9ABCDEF1", "default seed of keystream register B", false},
    {"Firmware", "SeedC", "0x0F1E2D3C", "default seed of keystream register C", false},
    {"Network", "AllowHostNetwork", "0",
     "1 lets a process on the host's own network send to non-loopback addresses; "
     "0 keeps such traffic inside the lab's namespaces",
     false},
    {"Settings", "ROM File", "", "last brick image file loaded (written by the program, never read)", false},
    {"Paths", "ReleaseFolder", "",
     "folder the release is read from (~ is the home folder); empty: the folder the program was started in; "
     "written when the user chooses a release folder in the window",
     false},
    {"Reports", "Enabled", "1", "1 writes a report of every update; 0 writes none", false},
    {"Reports", "Folder", "",
     "folder of the update reports (~ is the home folder); empty: $XDG_STATE_HOME/nvupdate/reports, "
     "else ~/.local/state/nvupdate/reports",
     false},
    {"Preview", "RateKiBPerSecond", "2048",
     "transfer rate in KiB a second that the time estimate of --plan assumes (a system writes a few MB a second)",
     false},
};

using Section = std::map<std::string, std::string>;
using Store = std::map<std::string, Section>;

struct Cache {
    bool loaded = false;
    Store store;
};

Cache& TheCache()
{
    static Cache cache;
    return cache;
}

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A settings file is a page of text; anything larger is not one (and
// /dev/zero would be read until memory ran out).
constexpr size_t kMaxSettingsBytes = 1u << 20;
constexpr const char* kUtf8Mark = "\xEF\xBB\xBF";

// A refused settings file is told once per process, not at every reload.
void TellOnce(const std::string& text)
{
    static std::set<std::string> told;
    if (told.insert(text).second)
        std::fprintf(stderr, "nvupdate: %s\n", text.c_str());
}

void AppendUtf8(uint32_t code, std::string* out)
{
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (code >> 18));
        *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16 text after its mark, as UTF-8; a lone surrogate becomes U+FFFD and
// an odd last byte is dropped.
std::string Utf16ToUtf8(const std::string& bytes, size_t from, bool bigEndian)
{
    const auto unit = [&](size_t at) {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<uint32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    std::string out;
    for (size_t at = from; at + 1 < bytes.size(); at += 2) {
        uint32_t code = unit(at);
        if (code >= 0xD800 && code <= 0xDBFF && at + 3 < bytes.size()) {
            const uint32_t low = unit(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        AppendUtf8(code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code, &out);
    }
    return out;
}

// The file's text as UTF-8: a UTF-8 mark (Notepad writes one) is skipped, a
// UTF-16 file with its mark (PowerShell 5 writes one) is converted.
// *utf8Mark (may be null) tells whether the file began with a UTF-8 mark.
std::string DecodeText(const std::string& bytes, bool* utf8Mark)
{
    if (utf8Mark)
        *utf8Mark = false;
    if (bytes.compare(0, 3, kUtf8Mark) == 0) {
        if (utf8Mark)
            *utf8Mark = true;
        return bytes.substr(3);
    }
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
        return Utf16ToUtf8(bytes, 2, false);
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF')
        return Utf16ToUtf8(bytes, 2, true);
    return bytes;
}

struct CSettingsFile {
    std::vector<std::string> lines;   // without their line ends
    bool readable = true;             // false: something is there that was not read
    bool utf8Mark = false;
};

// Reads the file into lines; a missing file is no lines. A file that exists
// but is not read (not a regular file, too large, unreadable) is told on
// standard error and is no lines either, and the writer then leaves it
// alone rather than replace what it could not see.
CSettingsFile ReadSettingsFile(const std::string& path)
{
    CSettingsFile file;
    if (path.empty())
        return file;
    std::string bytes;
    std::string why;
    const int read = NvReadHostFileBounded(path, kMaxSettingsBytes, &bytes, &why);
    if (read < 0) {
        TellOnce("settings file " + path + " not read (" + why + "); using the defaults");
        file.readable = false;
        return file;
    }
    // Lines end in LF, CR LF or a lone CR (old editors), so no value
    // read from the file ever holds a line break.
    const std::string text = DecodeText(bytes, &file.utf8Mark);
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            file.lines.push_back(text.substr(start));
            break;
        }
        file.lines.push_back(text.substr(start, end - start));
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return file;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    return ReadSettingsFile(path).lines;
}

// The UTF-8 form of a standard library path.
std::string HostString(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The file a settings path names: symbolic links are followed (40 at most,
// as the system does), so that a linked settings file is written where it
// lies and the link stays.
std::string FollowLinks(const std::string& path)
{
    std::filesystem::path at = NvHostFsPath(path);
    for (int i = 0; i < 40; ++i) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec)))
            break;
        const std::filesystem::path target = std::filesystem::read_symlink(at, ec);
        if (ec)
            break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return HostString(at);
}

// Writes the lines as the file at path: into a new file beside it, given the
// mode of the file it replaces, then moved over it in one step.
bool ReplaceSettingsFile(const std::string& path, const CSettingsFile& file)
{
    std::string text = file.utf8Mark ? kUtf8Mark : "";
    for (const std::string& line : file.lines)
        text += line + kNvHostLineEnd;

    const size_t slash = path.find_last_of(kNvHostSeparators);
    if (slash != std::string::npos && slash > 0 && !NvMakeHostFolders(path.substr(0, slash)))
        return false;
    const std::string stem = path + ".tmp." + std::to_string(NvCurrentProcessId());
    std::string temp;
    std::string why;
    int written = 0;
    for (int n = 1; n <= 100 && written == 0; ++n) {
        temp = stem + "." + std::to_string(n);
        written = NvWriteNewHostFile(temp, text, &why);
    }
    if (written != 1)
        return false;
    // A new file keeps the temporary file's mode (the owner's alone).
    std::error_code missing;
    std::error_code ec;
    const auto old = std::filesystem::status(NvHostFsPath(path), missing);
    if (!missing && std::filesystem::is_regular_file(old))
        std::filesystem::permissions(NvHostFsPath(temp), old.permissions(), std::filesystem::perm_options::replace,
                                     ec);
    if (ec || !NvReplaceHostFile(temp, path)) {
        NvRemoveHostFile(temp);
        return false;
    }
    return true;
}

// Section and key names match without regard to case, as profile files do.
Store Parse(const std::vector<std::string>& lines)
{
    Store store;
    std::string section;
    for (const std::string& raw : lines) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close != std::string::npos)
                section = Lower(Trim(line.substr(1, close - 1)));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || section.empty())
            continue;   // malformed: ignored
        store[section][Lower(Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
    }
    return store;
}

const NvSettingInfo* FindInfo(const std::string& section, const std::string& key)
{
    for (const NvSettingInfo& info : kSettings)
        if (Lower(info.section) == Lower(section) && Lower(info.key) == Lower(key))
            return &info;
    return nullptr;
}

bool ParseNumber(const std::string& text, uint32_t* value)
{
    if (text.empty())
        return false;
    // Decimal unless marked 0x: a leading zero does not make a number octal.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || !end || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// A port outside 1..65535 would be cut to 16 bits by its reader and name some
// other port (70000 is 4464, 0 is no port at all): such a value is dropped so
// that the default stands. Each bad value is told once per process, not at
// every reload.
void DropBadPorts(Store& store, const std::string& path)
{
    static std::set<std::string> told;
    for (const NvSettingInfo& info : kSettings) {
        if (!info.isPort)
            continue;
        auto s = store.find(Lower(info.section));
        if (s == store.end())
            continue;
        auto k = s->second.find(Lower(info.key));
        if (k == s->second.end())
            continue;
        uint32_t port = 0;
        if (ParseNumber(k->second, &port) && port >= 1 && port <= 65535)
            continue;
        const std::string text = std::string(info.section) + "/" + info.key + "=" + k->second + " in " + path;
        if (told.insert(text).second)
            std::fprintf(stderr, "nvupdate: setting %s is not a port (1 to 65535); using %s\n", text.c_str(),
                         info.defaultValue);
        s->second.erase(k);
    }
}

const Store& Load()
{
    Cache& cache = TheCache();
    if (!cache.loaded) {
        const std::string path = NvSettingsFilePath();
        cache.store = Parse(ReadLines(path));
        DropBadPorts(cache.store, path);
        cache.loaded = true;
    }
    return cache.store;
}

}  // namespace

const NvSettingInfo* NvSettingsTable(size_t* count)
{
    *count = sizeof kSettings / sizeof kSettings[0];
    return kSettings;
}

void NvReloadSettings()
{
    TheCache().loaded = false;
}

std::string NvGetSetting(const std::string& section, const std::string& key)
{
    const Store& store = Load();
    std::string value;
    bool found = false;
    if (auto s = store.find(Lower(section)); s != store.end()) {
        if (auto k = s->second.find(Lower(key)); k != s->second.end()) {
            value = k->second;
            found = true;
        }
    }
    if (!found) {
        const NvSettingInfo* info = FindInfo(section, key);
        value = info ? info->defaultValue : "";
    }
    if (!value.empty() && value[0] == '~' && (value.size() == 1 || std::strchr(kNvHostSeparators, value[1])))
        value = NvHomeFolder() + value.substr(1);
    return value;
}

uint32_t NvGetSettingUInt(const std::string& section, const std::string& key)
{
    uint32_t value = 0;
    if (ParseNumber(NvGetSetting(section, key), &value))
        return value;
    const NvSettingInfo* info = FindInfo(section, key);
    if (info && ParseNumber(info->defaultValue, &value))
        return value;
    return 0;
}

bool NvWriteProfileString(const std::string& section, const std::string& key, const std::string& value)
{
    // Names that would end up as other lines, or not be found again, are refused.
    if (value.find_first_of("\r\n") != std::string::npos || key.find_first_of("=\r\n[") != std::string::npos
        || section.find_first_of("]\r\n") != std::string::npos || Trim(key).empty() || Trim(section).empty()
        || Trim(key)[0] == ';' || Trim(key)[0] == '#')
        return false;
    const std::string path = NvSettingsFilePath();
    if (path.empty())
        return false;
    CSettingsFile file = ReadSettingsFile(path);
    if (!file.readable)
        return false;
    std::vector<std::string>& lines = file.lines;

    // Replace the key inside its section, or add it at the section's end, or
    // add the section at the end of the file.
    std::string current;
    long sectionEnd = -1;
    bool written = false;
    for (size_t i = 0; i < lines.size() && !written; ++i) {
        const std::string line = Trim(lines[i]);
        if (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            current = close == std::string::npos ? "" : Lower(Trim(line.substr(1, close - 1)));
            continue;
        }
        if (current != Lower(section))
            continue;
        sectionEnd = static_cast<long>(i) + 1;
        const size_t eq = line.find('=');
        if (eq != std::string::npos && Lower(Trim(line.substr(0, eq))) == Lower(key)) {
            lines[i] = key + "=" + value;
            written = true;
        }
    }
    if (!written) {
        bool sectionSeen = false;
        current.clear();
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string line = Trim(lines[i]);
            if (!line.empty() && line[0] == '[') {
                const size_t close = line.find(']');
                current = close == std::string::npos ? "" : Lower(Trim(line.substr(1, close - 1)));
                if (current == Lower(section)) {
                    sectionSeen = true;
                    sectionEnd = static_cast<long>(i) + 1;
                }
            } else if (current == Lower(section) && !line.empty()) {
                sectionEnd = static_cast<long>(i) + 1;
            }
        }
        if (sectionSeen) {
            lines.insert(lines.begin() + sectionEnd, key + "=" + value);
        } else {
            lines.push_back("[" + section + "]");
            lines.push_back(key + "=" + value);
        }
    }

    if (!ReplaceSettingsFile(FollowLinks(path), file))
        return false;
    NvReloadSettings();
    return true;
}
