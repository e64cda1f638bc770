/*
 * Opens a file named by a Windows-style path as a host descriptor, and reads, writes, seeks and
 * sizes through it, turning every failure into a Windows error code through NvFailFile. Open
 * resolves the path, checks the status that the resolution returns, opens the file, takes a
 * non-blocking flock chosen by the share mode, and only then truncates for write-only mode.
 * m_handle is -1 while closed, and each other method then fails with an invalid-handle error.
 */
#include "platform/FileSystem.h"
#include "platform/WinPath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CHostFile::~CHostFile()
{
    Close();
}

bool CHostFile::Open(const std::string& winPath, NvOpenMode mode, NvShareMode share)
{
    // Reusing the object drops any earlier descriptor first, so a failed Open leaves it closed.
    Close();
    if (mode != NV_OPEN_READ && mode != NV_OPEN_WRITE && mode != NV_OPEN_READWRITE)
        return NvFailFile(NV_ERROR_INVALID_PARAMETER);
    const bool writing = mode != NV_OPEN_READ;
    std::string hostPath;
    // The resolution's own look at the file tells what it is (nothing yet,
    // for a file still to be made).
    struct stat st{};
    // Writing resolves with CREATE, which accepts a missing last component; reading requires that
    // the file exists.
    if (!NvResolvePath(winPath, &hostPath, writing ? NV_RESOLVE_CREATE : NV_RESOLVE_EXISTING, &st))
        return false;

    // A zero st_mode means the resolution found nothing, so the file is new and O_CREAT makes it.
    if (st.st_mode != 0) {
        // Folders cannot be opened as files; pipes and devices could block
        // the open or every read for good.
        if (!S_ISREG(st.st_mode))
            return NvFailFile(NV_ERROR_ACCESS_DENIED);
        // Only the owner write bit is checked, so a file without it is refused even to a process
        // that the kernel would let write.
        if (writing && (st.st_mode & S_IWUSR) == 0)
            return NvFailFile(NV_ERROR_ACCESS_DENIED);
    }

    // Truncation waits until the lock is held, so that a refused second
    // opener cannot empty a file that someone else has open.
    const int flags = (mode == NV_OPEN_READ ? O_RDONLY : mode == NV_OPEN_WRITE ? O_WRONLY | O_CREAT : O_RDWR | O_CREAT)
        | O_CLOEXEC;
    const int fd = ::open(hostPath.c_str(), flags, 0666);
    if (fd < 0)
        return NvFailFileErrno();
    // NONE takes an exclusive lock and READ a shared one; any other share mode takes none. LOCK_NB
    // fails at once on a conflict: two NV_SHARE_READ opens both succeed, but a following
    // NV_SHARE_NONE open is refused.
    const int lock = share == NV_SHARE_NONE ? LOCK_EX : share == NV_SHARE_READ ? LOCK_SH : 0;
    if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
        ::close(fd);
        return NvFailFile(NV_ERROR_SHARING_VIOLATION);
    }
    if (mode == NV_OPEN_WRITE && ::ftruncate(fd, 0) != 0) {
        // errno is saved because close may overwrite it.
        const int err = errno;
        ::close(fd);
        return NvFailFile(NvErrnoToWinError(err));
    }
    m_handle = fd;
    m_hostPath = hostPath;
    return true;
}

bool CHostFile::Close()
{
    // Closing an already closed file succeeds, so the destructor and repeated calls do no harm.
    if (m_handle < 0)
        return true;
    const int r = ::close(m_handle);
    // The handle is cleared even when close fails, so the descriptor is never closed twice.
    m_handle = -1;
    return r == 0 || NvFailFileErrno();
}

bool CHostFile::Read(void* destination, uint32_t count, uint32_t* done)
{
    *done = 0;
    if (m_handle < 0)
        return NvFailFile(NV_ERROR_INVALID_HANDLE);
    char* out = static_cast<char*>(destination);
    // Loops until count bytes arrive or the file ends. At the end it returns true with a short
    // *done: asking 100 with 40 left gives 40.
    while (*done < count) {
        const ssize_t n = ::read(m_handle, out + *done, count - *done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return NvFailFileErrno();
        if (n == 0)
            break;
        *done += static_cast<uint32_t>(n);
    }
    return true;
}

bool CHostFile::Write(const void* source, uint32_t count, uint32_t* done)
{
    *done = 0;
    if (m_handle < 0)
        return NvFailFile(NV_ERROR_INVALID_HANDLE);
    const char* in = static_cast<const char*>(source);
    while (*done < count) {
        const ssize_t n = ::write(m_handle, in + *done, count - *done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is reported as a fault, since retrying it could loop forever.
        if (n <= 0)
            return n == 0 ? NvFailFile(NV_ERROR_WRITE_FAULT) : NvFailFileErrno();
        *done += static_cast<uint32_t>(n);
    }
    return true;
}

bool CHostFile::Seek(int64_t distance, NvSeekOrigin origin, uint64_t* newPosition)
{
    if (m_handle < 0)
        return NvFailFile(NV_ERROR_INVALID_HANDLE);
    const int whence = origin == NV_SEEK_BEGIN ? SEEK_SET : origin == NV_SEEK_CURRENT ? SEEK_CUR : SEEK_END;
    if (origin != NV_SEEK_BEGIN && origin != NV_SEEK_CURRENT && origin != NV_SEEK_END)
        return NvFailFile(NV_ERROR_INVALID_PARAMETER);
    // A position that would fall below zero makes lseek fail with EINVAL, which maps to invalid
    // parameter.
    const off_t at = ::lseek(m_handle, static_cast<off_t>(distance), whence);
    if (at < 0)
        return NvFailFileErrno();
    if (newPosition)
        *newPosition = static_cast<uint64_t>(at);
    return true;
}

bool CHostFile::Size(uint64_t* size)
{
    if (m_handle < 0)
        return NvFailFile(NV_ERROR_INVALID_HANDLE);
    struct stat st{};
    if (::fstat(m_handle, &st) != 0)
        return NvFailFileErrno();
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}
