/*
 * CHostFile owns one Win32 file handle, opened from a Windows-style path. Open closes any earlier
 * handle, checks the mode, refuses folders, read-only files opened for writing and anything that
 * is not a disk file, and truncates only once the open has succeeded. Read and Write repeat the
 * system call until the count is reached, end of file or a failure. Every operation on a closed
 * object fails with INVALID_HANDLE, and errors are recorded through NvFailFile.
 */
#include "platform/FileSystem.h"

#include "platform/WinPath.h"
#include "platform/win32/Text.h"

CHostFile::~CHostFile()
{
    Close();
}

bool CHostFile::Open(const std::string& winPath, NvOpenMode mode, NvShareMode share)
{
    Close();
    // Values outside the three known modes are refused before any path is resolved.
    if (mode != NV_OPEN_READ && mode != NV_OPEN_WRITE && mode != NV_OPEN_READWRITE)
        return NvFailFile(NV_ERROR_INVALID_PARAMETER);
    const bool writing = mode != NV_OPEN_READ;
    std::string hostPath;
    // Writing resolves the path for creation, so a missing file can be created; reading requires
    // it to exist.
    if (!NvResolvePath(winPath, &hostPath, writing ? NV_RESOLVE_CREATE : NV_RESOLVE_EXISTING))
        return false;
    const std::wstring wide = NvWide(hostPath);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return NvFailFile(NV_ERROR_ACCESS_DENIED);
        // Windows refuses this itself; Wine run as root does not.
        if (writing && (attributes & FILE_ATTRIBUTE_READONLY))
            return NvFailFile(NV_ERROR_ACCESS_DENIED);
    }

    const DWORD access = mode == NV_OPEN_READ ? GENERIC_READ
        : mode == NV_OPEN_WRITE              ? GENERIC_WRITE
                                             : GENERIC_READ | GENERIC_WRITE;
    // Any share mode other than NONE and READ allows reading, writing and deletion by others.
    const DWORD sharing = share == NV_SHARE_NONE ? 0
        : share == NV_SHARE_READ                  ? FILE_SHARE_READ
                                                  : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Truncation waits until the open has succeeded, so that a refused
    // second opener cannot empty a file someone else has open.
    const DWORD disposition = mode == NV_OPEN_READ ? OPEN_EXISTING : OPEN_ALWAYS;
    const HANDLE file = CreateFileW(wide.c_str(), access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return NvFailFileLastError();
    // Pipes and devices could block the open's user for good.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return NvFailFile(NV_ERROR_ACCESS_DENIED);
    }
    // OPEN_ALWAYS creates a missing file. NV_OPEN_WRITE then empties it by setting the end at the
    // new handle's position, the start; NV_OPEN_READWRITE keeps the contents.
    if (mode == NV_OPEN_WRITE && !SetEndOfFile(file)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return NvFailFile(static_cast<int>(error));
    }
    m_handle = file;
    m_hostPath = hostPath;
    return true;
}

bool CHostFile::Close()
{
    // Closing an object that is already closed succeeds and does nothing.
    if (m_handle == kClosed)
        return true;
    const BOOL closed = CloseHandle(m_handle);
    // The handle is marked closed even when CloseHandle fails, so a second Close returns true.
    m_handle = kClosed;
    return closed || NvFailFileLastError();
}

// A true result with done below count means end of file: asking for 100 bytes with 40 left gives
// done 40 and true.
bool CHostFile::Read(void* destination, uint32_t count, uint32_t* done)
{
    *done = 0;
    if (m_handle == kClosed)
        return NvFailFile(NV_ERROR_INVALID_HANDLE);
    char* out = static_cast<char*>(destination);
    while (*done < count) {
        DWORD n = 0;
        if (!ReadFile(m_handle, out + *done, count - *done, &n, nullptr))
            return NvFailFileLastError();
        if (n == 0)
            break;
        *done += n;
    }
    return true;
}

bool CHostFile::Write(const void* source, uint32_t count, uint32_t* done)
{
    *done = 0;
    if (m_handle == kClosed)
        return NvFailFile(NV_ERROR_INVALID_HANDLE);
    const char* in = static_cast<const char*>(source);
    while (*done < count) {
        DWORD n = 0;
        if (!WriteFile(m_handle, in + *done, count - *done, &n, nullptr))
            return NvFailFileLastError();
        // A zero-byte write would repeat for ever, so it fails with WRITE_FAULT; done keeps what
        // was written before.
        if (n == 0)
            return NvFailFile(NV_ERROR_WRITE_FAULT);
        *done += n;
    }
    return true;
}

bool CHostFile::Seek(int64_t distance, NvSeekOrigin origin, uint64_t* newPosition)
{
    if (m_handle == kClosed)
        return NvFailFile(NV_ERROR_INVALID_HANDLE);
    if (origin != NV_SEEK_BEGIN && origin != NV_SEEK_CURRENT && origin != NV_SEEK_END)
        return NvFailFile(NV_ERROR_INVALID_PARAMETER);
    // Negative distances are allowed from the current position or the end; the system refuses a
    // position before the start.
    const DWORD method = origin == NV_SEEK_BEGIN ? FILE_BEGIN : origin == NV_SEEK_CURRENT ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER move{};
    move.QuadPart = distance;
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(m_handle, move, &at, method))
        return NvFailFileLastError();
    // newPosition may be null when the caller does not need the resulting offset.
    if (newPosition)
        *newPosition = static_cast<uint64_t>(at.QuadPart);
    return true;
}

bool CHostFile::Size(uint64_t* size)
{
    if (m_handle == kClosed)
        return NvFailFile(NV_ERROR_INVALID_HANDLE);
    LARGE_INTEGER bytes{};
    if (!GetFileSizeEx(m_handle, &bytes))
        return NvFailFileLastError();
    *size = static_cast<uint64_t>(bytes.QuadPart);
    return true;
}
