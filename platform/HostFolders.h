// Making a host folder with its missing parents.
#pragma once

#include <string>

// Creates hostPath and every missing folder above it (mode 0700). True when
// hostPath is a folder afterwards.
bool NvMakeHostFolders(const std::string& hostPath);
