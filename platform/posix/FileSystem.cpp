/*
 * The platform file calls on Linux for Windows-style paths. Each call first turns its path into a
 * host path with NvResolvePath, then does the POSIX work, and reports failure as a Windows number
 * in the thread's last file error. StatExisting joins resolving with a stat or lstat for most of
 * the calls. A copy writes a hidden temporary file in the target's folder and renames it into
 * place, so a failed copy leaves the target as it was. Read-only means only that the owner's write
 * bit is clear.
 */
#include "platform/FileSystem.h"

#include "platform/WinPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Resolves a path to something that exists and reads what it is; with follow
// a symbolic link counts as what it points at.
bool StatExisting(const std::string& winPath, std::string* host, struct stat* st, bool follow)
{
    if (!NvResolvePath(winPath, host, NV_RESOLVE_EXISTING))
        return false;
    // NvDeleteFile, NvRemoveFolder and NvPathExists pass follow false, so they look at a link
    // itself and not at its target.
    const int r = follow ? ::stat(host->c_str(), st) : ::lstat(host->c_str(), st);
    return r == 0 || NvFailFileErrno();
}

bool IsReadOnly(const struct stat& st)
{
    // Only the owner's write bit counts: 0444 is read-only, while 0644 and 0464 are not.
    return (st.st_mode & S_IWUSR) == 0;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 also ends the loop, because looping on it could go on forever.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies everything from in to out; false with errno set on failure.
bool CopyData(int in, int out)
{
    static constexpr size_t kPiece = 64 * 1024;
    std::vector<char> buffer(kPiece);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
            // NvCopyFile turns errno into the reported number, so a write that stopped without
            // setting errno gets EIO here.
            if (errno == 0)
                errno = EIO;
            return false;
        }
    }
}

}  // namespace

bool NvCopyFile(const std::string& src, const std::string& dst, bool failIfExists)
{
    std::string srcHost;
    std::string dstHost;
    struct stat srcStat{};
    // The source is followed through links, so a link to a regular file copies that file's
    // contents.
    if (!StatExisting(src, &srcHost, &srcStat, true))
        return false;
    if (!NvResolvePath(dst, &dstHost, NV_RESOLVE_CREATE))
        return false;

    // Only regular files: a pipe or device could block the copy for good.
    if (!S_ISREG(srcStat.st_mode))
        return NvFailFile(NV_ERROR_ACCESS_DENIED);
    struct stat dstStat{};
    if (::stat(dstHost.c_str(), &dstStat) == 0) {
        if (failIfExists)
            return NvFailFile(NV_ERROR_FILE_EXISTS);
        // Even when overwriting is allowed, an existing folder or a target whose owner write bit
        // is clear is refused with 5.
        if (S_ISDIR(dstStat.st_mode) || IsReadOnly(dstStat))
            return NvFailFile(NV_ERROR_ACCESS_DENIED);
    }

    const int in = ::open(srcHost.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return NvFailFileErrno();

    // The temporary name starts with a dot, which the update's folder
    // cleaning and enumeration callers leave alone, and is short whatever
    // the target's name.
    const size_t slash = dstHost.rfind('/');
    // For "/h/drive_c/A.TXT" this gives "/h/drive_c/.nvcopy.XXXXXX". Keeping the file in the
    // target's folder keeps the rename on one file system.
    std::string temp = dstHost.substr(0, slash + 1) + ".nvcopy.XXXXXX";
    // mkostemp fills in the X characters of temp in place and creates the file exclusively.
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        // errno is saved first, because close may change it.
        const int err = errno;
        ::close(in);
        return NvFailFile(NvErrnoToWinError(err));
    }

    // The calls short-circuit in order. fchmod copies the permission bits only after all the data
    // is copied, and fsync puts the data on disk before the rename makes it visible.
    bool ok = CopyData(in, out) && ::fchmod(out, srcStat.st_mode & 07777) == 0 && ::fsync(out) == 0;
    int err = ok ? 0 : errno;
    // close can report a delayed write error, but that error is only kept when nothing failed
    // before, so the first error is the one reported.
    if (::close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    ::close(in);
    if (ok && ::rename(temp.c_str(), dstHost.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // On any failure the temporary file is removed and the target has not been touched.
    if (!ok) {
        ::unlink(temp.c_str());
        return NvFailFile(NvErrnoToWinError(err));
    }
    return true;
}

bool NvDeleteFile(const std::string& winPath)
{
    std::string host;
    struct stat st{};
    if (!StatExisting(winPath, &host, &st, false))
        return false;
    // A link is deleted whatever its bits say. A folder gets 5 here, not the code for the errno of
    // unlink.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && IsReadOnly(st)))
        return NvFailFile(NV_ERROR_ACCESS_DENIED);
    return ::unlink(host.c_str()) == 0 || NvFailFileErrno();
}

bool NvCreateFolder(const std::string& winPath)
{
    std::string host;
    if (!NvResolvePath(winPath, &host, NV_RESOLVE_CREATE))
        return false;
    return ::mkdir(host.c_str(), 0777) == 0 || NvFailFileErrno();
}

bool NvRemoveFolder(const std::string& winPath)
{
    std::string host;
    struct stat st{};
    if (!StatExisting(winPath, &host, &st, false))
        return false;
    // A path that exists but is not a folder gets 267.
    if (!S_ISDIR(st.st_mode))
        return NvFailFile(NV_ERROR_DIRECTORY);
    return ::rmdir(host.c_str()) == 0 || NvFailFileErrno();
}

bool NvFindFiles(const std::string& pattern, std::vector<NvFoundFile>* found)
{
    found->clear();
    std::string folder;
    std::string wildcard;
    NvSplitLastComponent(pattern, &folder, &wildcard);
    std::string host;
    // A bare pattern such as "*.TXT" lists the current folder through ".". "C:*.TXT" uses folder
    // "C:".
    if (!NvResolvePath(folder.empty() ? "." : folder, &host, NV_RESOLVE_EXISTING))
        return false;
    DIR* dir = ::opendir(host.c_str());
    if (!dir)
        return NvFailFileErrno();
    while (const dirent* entry = ::readdir(dir)) {
        NvFoundFile file;
        file.name = entry->d_name;
        if (!NvIsPlainName(file.name) || !NvMatchWildcard(wildcard, file.name))
            continue;
        const std::string path = host + "/" + file.name;
        struct stat st{};
        // An entry removed between readdir and lstat is skipped.
        if (::lstat(path.c_str(), &st) != 0)
            continue;   // gone since it was listed
        file.isLink = S_ISLNK(st.st_mode);
        // A link is reported as the kind and size of its target. A dangling link keeps the lstat
        // result, so it counts as no folder and has size 0.
        if (file.isLink) {
            struct stat target{};
            if (::stat(path.c_str(), &target) == 0)
                st = target;
        }
        file.isFolder = S_ISDIR(st.st_mode);
        file.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        found->push_back(std::move(file));
    }
    ::closedir(dir);
    // readdir gives no defined order, so the list is sorted before it is returned.
    NvSortFoundFiles(found);
    return true;
}

bool NvGetFileAttributesReadOnly(const std::string& winPath, bool* readOnly)
{
    std::string host;
    struct stat st{};
    if (!StatExisting(winPath, &host, &st, true))
        return false;
    *readOnly = IsReadOnly(st);
    return true;
}

bool NvSetReadOnly(const std::string& winPath, bool readOnly)
{
    std::string host;
    struct stat st{};
    if (!StatExisting(winPath, &host, &st, true))
        return false;
    // Making a file read-only clears only the owner write bit, so 0644 becomes 0444 and 0664
    // becomes 0464. Making it writable adds that bit back, so 0444 becomes 0644.
    const mode_t mode = readOnly ? (st.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR)) : ((st.st_mode & 07777) | S_IWUSR);
    return ::chmod(host.c_str(), mode) == 0 || NvFailFileErrno();
}

bool NvPathExists(const std::string& winPath)
{
    std::string host;
    struct stat st{};
    // Links are not followed, so a dangling link still counts as existing here, though
    // NvFileExists rejects it.
    return StatExisting(winPath, &host, &st, false);
}

bool NvFileExists(const std::string& winPath)
{
    std::string host;
    struct stat st{};
    // Anything that exists and is not a folder counts as a file, devices and pipes included.
    return StatExisting(winPath, &host, &st, true) && !S_ISDIR(st.st_mode);
}

bool NvFolderExists(const std::string& winPath)
{
    std::string host;
    struct stat st{};
    return StatExisting(winPath, &host, &st, true) && S_ISDIR(st.st_mode);
}

bool NvGetCurrentFolder(std::string* folder)
{
    char buffer[4096];
    if (!::getcwd(buffer, sizeof buffer))
        return NvFailFileErrno();
    *folder = buffer;
    return true;
}

bool NvSetCurrentFolder(const std::string& winPath)
{
    std::string host;
    if (!NvResolvePath(winPath, &host, NV_RESOLVE_EXISTING))
        return false;
    return ::chdir(host.c_str()) == 0 || NvFailFileErrno();
}

bool NvGetProgramPath(std::string* path)
{
    char buffer[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length n.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return NvFailFileErrno();
    *path = std::string(buffer, static_cast<size_t>(n));
    return true;
}
