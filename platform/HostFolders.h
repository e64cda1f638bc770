// Host paths: paths as the system spells them (UTF-8 here, whatever the
// system wants at its boundary), for the program's own files (settings,
// reports) rather than the release and installation paths of WinPath.h.
#pragma once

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

// The user's home folder ($HOME on Linux, %USERPROFILE% on Windows).
std::string NvHomeFolder();
// The folder for the program's per-user state, such as update reports:
// $XDG_STATE_HOME else ~/.local/state on Linux, %LOCALAPPDATA% on Windows.
std::string NvUserStateFolder();

// Creates hostPath and every missing folder above it (mode 0700). True when
// hostPath is a folder afterwards.
bool NvMakeHostFolders(const std::string& hostPath);
// Makes hostPath the current folder; *why (may be null) gets the system's
// text of the failure.
bool NvEnterHostFolder(const std::string& hostPath, std::string* why);

// Writes text as the whole content of a new or emptied file and waits until
// it is on disk; *why gets the system's text of a failure.
bool NvWriteHostFile(const std::string& hostPath, const std::string& text, std::string* why);
// Moves from over to, replacing to at once (readers see the old or the new
// file, never a part).
bool NvReplaceHostFile(const std::string& from, const std::string& to);
// Gives the file from the name to, which must not exist yet: 1 done (from is
// gone), 0 to exists (nothing changed), -1 failed (*why says why).
int NvNameHostFileNew(const std::string& from, const std::string& to, std::string* why);
// std::fopen of a UTF-8 host path (on Windows through the UTF-16 name, so
// that C:\Users\Jürgen\... opens whatever the code page); errno tells a
// failure.
FILE* NvOpenHostFile(const std::string& hostPath, const char* mode);
// Removes a file; false when it could not be removed.
bool NvRemoveHostFile(const std::string& hostPath);
