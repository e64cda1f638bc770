// Windows-style paths, on a Linux host and on Windows.
//
// On Windows the paths are the system's own: "C:\Norvane" is drive C's
// folder, and NvResolvePath only applies the component rules below (no "..",
// separators made "\\"); the file system itself ignores case. On Linux:
//
// The program forms paths the way its Windows ancestry taught it: "C:\NORVANE",
// "%s\%s" joins, release names in upper case. Every file operation of the
// platform layer turns such a path into a host path with NvResolvePath, by
// these rules:
//
// - "\" and "/" both separate components; empty and "." components are
//   dropped; a ".." component is refused (the path fails).
// - "X:" at the start names a drive: the host folder of the setting
//   Drives/X (Drives/C defaults to ~/.local/share/nvupdate/drive_c; other
//   letters have no default, so their paths fail). "X:\a" and "X:a" mean the
//   same.
// - A path that starts with a separator is a host absolute path (the current
//   folder is reported as one, and the program joins names onto it); any other
//   path is relative to the current folder.
// - A component that does not exist under its exact name is matched without
//   regard to ASCII case against the folder's entries (the first in name order
//   wins), because release trees and installations spell names differently
//   from the program. When creating, a last component that matches nothing is
//   used as given.
//
// Failures set the thread's last file error, a Windows error number, which is
// what the update log shows in its "ERROR (%ld)" lines.
#pragma once

#include <string>
#include <vector>

struct stat;

// Windows error numbers that the file layer reports.
enum : int {
    NV_ERROR_SUCCESS = 0,
    NV_ERROR_FILE_NOT_FOUND = 2,
    NV_ERROR_PATH_NOT_FOUND = 3,
    NV_ERROR_TOO_MANY_OPEN_FILES = 4,
    NV_ERROR_ACCESS_DENIED = 5,
    NV_ERROR_INVALID_HANDLE = 6,
    NV_ERROR_NOT_ENOUGH_MEMORY = 8,
    NV_ERROR_WRITE_FAULT = 29,
    NV_ERROR_READ_FAULT = 30,
    NV_ERROR_SHARING_VIOLATION = 32,
    NV_ERROR_HANDLE_EOF = 38,
    NV_ERROR_FILE_EXISTS = 80,
    NV_ERROR_INVALID_PARAMETER = 87,
    NV_ERROR_DISK_FULL = 112,
    NV_ERROR_INVALID_NAME = 123,
    NV_ERROR_DIR_NOT_EMPTY = 145,
    NV_ERROR_ALREADY_EXISTS = 183,
    NV_ERROR_DIRECTORY = 267,
};

#ifndef _WIN32
// The Windows number for an errno value (31, "general failure", when no
// closer one exists).
int NvErrnoToWinError(int err);
#endif
// Error of the last failed file call on this thread, as a Windows number.
int NvLastFileError();
void NvSetLastFileError(int winError);
// Set the last file error and give false, so a failing path of a file call is
// one return statement: the given number, or the one for the current errno.
bool NvFailFile(int winError);
#ifndef _WIN32
bool NvFailFileErrno();
#endif

// What a resolution is for: reading something that exists, or making it.
enum NvResolveFor : int {
    NV_RESOLVE_EXISTING = 0,   // every component must exist
    NV_RESOLVE_CREATE = 1,     // the last component may be new
};

// Turns winPath into a host path by the rules above. With NV_RESOLVE_EXISTING
// every component must exist; with NV_RESOLVE_CREATE every folder on the way
// must exist and the last component may be missing (then it keeps the given
// spelling). A missing drive folder is created, with its parents, only for
// NV_RESOLVE_CREATE, because a fresh installation has not made it yet.
// Returns false (hostPath untouched) when the path cannot be resolved.
bool NvResolvePath(const std::string& winPath, std::string* hostPath, NvResolveFor purpose);
inline bool NvResolvePath(const std::string& winPath, std::string* hostPath, bool forCreate)
{
    return NvResolvePath(winPath, hostPath, forCreate ? NV_RESOLVE_CREATE : NV_RESOLVE_EXISTING);
}

#ifndef _WIN32
// As above, and *target gets the status of what the resolved path names, a
// final link followed; its st_mode is 0 when nothing is there (a name still
// to be made, a dangling link). A path spelled as stored costs a single look
// at the file system, which both settles it and says what it is.
bool NvResolvePath(const std::string& winPath, std::string* hostPath, NvResolveFor purpose, struct stat* target);
#endif

// The same rules for a path taken relative to the host folder hostFolder,
// whatever it starts with: a leading separator means hostFolder itself and
// "X:" is no drive here, so nothing named this way lies outside hostFolder.
bool NvResolveUnder(const std::string& hostFolder, const std::string& winPath, std::string* hostPath,
                    NvResolveFor purpose);

// The components of winPath from pos on: empty and "." ones dropped; a ".."
// makes it fail (123).
bool NvSplitPathComponents(const std::string& winPath, size_t pos, std::vector<std::string>* components);

// Splits winPath at its last separator: folder part (without the separator;
// "" when there is none) and last component.
void NvSplitLastComponent(const std::string& winPath, std::string* folder, std::string* name);

// Windows wildcard matching of a file name, ignoring ASCII case: "*" matches
// any run of characters, "?" exactly one; "*.*" matches every name (also one
// without a dot), and a pattern ending in ".*" also matches the name without
// that extension ("README.*" matches "README").
bool NvMatchWildcard(const std::string& pattern, const std::string& name);

// Equality of two names without regard to ASCII case.
bool NvSameNameIgnoringCase(const std::string& a, const std::string& b);

// Whether a name read from a folder may be used as one component: not empty,
// not "." or "..", and free of both separators.
bool NvIsPlainName(const std::string& name);
