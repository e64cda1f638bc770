// Many datagrams, each from its own UDP socket, sent with a few system calls
// for the lot instead of one each: discovery pings every address of a subnet
// from a socket of its own, and on a virtual machine the entry into the
// kernel costs more than the send itself.
//
// Where the kernel offers a submission ring (io_uring) the datagrams go
// through it, in array order; where it does not (an old kernel, a sandbox
// that forbids it) each one is sent with NvSendTo. Either way every datagram
// leaves from its own socket, never waits, and meets the network guard of
// Socket.h: a refused destination is not sent and gets error 10051.
#pragma once

#include "platform/Socket.h"

#include <cstddef>

struct NvDatagram {
    NvSocket socket = kNoSocket;
    const void* data = nullptr;
    int size = 0;
    sockaddr_in to{};
    // Set by NvSendDatagrams: what NvSendTo would have returned (the bytes
    // sent, or -1), and the Winsock error when it is -1.
    int result = -1;
    int error = 0;
};

// Sends datagrams[0..count) in order. The sockets should be non-blocking; a
// datagram that finds its socket's buffer full fails with 10035 instead of
// waiting. NvLastSocketError() is the error of the last failed datagram.
void NvSendDatagrams(NvDatagram* datagrams, size_t count);
