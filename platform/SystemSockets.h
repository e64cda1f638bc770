// What the system's socket code gives the system-free parts of this layer.
// Not for other layers.
#pragma once

#include "platform/SocketHandle.h"

// Starts the system's sockets once per process before the first use (Winsock
// wants WSAStartup); nothing to do on Linux.
void NvStartSockets();
// Waits up to timeoutMs of real time until s is readable (wantWrite false)
// or writable: 1 ready (an error or hang-up counts, the next call reports
// it), 0 time is up, -1 error.
int NvPollSocket(NvSocket s, bool wantWrite, uint32_t timeoutMs);
