/*
 * File and folder operations on Windows-style paths, built on the wide Win32 API. Each path is
 * first turned into a host path by NvResolvePath, either for something that must exist or for
 * something about to be created. Failures are recorded through NvFailFile or NvFailFileLastError,
 * and the operation returns false. Copies are written to a temporary file beside the target and
 * renamed over it, so a failed copy leaves the target as it was. Junctions and symbolic links are
 * recognised by their reparse tags, so deleting or listing a link never reaches what it points at.
 */
#include "platform/FileSystem.h"

#include "platform/Process.h"
#include "platform/WinPath.h"
#include "platform/win32/Links.h"
#include "platform/win32/Text.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// Only these attributes are carried from a copy's source to the copy.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
    | FILE_ATTRIBUTE_ARCHIVE;

// Resolves a path to something that exists and reads its attributes.
bool Existing(const std::string& winPath, std::wstring* host, DWORD* attributes)
{
    std::string path;
    if (!NvResolvePath(winPath, &path, NV_RESOLVE_EXISTING))
        return false;
    *host = NvWide(path);
    *attributes = GetFileAttributesW(host->c_str());
    // Fails when the path does not resolve or its attributes cannot be read; in the second case
    // the system error is recorded.
    return *attributes != INVALID_FILE_ATTRIBUTES || NvFailFileLastError();
}

// The reparse tag of the entry at host as its folder lists it; 0 when it is
// no reparse point or cannot be looked at.
DWORD ListedReparseTag(const std::wstring& host)
{
    WIN32_FIND_DATAW entry{};
    // Without wildcards the search returns the entry itself, and for a reparse point dwReserved0
    // holds its tag.
    const HANDLE search = FindFirstFileExW(host.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(search);
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? entry.dwReserved0 : 0;
}

// Copies everything from in to out; false with GetLastError() set.
bool CopyData(HANDLE in, HANDLE out)
{
    // Reads 64 KiB pieces until a zero-byte read, the end of the file. WriteFile may take less
    // than asked, so each piece is written in a loop, and a zero-byte write is turned into
    // ERROR_WRITE_FAULT instead of looping for ever.
    static constexpr DWORD kPiece = 64 * 1024;
    std::vector<char> buffer(kPiece);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer.data(), kPiece, &got, nullptr))
            return false;
        if (got == 0)
            return true;
        DWORD put = 0;
        for (DWORD done = 0; done < got; done += put) {
            if (!WriteFile(out, buffer.data() + done, got - done, &put, nullptr))
                return false;
            if (put == 0) {
                SetLastError(ERROR_WRITE_FAULT);
                return false;
            }
        }
    }
}

// A temporary name beside target: starts with a dot, which the update's
// folder cleaning and enumeration callers leave alone, and is short.
std::wstring TemporaryBeside(const std::wstring& target)
{
    // The atomic serial keeps concurrent copies in one process apart, and the process id keeps
    // processes apart: a target C:\a\b.txt, process 40 and the third call give C:\a\.nvcopy.40.3.
    static std::atomic<unsigned> serial{0};
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    return folder + L".nvcopy." + std::to_wstring(NvCurrentProcessId()) + L"." + std::to_wstring(++serial);
}

}  // namespace

// A reparse point counts as a link when its tag is unknown (0) or a name surrogate, the kind
// junctions and symbolic links use; reparse points with other tags are treated as ordinary
// entries.
bool NvIsLinkEntry(DWORD attributes, DWORD reparseTag)
{
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    return reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag);
}

bool NvCopyFile(const std::string& src, const std::string& dst, bool failIfExists)
{
    std::wstring srcHost;
    DWORD srcAttributes = 0;
    if (!Existing(src, &srcHost, &srcAttributes))
        return false;
    std::string dstPath;
    if (!NvResolvePath(dst, &dstPath, NV_RESOLVE_CREATE))
        return false;
    const std::wstring dstHost = NvWide(dstPath);
    if (srcAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return NvFailFile(NV_ERROR_ACCESS_DENIED);
    // A folder or a read-only file at the target is refused here, before anything is written.
    const DWORD dstAttributes = GetFileAttributesW(dstHost.c_str());
    if (dstAttributes != INVALID_FILE_ATTRIBUTES) {
        if (failIfExists)
            return NvFailFile(NV_ERROR_FILE_EXISTS);
        if (dstAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
            return NvFailFile(NV_ERROR_ACCESS_DENIED);
    }

    const HANDLE in = CreateFileW(srcHost.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return NvFailFileLastError();
    if (GetFileType(in) != FILE_TYPE_DISK) {   // a pipe or device could block the copy for good
        CloseHandle(in);
        return NvFailFile(NV_ERROR_ACCESS_DENIED);
    }
    const std::wstring temp = TemporaryBeside(dstHost);
    // CREATE_NEW fails instead of reusing a file that already has the temporary name.
    const HANDLE out = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        CloseHandle(in);
        return NvFailFile(static_cast<int>(error));
    }

    // The data is flushed before the rename, so the new name never shows a file whose contents are
    // not yet on disk. A failing close counts only when nothing failed before it, so the first
    // error is the one reported.
    bool ok = CopyData(in, out) && FlushFileBuffers(out);
    DWORD error = ok ? 0 : GetLastError();
    if (!CloseHandle(out) && ok) {
        ok = false;
        error = GetLastError();
    }
    CloseHandle(in);
    // The copy keeps the source's attributes, read-only included, as the
    // Linux copy keeps its permission bits; set on the temporary file, they
    // travel with it.
    if (ok && !SetFileAttributesW(temp.c_str(), (srcAttributes & kKeptAttributes) | FILE_ATTRIBUTE_NORMAL)) {
        ok = false;
        error = GetLastError();
    }
    // REPLACE_EXISTING swaps the target in a single step; WRITE_THROUGH returns only once the move
    // itself is on disk.
    if (ok && !MoveFileExW(temp.c_str(), dstHost.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        // The read-only attribute copied from the source would stop DeleteFileW, so it is cleared
        // first.
        SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temp.c_str());
        return NvFailFile(error != 0 ? static_cast<int>(error) : 31);
    }
    return true;
}

bool NvDeleteFile(const std::string& winPath)
{
    std::wstring host;
    DWORD attributes = 0;
    if (!Existing(winPath, &host, &attributes))
        return false;
    // A link to a folder (a junction, a folder symbolic link) is a folder
    // entry of its own; RemoveDirectoryW takes the link away and leaves what
    // it points at alone, however full that is.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && NvIsLinkEntry(attributes, ListedReparseTag(host)))
        return RemoveDirectoryW(host.c_str()) || NvFailFileLastError();
    // Windows refuses a read-only file itself; Wine run as root does not.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
        return NvFailFile(NV_ERROR_ACCESS_DENIED);
    return DeleteFileW(host.c_str()) || NvFailFileLastError();
}

bool NvCreateFolder(const std::string& winPath)
{
    std::string host;
    if (!NvResolvePath(winPath, &host, NV_RESOLVE_CREATE))
        return false;
    return CreateDirectoryW(NvWide(host).c_str(), nullptr) || NvFailFileLastError();
}

bool NvRemoveFolder(const std::string& winPath)
{
    std::wstring host;
    DWORD attributes = 0;
    if (!Existing(winPath, &host, &attributes))
        return false;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return NvFailFile(NV_ERROR_DIRECTORY);
    return RemoveDirectoryW(host.c_str()) || NvFailFileLastError();
}

bool NvFindFiles(const std::string& pattern, std::vector<NvFoundFile>* found)
{
    found->clear();
    std::string folder;
    std::string wildcard;
    NvSplitLastComponent(pattern, &folder, &wildcard);
    std::string host;
    // An empty folder part means the current folder.
    if (!NvResolvePath(folder.empty() ? "." : folder, &host, NV_RESOLVE_EXISTING))
        return false;
    // Every entry is listed and matched here, by its long name only: the
    // system's own matching also tries the short 8.3 names, where "*.TMP"
    // matches "c.tmpx" (C~1.TMP).
    const std::wstring all = NvWide(host + (host.back() == '\\' || host.back() == '/' ? "*" : "\\*"));
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileExW(all.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return true;   // an empty drive root lists nothing, not even "."
        return NvFailFileLastError();
    }
    do {
        NvFoundFile file;
        file.name = NvUtf8(entry.cFileName);
        // Entries NvIsPlainName rejects, and names the wildcard does not match, are skipped.
        if (!NvIsPlainName(file.name) || !NvMatchWildcard(wildcard, file.name))
            continue;
        file.isLink = NvIsLinkEntry(entry.dwFileAttributes, entry.dwReserved0);
        file.isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The 64-bit size is built from the two 32-bit halves; folders report 0.
        file.size = file.isFolder ? 0 : (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
        found->push_back(std::move(file));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    // The results come back in NvSortFoundFiles' order, not in the listing's order.
    NvSortFoundFiles(found);
    return true;
}

bool NvGetFileAttributesReadOnly(const std::string& winPath, bool* readOnly)
{
    std::wstring host;
    DWORD attributes = 0;
    if (!Existing(winPath, &host, &attributes))
        return false;
    *readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
}

bool NvSetReadOnly(const std::string& winPath, bool readOnly)
{
    std::wstring host;
    DWORD attributes = 0;
    if (!Existing(winPath, &host, &attributes))
        return false;
    DWORD wanted = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~FILE_ATTRIBUTE_READONLY);
    // An empty attribute set is written as FILE_ATTRIBUTE_NORMAL, the value that stands for no
    // attributes.
    if (wanted == 0)
        wanted = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(host.c_str(), wanted) || NvFailFileLastError();
}

bool NvPathExists(const std::string& winPath)
{
    std::wstring host;
    DWORD attributes = 0;
    return Existing(winPath, &host, &attributes);
}

bool NvFileExists(const std::string& winPath)
{
    std::wstring host;
    DWORD attributes = 0;
    return Existing(winPath, &host, &attributes) && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool NvFolderExists(const std::string& winPath)
{
    std::wstring host;
    DWORD attributes = 0;
    return Existing(winPath, &host, &attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool NvGetCurrentFolder(std::string* folder)
{
    // Asking with no buffer returns the size including the terminator; the second call returns the
    // length without it. A second result at or above the first means the folder changed between
    // the calls, which is treated as failure.
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0)
        return NvFailFileLastError();
    std::wstring buffer(size, L'\0');
    const DWORD n = GetCurrentDirectoryW(size, buffer.data());
    if (n == 0 || n >= size)
        return NvFailFileLastError();
    buffer.resize(n);
    *folder = NvUtf8(buffer);
    return true;
}

bool NvSetCurrentFolder(const std::string& winPath)
{
    std::string host;
    if (!NvResolvePath(winPath, &host, NV_RESOLVE_EXISTING))
        return false;
    return SetCurrentDirectoryW(NvWide(host).c_str()) || NvFailFileLastError();
}

bool NvGetProgramPath(std::string* path)
{
    std::wstring buffer(MAX_PATH, L'\0');
    // The buffer doubles from MAX_PATH on each try; a result that fills the whole buffer means the
    // name was cut off. After six tries, the last with 8320 characters, it gives up with
    // INVALID_NAME.
    for (int attempt = 0; attempt < 6; ++attempt) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return NvFailFileLastError();
        if (n < buffer.size()) {
            buffer.resize(n);
            *path = NvUtf8(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
    return NvFailFile(NV_ERROR_INVALID_NAME);
}
