// The name the program was started under: argv[0] of this process.
#include "app/SystemFacts.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

bool StartedPathOfProgram(const std::string& programFile, std::string* started)
{
    // A link to the program reports the link's target as the program file;
    // the started name keeps the link's own name. It only counts when it
    // still leads to the program file, so a changed current folder or an
    // argv[0] that names some other file cannot choose the edition.
    std::string name = StartedName();
    if (name.empty())
        return false;
    if (name.find('/') == std::string::npos) {
        name = FindOnPath(name, programFile);
    } else if (name[0] != '/') {
        char cwd[4096];
        name = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + name : std::string();
    }
    if (name.empty() || !SameFile(name, programFile))
        return false;
    *started = name;
    return true;
}
