#include "platform/WinPath.h"

#include "platform/HostFolders.h"
#include "platform/Settings.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kGeneralFailure = 31;

struct ErrnoMapping {
    int err;
    int win;
};

constexpr ErrnoMapping kErrnoMap[] = {
    {ENOENT, NV_ERROR_FILE_NOT_FOUND},      {ENOTDIR, NV_ERROR_PATH_NOT_FOUND},
    {EMFILE, NV_ERROR_TOO_MANY_OPEN_FILES}, {ENFILE, NV_ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, NV_ERROR_ACCESS_DENIED},       {EPERM, NV_ERROR_ACCESS_DENIED},
    {EROFS, NV_ERROR_ACCESS_DENIED},        {EISDIR, NV_ERROR_ACCESS_DENIED},
    {EBADF, NV_ERROR_INVALID_HANDLE},       {ENOMEM, NV_ERROR_NOT_ENOUGH_MEMORY},
    {EBUSY, NV_ERROR_SHARING_VIOLATION},    {ETXTBSY, NV_ERROR_SHARING_VIOLATION},
    {EWOULDBLOCK, NV_ERROR_SHARING_VIOLATION}, {EEXIST, NV_ERROR_ALREADY_EXISTS},
    {EINVAL, NV_ERROR_INVALID_PARAMETER},   {ENOSPC, NV_ERROR_DISK_FULL},
    {EDQUOT, NV_ERROR_DISK_FULL},           {ENAMETOOLONG, NV_ERROR_INVALID_NAME},
    {ELOOP, NV_ERROR_INVALID_NAME},         {ENOTEMPTY, NV_ERROR_DIR_NOT_EMPTY},
};

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool IsFolder(const std::string& hostPath)
{
    struct stat st{};
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of folder whose name equals name without regard to case; the
// first in byte order when several do, so that the choice does not depend on
// the order the file system lists them in.
bool FindIgnoringCase(const std::string& folder, const std::string& name, std::string* found)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (!NvIsPlainName(candidate) || !NvSameNameIgnoringCase(candidate, name))
            continue;
        if (!any || candidate < *found)
            *found = candidate;
        any = true;
    }
    ::closedir(dir);
    return any;
}

// Follows components down from the host folder current, matching names
// without regard to case where the exact spelling does not exist. With
// target, the look at the whole path follows a final link and its status is
// handed back (st_mode 0 when that look found nothing).
bool WalkComponents(std::string current, const std::vector<std::string>& components, NvResolveFor purpose,
                    std::string* hostPath, struct stat* target = nullptr)
{
    // Most paths are spelled as they are stored: one look at the whole path
    // settles those. Only a path that is not there as written is walked part
    // by part (two looks a part, and a folder scan where the case differs).
    std::string exact = current;
    for (const std::string& component : components)
        exact = Join(exact, component);
    if (target) {
        // The caller opens what it finds and must know what that is: the
        // status that settles the path tells it, so it need not look again.
        *target = {};
        if (!components.empty() && ::stat(exact.c_str(), target) == 0) {
            *hostPath = exact;
            return true;
        }
        *target = {};
    }
    struct stat whole{};
    if (!components.empty() && ::lstat(exact.c_str(), &whole) == 0) {
        *hostPath = exact;
        return true;
    }
    for (size_t i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        std::string next = Join(current, components[i]);
        struct stat st{};
        if (::lstat(next.c_str(), &st) != 0) {
            std::string found;
            if (FindIgnoringCase(current, components[i], &found))
                next = Join(current, found);
            else if (!(last && purpose == NV_RESOLVE_CREATE))
                return NvFailFile(last ? NV_ERROR_FILE_NOT_FOUND : NV_ERROR_PATH_NOT_FOUND);
        }
        if (!last && !IsFolder(next))
            return NvFailFile(NV_ERROR_PATH_NOT_FOUND);
        current = next;
    }
    *hostPath = current;
    return true;
}

}  // namespace

int NvErrnoToWinError(int err)
{
    if (err == 0)
        return NV_ERROR_SUCCESS;
    for (const ErrnoMapping& m : kErrnoMap)
        if (m.err == err)
            return m.win;
    return kGeneralFailure;
}

bool NvFailFileErrno()
{
    return NvFailFile(NvErrnoToWinError(errno));
}


namespace {

bool ResolvePath(const std::string& winPath, std::string* hostPath, NvResolveFor purpose, struct stat* target)
{
    if (winPath.empty() || winPath.find('\0') != std::string::npos)
        return NvFailFile(NV_ERROR_PATH_NOT_FOUND);

    std::string current;
    size_t pos = 0;
    bool onDrive = false;
    if (winPath.size() >= 2 && winPath[1] == ':') {
        const char letter = winPath[0];
        if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')))
            return NvFailFile(NV_ERROR_INVALID_NAME);
        const char upper = static_cast<char>(letter >= 'a' ? letter - 'a' + 'A' : letter);
        current = NvGetSetting("Drives", std::string(1, upper));
        if (current.empty())
            return NvFailFile(NV_ERROR_PATH_NOT_FOUND);
        pos = 2;
        onDrive = true;
    } else if (IsSeparator(winPath[0])) {
        current = "/";
    } else {
        char buffer[4096];
        if (!::getcwd(buffer, sizeof buffer))
            return NvFailFile(NvErrnoToWinError(errno));
        current = buffer;
    }

    std::vector<std::string> components;
    if (!NvSplitPathComponents(winPath, pos, &components))
        return false;

    if (onDrive && !IsFolder(current)) {
        if (purpose != NV_RESOLVE_CREATE || !NvMakeHostFolders(current))
            return NvFailFile(NV_ERROR_PATH_NOT_FOUND);
    }
    return WalkComponents(current, components, purpose, hostPath, target);
}

}  // namespace

bool NvResolvePath(const std::string& winPath, std::string* hostPath, NvResolveFor purpose)
{
    return ResolvePath(winPath, hostPath, purpose, nullptr);
}

bool NvResolvePath(const std::string& winPath, std::string* hostPath, NvResolveFor purpose, struct stat* target)
{
    std::string resolved;
    if (!ResolvePath(winPath, &resolved, purpose, target))
        return false;
    // Only a path settled part by part (another spelling, a dangling link,
    // a new name) still needs its look at what it names.
    if (target->st_mode == 0 && ::stat(resolved.c_str(), target) != 0)
        *target = {};
    *hostPath = resolved;
    return true;
}

bool NvResolveUnder(const std::string& hostFolder, const std::string& winPath, std::string* hostPath,
                    NvResolveFor purpose)
{
    if (hostFolder.empty() || winPath.find('\0') != std::string::npos)
        return NvFailFile(NV_ERROR_PATH_NOT_FOUND);
    std::vector<std::string> components;
    if (!NvSplitPathComponents(winPath, 0, &components))
        return false;
    return WalkComponents(hostFolder, components, purpose, hostPath);
}
