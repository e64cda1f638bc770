// The release root: the folder the release tree (and the brick firmware) is
// read from, which is the utility's current folder.
#pragma once

#include <string>

// The current folder, read again at every call; "" when it cannot be read.
std::string GetReleaseRoot();
