// Host paths: paths as the system spells them (UTF-8 here, whatever the
// system wants at its boundary), for the program's own files (settings,
// reports) rather than the release and installation paths of WinPath.h.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

// The characters that separate the components of a host path, and the one
// this system writes.
#ifdef _WIN32
constexpr const char* kNvHostSeparators = "\\/";
constexpr char kNvHostSeparator = '\\';
#else
constexpr const char* kNvHostSeparators = "/";
constexpr char kNvHostSeparator = '/';
#endif

// folder and name joined as this system writes paths, so that a path shown
// to a person has one kind of separator.
inline std::string NvHostPathJoin(const std::string& folder, const std::string& name)
{
    return folder + kNvHostSeparator + name;
}

// The standard library's path for a UTF-8 host path (on Windows the UTF-16
// one, so names outside the code page open too).
std::filesystem::path NvHostFsPath(const std::string& hostPath);

// The user's home folder: $HOME on Linux, else the user database's entry
// (never a shared folder such as /tmp; "" when neither names one);
// %USERPROFILE% on Windows.
std::string NvHomeFolder();
// The folder for the program's per-user state, such as update reports:
// $XDG_STATE_HOME else ~/.local/state on Linux, %LOCALAPPDATA% on Windows;
// "" when there is no home folder.
std::string NvUserStateFolder();

// Creates hostPath and every missing folder above it (mode 0700). True when
// hostPath is a folder afterwards.
bool NvMakeHostFolders(const std::string& hostPath);
// Makes hostPath the current folder; *why (may be null) gets the system's
// text of the failure.
bool NvEnterHostFolder(const std::string& hostPath, std::string* why);

// Reads the whole of a small file of the program's own (the settings): 1
// read, 0 nothing is there, -1 refused or failed (*why says why). Only a
// regular file of at most limit bytes is read: a pipe or a device (a FIFO,
// /dev/zero) would block or never end.
int NvReadHostFileBounded(const std::string& hostPath, size_t limit, std::string* text, std::string* why);
// Writes text into a file that must not exist yet, made readable and
// writable by its owner alone, and waits until it is on disk: 1 written, 0
// something (a file, a link) is there already and was left alone, -1 failed
// (*why says why; nothing is left behind).
int NvWriteNewHostFile(const std::string& hostPath, const std::string& text, std::string* why);
// Moves from over to, replacing to at once (readers see the old or the new
// file, never a part).
bool NvReplaceHostFile(const std::string& from, const std::string& to);
// std::fopen of a UTF-8 host path (on Windows through the UTF-16 name, so
// that C:\Users\Jürgen\... opens whatever the code page); errno tells a
// failure.
FILE* NvOpenHostFile(const std::string& hostPath, const char* mode);
// Removes a file; false when it could not be removed.
bool NvRemoveHostFile(const std::string& hostPath);

// The line end of text files this system's editors expect.
#ifdef _WIN32
constexpr const char* kNvHostLineEnd = "\r\n";
#else
constexpr const char* kNvHostLineEnd = "\n";
#endif

// A folder for the program's own files (the update reports) that nobody else
// can change under it. It is made when missing (0700 on Linux) and refused
// when another user owns it or anyone but its owner may write to it: such a
// user could plant a link or a file under the name of the next file. Files
// are made only as new ones (never replacing or following what is there),
// readable by their owner alone, and named without hard links, which FAT,
// exFAT and SMB shares do not have. On Windows the folder's access list is
// taken as it is (the per-user folders are private already).
class CPrivateFolder {
public:
    enum EOpen { OPENED = 1, REFUSED = 0, FAILED = -1 };

    CPrivateFolder() = default;
    ~CPrivateFolder();
    CPrivateFolder(const CPrivateFolder&) = delete;
    CPrivateFolder& operator=(const CPrivateFolder&) = delete;

    // One of EOpen; *why says what is wrong when it is not OPENED.
    int Open(const std::string& hostPath, std::string* why);
    // Writes text as the new file name in the folder and waits until it is
    // on disk: 1 written, 0 the name is taken, -1 failed (nothing left).
    int WriteNew(const std::string& name, const std::string& text, std::string* why);
    // Gives the file from the name to, which must not exist: 1 done (from is
    // gone), 0 to is taken (nothing changed), -1 failed.
    int NameNew(const std::string& from, const std::string& to, std::string* why);
    bool Remove(const std::string& name);
    // The host path of name in the folder, as shown to a person.
    std::string PathOf(const std::string& name) const { return NvHostPathJoin(m_path, name); }

private:
    std::string m_path;
#ifndef _WIN32
    int m_fd = -1;
#endif
};
