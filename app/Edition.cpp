#include "app/Edition.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kPathBufferSize = 256;

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa{};
    struct stat sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// argv[0] of this process, read from /proc so that no caller has to pass it.
std::string StartedName()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return first;
}

// The file a name without a slash was started from: the first match on PATH
// that is the program file, as the shell found it.
std::string FindOnPath(const std::string& name, const std::string& programFile)
{
    const char* env = std::getenv("PATH");
    const std::string search = env ? env : "";
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos)
            end = search.size();
        // An empty entry means the current folder.
        const std::string folder = end > start ? search.substr(start, end - start) : std::string(".");
        const std::string candidate = folder + "/" + name;
        if (SameFile(candidate, programFile))
            return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

bool IsOemProgramPath(const std::string& path)
{
    // A fixed buffer of 256 bytes, as the edition has always been decided:
    // a longer path is cut to its first 255 characters.
    char buffer[kPathBufferSize] = {};
    path.copy(buffer, std::min(path.size(), kPathBufferSize - 1));
    for (char& c : buffer) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    const std::string_view text(buffer, std::char_traits<char>::length(buffer));
    return text.find("TALVERO.EXE") != std::string_view::npos;
}

bool GetEditionPath(std::string* path)
{
    std::string programFile;
    if (!NvGetProgramPath(&programFile))
        return false;

    // A link to the program reports the link's target as the program file;
    // the started name keeps the link's own name. It only counts when it
    // still leads to the program file, so a changed current folder or an
    // argv[0] that names some other file cannot choose the edition.
    std::string started = StartedName();
    if (!started.empty()) {
        if (started.find('/') == std::string::npos) {
            started = FindOnPath(started, programFile);
        } else if (started[0] != '/') {
            char cwd[4096];
            started = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + started : std::string();
        }
        if (!started.empty() && SameFile(started, programFile)) {
            *path = started;
            return true;
        }
    }
    *path = programFile;
    return true;
}

bool IsOemEdition()
{
    std::string path;
    return GetEditionPath(&path) && IsOemProgramPath(path);
}
