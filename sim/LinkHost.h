// "nvsim link": a wide-area link between two lab hosts. It listens on one
// address and port and forwards every TCP connection made there to the
// target (and, with --udp, datagrams on the same port number), each way
// through a CLinkDirection: in order, at the link's rate, after its one-way
// delay. So a test puts a 300 ms round trip between the program and a relay
// or a system with "--delay-ms 150".
//
// What the target sends back goes to the connection it belongs to; for
// datagrams, to whoever sent the last one. A side that closes is closed on
// the other once its last bytes have arrived there; a side that fails (a
// reset, a refused or lost connection to the target) ends the connection at
// once. The connection set-up itself is not delayed. Datagrams that find the
// link's queue full are dropped, as a router drops them.
#pragma once

#include "platform/Socket.h"
#include "sim/ControlChannel.h"
#include "sim/LinkOptions.h"
#include "sim/LinkShaper.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <random>
#include <string>
#include <vector>

class CLinkHost {
public:
    explicit CLinkHost(const CLinkOptions& options);
    ~CLinkHost();
    CLinkHost(const CLinkHost&) = delete;
    CLinkHost& operator=(const CLinkHost&) = delete;

    // Listens, prints LINK_PORT= (and LINK_UDP_PORT=) and READY.
    bool Open(std::FILE* out, std::string* error);
    // Runs until *stop becomes nonzero or the run time is over.
    int Run(const volatile std::sig_atomic_t* stop);

    // The bytes that entered the link towards the target and back, over
    // every connection and datagram so far, and the datagrams lost.
    uint64_t CarriedUp() const;
    uint64_t CarriedDown() const;

private:
    struct CSession;
    struct CDatagrams;

    void Accept();
    void Collect(std::vector<pollfd>* fds, uint64_t nowUs, uint64_t* wakeUs);
    // false when the session has ended.
    bool Serve(CSession* session, const pollfd& client, const pollfd& target, uint64_t nowUs);
    void ServeDatagrams(const pollfd& near, const pollfd& far, uint64_t nowUs);
    void HandleControl(int fd);
    void EndSession(CSession* session);

    CLinkOptions m_options;
    NvSocket m_listen = kNoSocket;
    uint16_t m_port = 0;
    std::vector<std::unique_ptr<CSession>> m_sessions;
    std::unique_ptr<CDatagrams> m_datagrams;
    std::unique_ptr<CControlChannel> m_control;
    uint64_t m_endedUp = 0;
    uint64_t m_endedDown = 0;
};

// Microseconds on the monotonic clock.
uint64_t LinkNowUs();
