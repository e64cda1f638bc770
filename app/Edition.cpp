#include "app/Edition.h"

#include "app/SystemFacts.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <string_view>

namespace {
constexpr size_t kPathBufferSize = 256;
}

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
    // The name the program was started under, when the system keeps one
    // apart from the program file's (a link on Linux).
    std::string started;
    *path = StartedPathOfProgram(programFile, &started) ? started : programFile;
    return true;
}

bool IsOemEdition()
{
    std::string path;
    return GetEditionPath(&path) && IsOemProgramPath(path);
}
