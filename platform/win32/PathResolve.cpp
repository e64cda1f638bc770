/*
 * Maps a Windows-style path onto a host path for the Win32 API and checks that it is usable.
 * NvResolvePath takes its prefix from a drive letter, a leading double separator or a single one,
 * while NvResolveUnder uses a given host folder. Both split the rest with NvSplitPathComponents
 * and hand off to Check. Check joins the pieces with backslashes and tests either the whole path
 * or its parent. Failures are reported through NvFailFile or NvFailFileLastError.
 */
#include "platform/WinPath.h"

#include "platform/win32/Text.h"

#include <vector>

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

std::string Joined(std::string prefix, const std::vector<std::string>& components, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // A separator goes only between pieces: "C:\" with "a" and "b" gives "C:\a\b", and an
        // empty prefix with "a" gives "a".
        if (!prefix.empty() && !IsSeparator(prefix.back()))
            prefix += '\\';
        prefix += components[i];
    }
    return prefix;
}

// The system already ignores case and knows the drives: what is left is to
// see that the path can serve its purpose.
bool Check(const std::string& prefix, const std::vector<std::string>& components, NvResolveFor purpose,
           std::string* hostPath)
{
    const std::string whole = Joined(prefix, components, components.size());
    // An empty join, with no prefix and no components, stands for the current folder.
    const std::string path = whole.empty() ? "." : whole;
    // With no components there is no parent to form, so the path itself must exist whatever the
    // purpose.
    if (purpose == NV_RESOLVE_EXISTING || components.empty()) {
        if (GetFileAttributesW(NvWide(path).c_str()) == INVALID_FILE_ATTRIBUTES)
            return NvFailFileLastError();
    } else {
        // For other purposes only the parent must be an existing folder: for "C:\a\new" that is
        // "C:\a".
        const std::string parent = Joined(prefix, components, components.size() - 1);
        const DWORD attributes = GetFileAttributesW(NvWide(parent.empty() ? "." : parent).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return NvFailFile(NV_ERROR_PATH_NOT_FOUND);
    }
    *hostPath = path;
    return true;
}

}  // namespace

bool NvResolvePath(const std::string& winPath, std::string* hostPath, NvResolveFor purpose)
{
    // A path with an embedded NUL is refused, since the wide string handed to the system would end
    // there.
    if (winPath.empty() || winPath.find('\0') != std::string::npos)
        return NvFailFile(NV_ERROR_PATH_NOT_FOUND);
    std::string prefix;
    size_t pos = 0;
    if (winPath.size() >= 2 && winPath[1] == ':') {
        const char letter = winPath[0];
        if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')))
            return NvFailFile(NV_ERROR_INVALID_NAME);
        // "X:a" means "X:\a", as on Linux, not a folder of X's own current one.
        prefix = std::string(1, letter) + ":\\";
        pos = 2;
    } else if (winPath.size() >= 2 && IsSeparator(winPath[0]) && IsSeparator(winPath[1])) {
        prefix = "\\\\";   // \\server\share\...
    } else if (IsSeparator(winPath[0])) {
        prefix = "\\";
    }
    std::vector<std::string> components;
    if (!NvSplitPathComponents(winPath, pos, &components))
        return false;
    return Check(prefix, components, purpose, hostPath);
}

bool NvResolveUnder(const std::string& hostFolder, const std::string& winPath, std::string* hostPath,
                    NvResolveFor purpose)
{
    if (hostFolder.empty() || winPath.find('\0') != std::string::npos)
        return NvFailFile(NV_ERROR_PATH_NOT_FOUND);
    std::vector<std::string> components;
    // A drive letter here is a name like any other (and one Windows refuses).
    if (!NvSplitPathComponents(winPath, 0, &components))
        return false;
    return Check(hostFolder, components, purpose, hostPath);
}
