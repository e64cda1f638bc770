/*
 * Host-side helpers for locating the home and state folders, creating folder chains, bounded reads
 * and create-only writes; failure text goes into an optional why string. CPrivateFolder holds a
 * descriptor to a folder that it checked is owned by the effective user and not writable by group
 * or others. WriteNew, NameNew and Remove act relative to that descriptor, so Open must return
 * OPENED first. The writers return 1 when written, 0 when the name is already taken and -1 on
 * failure.
 */
#include "platform/HostFolders.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Must run before any other call that could change errno.
void Explain(std::string* why)
{
    if (why)
        *why = std::strerror(errno);
}

void Tell(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

// A write of zero bytes sets errno to EIO, so that a later Explain still has a reason to report.
bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::filesystem::path NvHostFsPath(const std::string& hostPath)
{
    return std::filesystem::path(hostPath);
}

std::string NvHomeFolder()
{
    // Any non-empty HOME is taken as it stands.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    // A service or a cron job may run without HOME: the user database still
    // knows the folder, and a shared one would let other users in.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The 16384-byte buffer bounds the entry; if it is too small, or pw_dir is not absolute, the
    // result is empty, which CPrivateFolder::Open reports as no home folder.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "";
}

std::string NvUserStateFolder()
{
    // A relative XDG_STATE_HOME is ignored, as the XDG base directory rules require.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return state;
    const std::string home = NvHomeFolder();
    // For example, a HOME of /home/u gives /home/u/.local/state.
    return home.empty() ? "" : home + "/.local/state";
}

bool NvMakeHostFolders(const std::string& hostPath)
{
    // Makes each prefix that ends before a '/', then the whole path. "/a/b" tries "/a" and then
    // "/a/b"; pos starts at 1, so the root is never tried as "". New folders get mode 0700, less
    // the umask.
    for (size_t pos = 1; pos <= hostPath.size(); ++pos) {
        if (pos == hostPath.size() || hostPath[pos] == '/') {
            const std::string part = hostPath.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st{};
    // EEXIST is tolerated above, so this check confirms the result is a folder; an empty path
    // fails here.
    return !hostPath.empty() && ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NvEnterHostFolder(const std::string& hostPath, std::string* why)
{
    // Changes the working folder of the whole process, which ResolvePath then uses for relative
    // paths.
    if (::chdir(hostPath.c_str()) == 0)
        return true;
    Explain(why);
    return false;
}

int NvReadHostFileBounded(const std::string& hostPath, size_t limit, std::string* text, std::string* why)
{
    text->clear();
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing file returns 0 with why left untouched and text empty.
        if (errno == ENOENT)
            return 0;
        Explain(why);
        return -1;
    }
    struct stat st{};
    int result = -1;
    if (::fstat(fd, &st) != 0) {
        Explain(why);
    } else if (!S_ISREG(st.st_mode)) {
        Tell(why, "not a regular file");
    } else if (static_cast<uint64_t>(st.st_size) > limit) {
        Tell(why, "larger than " + std::to_string(limit) + " bytes");
    } else {
        // The file may grow while it is read: one byte more than the limit
        // tells.
        text->resize(limit + 1);
        size_t done = 0;
        result = 1;
        // With a limit of 10, up to 11 bytes are read; getting 11 means the file grew past the
        // limit.
        while (done < text->size()) {
            const ssize_t n = ::read(fd, text->data() + done, text->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                Explain(why);
                result = -1;
                break;
            }
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (result == 1 && done > limit) {
            Tell(why, "larger than " + std::to_string(limit) + " bytes");
            result = -1;
        }
        // On failure text is emptied, so no partial content is left behind.
        text->resize(result == 1 ? done : 0);
    }
    ::close(fd);
    return result;
}

namespace {

// Writes text into a file made new at name under dirFd (AT_FDCWD: a path).
int WriteNewAt(int dirFd, const std::string& name, const std::string& text, std::string* why)
{
    // O_EXCL with O_NOFOLLOW never writes through an existing name or link and returns 0 instead;
    // the new file gets mode 0600.
    const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return 0;
        Explain(why);
        return -1;
    }
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    if (!written)
        Explain(why);
    ::close(fd);
    // A partly written file is removed, so the name is free for a retry.
    if (!written)
        ::unlinkat(dirFd, name.c_str(), 0);
    return written ? 1 : -1;
}

}  // namespace

int NvWriteNewHostFile(const std::string& hostPath, const std::string& text, std::string* why)
{
    return WriteNewAt(AT_FDCWD, hostPath, text, why);
}

bool NvReplaceHostFile(const std::string& from, const std::string& to)
{
    // rename replaces an existing file at to.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

FILE* NvOpenHostFile(const std::string& hostPath, const char* mode)
{
    return std::fopen(hostPath.c_str(), mode);
}

bool NvRemoveHostFile(const std::string& hostPath)
{
    return ::unlink(hostPath.c_str()) == 0;
}

CPrivateFolder::~CPrivateFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int CPrivateFolder::Open(const std::string& hostPath, std::string* why)
{
    // Reopening releases the previous descriptor; m_path is recorded even when the open fails.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path = hostPath;
    if (hostPath.empty()) {
        Tell(why, "no folder (no home folder is known)");
        return FAILED;
    }
    if (!NvMakeHostFolders(hostPath)) {
        // errno comes from the failing mkdir or stat inside NvMakeHostFolders.
        Explain(why);
        return FAILED;
    }
    // Everything after this goes through the descriptor, so the folder that
    // was checked is the one written into.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        Explain(why);
        if (fd >= 0)
            ::close(fd);
        return FAILED;
    }
    // REFUSED, unlike FAILED, means the folder exists but does not pass the ownership or
    // permission check.
    if (st.st_uid != ::geteuid()) {
        Tell(why, "the folder belongs to another user");
        ::close(fd);
        return REFUSED;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Tell(why, "other users can write to the folder");
        ::close(fd);
        return REFUSED;
    }
    m_fd = fd;
    return OPENED;
}

int CPrivateFolder::WriteNew(const std::string& name, const std::string& text, std::string* why)
{
    if (m_fd < 0) {
        Tell(why, "the folder is not open");
        return -1;
    }
    return WriteNewAt(m_fd, name, text, why);
}

int CPrivateFolder::NameNew(const std::string& from, const std::string& to, std::string* why)
{
    if (m_fd < 0) {
        Tell(why, "the folder is not open");
        return -1;
    }
    // RENAME_NOREPLACE returns EEXIST, and so 0, when to already exists. The fsync of the folder
    // makes the new name durable; its result is not checked.
    if (::renameat2(m_fd, from.c_str(), m_fd, to.c_str(), RENAME_NOREPLACE) == 0) {
        ::fsync(m_fd);
        return 1;
    }
    if (errno == EEXIST)
        return 0;
    // EINVAL or ENOSYS means the flag is unsupported here, so the code falls back below.
    if (errno != EINVAL && errno != ENOSYS) {
        Explain(why);
        return -1;
    }
    // A file system that cannot refuse to replace in the move itself: the
    // name is taken first as a new empty file, which the move then replaces.
    const int claim = ::openat(m_fd, to.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0) {
        if (errno == EEXIST)
            return 0;
        Explain(why);
        return -1;
    }
    ::close(claim);
    // The rename replaces the empty claim; if it fails, the claim is removed so the name is free
    // again.
    if (::renameat(m_fd, from.c_str(), m_fd, to.c_str()) != 0) {
        Explain(why);
        ::unlinkat(m_fd, to.c_str(), 0);
        return -1;
    }
    ::fsync(m_fd);
    return 1;
}

bool CPrivateFolder::Remove(const std::string& name)
{
    // Returns false when the folder is not open or the unlink fails.
    return m_fd >= 0 && ::unlinkat(m_fd, name.c_str(), 0) == 0;
}
