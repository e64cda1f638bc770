#include "platform/HostFolders.h"

#include "platform/win32/Text.h"

#include <cstdlib>

namespace {

void Explain(std::string* why)
{
    if (why)
        *why = NvWindowsErrorText(GetLastError());
}

std::string Environment(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return (value && *value) ? NvUtf8(value) : std::string();
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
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
        if (pos == wide.size() || wide[pos] == L'\\' || wide[pos] == L'/') {
            const std::wstring part = wide.substr(0, pos);
            if (part.back() == L':' || IsFolder(part))
                continue;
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

bool NvWriteHostFile(const std::string& hostPath, const std::string& text, std::string* why)
{
    const HANDLE file = CreateFileW(NvWide(hostPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Explain(why);
        return false;
    }
    size_t done = 0;
    bool written = true;
    while (written && done < text.size()) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
        DWORD n = 0;
        written = WriteFile(file, text.data() + done, piece, &n, nullptr) && n > 0;
        done += n;
    }
    written = written && FlushFileBuffers(file);
    if (!written)
        Explain(why);
    CloseHandle(file);
    return written;
}

bool NvReplaceHostFile(const std::string& from, const std::string& to)
{
    return MoveFileExW(NvWide(from).c_str(), NvWide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

int NvNameHostFileNew(const std::string& from, const std::string& to, std::string* why)
{
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces what is there.
    if (MoveFileExW(NvWide(from).c_str(), NvWide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return 1;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return 0;
    if (why)
        *why = NvWindowsErrorText(error);
    return -1;
}

FILE* NvOpenHostFile(const std::string& hostPath, const char* mode)
{
    return _wfopen(NvWide(hostPath).c_str(), NvWide(mode).c_str());
}

bool NvRemoveHostFile(const std::string& hostPath)
{
    return DeleteFileW(NvWide(hostPath).c_str());
}
