// The handle of a socket, without the system's headers: a descriptor on
// Linux, a Winsock SOCKET (pointer-sized, never negative) on Windows. Compare
// with kNoSocket, never with 0 or by sign.
#pragma once

#include <cstdint>

#ifdef _WIN32
using NvSocket = uintptr_t;
constexpr NvSocket kNoSocket = ~static_cast<uintptr_t>(0);   // INVALID_SOCKET
#else
using NvSocket = int;
constexpr NvSocket kNoSocket = -1;
#endif
