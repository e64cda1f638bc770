// One discovery socket: pings one address on the discovery ports and takes
// the replies that come back to it. It owns its UDP socket.
#pragma once

#include "platform/Socket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr size_t kPingReplySize = 40;

// What ReceiveReply found.
enum : int {
    PING_NOTHING = 0,      // nothing waiting
    PING_DROPPED = 1,      // a datagram of the wrong size was taken and dropped
    PING_REPLY = 2,        // a 40-byte reply was taken
};

class CPingSocket {
public:
    // targetAddress in host byte order. Without the broadcast option the
    // object keeps no socket and its operations do nothing.
    explicit CPingSocket(uint32_t targetAddress);
    ~CPingSocket();
    CPingSocket(const CPingSocket&) = delete;
    CPingSocket& operator=(const CPingSocket&) = delete;

    // Sends the 8-byte request to targetAddress at port; true only when all
    // of it went out.
    bool SendPing(uint16_t port);
    // Never waits. senderAddress gets the sender in network byte order.
    int ReceiveReply(uint8_t (&reply)[kPingReplySize], uint32_t* senderAddress);

    bool HasSocket() const { return m_socket != kNoSocket; }
    NvSocket Handle() const { return m_socket; }

    const uint32_t targetAddress;

private:
    NvSocket m_socket = kNoSocket;
};

// Every socket of the list pings its address at firstPort and then at
// secondPort, socket after socket in list order, as SendPing would, but with
// a few system calls for the lot. Objects without a socket send nothing.
void SendPingsFromAll(const std::vector<std::unique_ptr<CPingSocket>>& sockets, uint16_t firstPort,
                      uint16_t secondPort);
