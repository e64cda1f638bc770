/*
 * Gives the program its Windows file operations over UTF-8 paths. Each call widens the path with
 * NvWide and passes it to the wide Win32 file API. The read, write and rename calls answer with an
 * int: 1 when done, 0 for a missing source or a name already taken, and -1 otherwise, with the
 * system's error text put into why when why is given. CPrivateFolder records the path handed to
 * Open, creates its folder chain, and routes writes, renames and removals through PathOf.
 */
#include "platform/HostFolders.h"

#include "platform/win32/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// Copies the text of the thread's last Windows error into why. It must run right after the failing
// call, before another call can change that error. A null why is skipped.
void Explain(std::string* why)
{
    if (why)
        *why = NvWindowsErrorText(GetLastError());
}

std::string Environment(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    // An unset variable and one set to an empty value both give an empty string, which callers
    // treat as absent.
    return (value && *value) ? NvUtf8(value) : std::string();
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A missing or unqueryable path gives INVALID_FILE_ATTRIBUTES and counts as no folder, as does
    // a plain file.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::filesystem::path NvHostFsPath(const std::string& hostPath)
{
    return std::filesystem::path(NvWide(hostPath));
}

std::string NvHomeFolder()
{
    const std::string profile = Environment(L"USERPROFILE");
    return profile.empty() ? "C:\\" : profile;
}

std::string NvUserStateFolder()
{
    const std::string local = Environment(L"LOCALAPPDATA");
    // Falls back to the home folder, which is never empty, so neither is this result.
    return local.empty() ? NvHomeFolder() : local;
}

bool NvMakeHostFolders(const std::string& hostPath)
{
    if (hostPath.empty())
        return false;
    const std::wstring wide = NvWide(hostPath);
    // Every folder on the way, from the first one below the root: "C:\",
    // "\\server\share\" and "\" exist or cannot be made.
    for (size_t pos = 1; pos <= wide.size(); ++pos) {
        // For "C:\a\b" the prefixes tried are "C:", "C:\a" and "C:\a\b". "C:" ends in a colon and
        // is skipped.
        if (pos == wide.size() || wide[pos] == L'\\' || wide[pos] == L'/') {
            const std::wstring part = wide.substr(0, pos);
            if (part.back() == L':' || IsFolder(part))
                continue;
            // An entry that already exists or that is refused is passed over; the IsFolder check
            // at the end decides whether the whole chain stands.
            if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS
                && GetLastError() != ERROR_ACCESS_DENIED)
                return false;
        }
    }
    return IsFolder(wide);
}

bool NvEnterHostFolder(const std::string& hostPath, std::string* why)
{
    if (SetCurrentDirectoryW(NvWide(hostPath).c_str()))
        return true;
    Explain(why);
    return false;
}

// Returns 1 with the file's bytes in text, 0 when the file or its folder does not exist, and -1
// otherwise; text is left empty on 0 and -1. Write sharing lets a file that another process holds
// open for writing still be read.
int NvReadHostFileBounded(const std::string& hostPath, size_t limit, std::string* text, std::string* why)
{
    text->clear();
    const HANDLE file = CreateFileW(NvWide(hostPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return 0;
        if (why)
            *why = NvWindowsErrorText(error);
        return -1;
    }
    int result = -1;
    LARGE_INTEGER size{};
    // Only disk files are read; a pipe or device is refused before its size is asked.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        if (why)
            *why = "not a regular file";
    } else if (!GetFileSizeEx(file, &size)) {
        Explain(why);
    } else if (static_cast<uint64_t>(size.QuadPart) > limit) {
        if (why)
            *why = "larger than " + std::to_string(limit) + " bytes";
    } else {
        // The file may grow while it is read: one byte more than the limit
        // tells.
        text->resize(limit + 1);
        size_t done = 0;
        result = 1;
        while (done < text->size()) {
            DWORD n = 0;
            // Each read asks for at most 1 MiB, so the count always fits a DWORD.
            const DWORD piece = static_cast<DWORD>(std::min<size_t>(text->size() - done, 1u << 20));
            if (!ReadFile(file, text->data() + done, piece, &n, nullptr)) {
                Explain(why);
                result = -1;
                break;
            }
            if (n == 0)
                break;
            done += n;
        }
        // done passes limit only if the file grew after the size check. With limit 100 and a file
        // grown to 150 bytes, the 101-byte buffer fills and the read fails.
        if (result == 1 && done > limit) {
            if (why)
                *why = "larger than " + std::to_string(limit) + " bytes";
            result = -1;
        }
        text->resize(result == 1 ? done : 0);
    }
    CloseHandle(file);
    return result;
}

// Returns 1 once all of text is written and flushed, 0 when the name is already taken, and -1
// otherwise, after the partly written file is deleted.
int NvWriteNewHostFile(const std::string& hostPath, const std::string& text, std::string* why)
{
    // CREATE_NEW: whatever is at the name (a file, a link) is left alone.
    const std::wstring wide = NvWide(hostPath);
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return 0;
        if (why)
            *why = NvWindowsErrorText(error);
        return -1;
    }
    size_t done = 0;
    bool written = true;
    while (written && done < text.size()) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
        DWORD n = 0;
        // A write that reports zero bytes counts as a failure, so the loop cannot spin.
        written = WriteFile(file, text.data() + done, piece, &n, nullptr) && n > 0;
        done += n;
    }
    // The flush puts the bytes on disk before 1 is returned.
    written = written && FlushFileBuffers(file);
    if (!written)
        Explain(why);
    CloseHandle(file);
    if (!written)
        DeleteFileW(wide.c_str());
    return written ? 1 : -1;
}

bool NvReplaceHostFile(const std::string& from, const std::string& to)
{
    // Replaces to with from; write-through puts the move on disk before the call returns.
    return MoveFileExW(NvWide(from).c_str(), NvWide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool NvRemoveHostFile(const std::string& hostPath)
{
    return DeleteFileW(NvWide(hostPath).c_str());
}

CPrivateFolder::~CPrivateFolder() = default;

int CPrivateFolder::Open(const std::string& hostPath, std::string* why)
{
    // m_path is set even when the open then fails, an empty path included.
    m_path = hostPath;
    if (hostPath.empty()) {
        if (why)
            *why = "no folder";
        return FAILED;
    }
    if (!NvMakeHostFolders(hostPath)) {
        Explain(why);
        return FAILED;
    }
    return OPENED;
}

int CPrivateFolder::WriteNew(const std::string& name, const std::string& text, std::string* why)
{
    return NvWriteNewHostFile(PathOf(name), text, why);
}

int CPrivateFolder::NameNew(const std::string& from, const std::string& to, std::string* why)
{
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces what is there.
    if (MoveFileExW(NvWide(PathOf(from)).c_str(), NvWide(PathOf(to)).c_str(), MOVEFILE_WRITE_THROUGH))
        return 1;
    const DWORD error = GetLastError();
    // Returns 1 on rename, 0 when the target name exists, and -1 with the error text otherwise.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return 0;
    if (why)
        *why = NvWindowsErrorText(error);
    return -1;
}

FILE* NvOpenHostFile(const std::string& hostPath, const char* mode)
{
    // The mode is widened too, as _wfopen takes both strings wide.
    return _wfopen(NvWide(hostPath).c_str(), NvWide(mode).c_str());
}

bool CPrivateFolder::Remove(const std::string& name)
{
    return DeleteFileW(NvWide(PathOf(name)).c_str());
}
