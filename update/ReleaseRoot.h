// The release root: the folder the release tree (and the brick firmware) is
// read from, which is the utility's current folder.
#pragma once

#include <string>

// The current folder, read again at every call. When its name cannot be read
// (the folder was removed, or replaced by a new one of that name, while the
// program runs) this is ".": the current folder without its name, under
// which every path fails to resolve. "" would turn each "%s\%s" join into a
// path from the host's "/".
std::string GetReleaseRoot();
// False when the current folder's name cannot be read: there is no release
// tree, and the plan says so in the update log.
bool IsReleaseRootReadable();

// Enters the release folder once at start-up: folder when it is not empty
// (the --release option), else the setting Paths/ReleaseFolder, else the
// current folder stays. False, with a line for the user in *problem, when the
// chosen folder cannot be entered: a wrong folder would otherwise show as a
// release without files.
bool EnterReleaseFolder(const std::string& folder, std::string* problem);
