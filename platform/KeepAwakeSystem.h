// What platform/KeepAwake.cpp asks of the system's implementation
// (posix/KeepAwake.cpp, win32/KeepAwake.cpp).
#pragma once

#include <cstdint>
#include <string>

// Takes the hold; *handle is what NvSystemHoldEnd needs to release it.
bool NvSystemHoldBegin(const std::string& why, intptr_t* handle);
void NvSystemHoldEnd(intptr_t handle);
