// The far end of the benchmarks: a thread on a loopback listening socket that
// either answers every record (code + 1, same sink number, a version text) or
// drains everything it is sent. It serves the product connection and the raw
// one alike, so the two measurements differ only on the client side.
#pragma once

#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <thread>

class CLoopbackPeer {
public:
    enum Mode { kAnswer, kDrain };

    explicit CLoopbackPeer(Mode mode);
    ~CLoopbackPeer();
    CLoopbackPeer(const CLoopbackPeer&) = delete;
    CLoopbackPeer& operator=(const CLoopbackPeer&) = delete;

    const sockaddr_in& Address() const { return m_address; }
    // Connections the peer has served to their end and closed.
    uint32_t ConnectionsDone() const { return m_done; }
    // Waits (at most limitMs) until count connections are done: a client
    // that closed has not seen the peer take in the last of its bytes.
    bool WaitConnectionsDone(uint32_t count, uint32_t limitMs) const;

private:
    void Serve();
    void Answer(int fd);
    static void Drain(int fd);

    Mode m_mode;
    int m_listen = -1;
    sockaddr_in m_address{};
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_done{0};
    std::thread m_thread;
};

// The preamble every connection starts with; the peer takes it first.
constexpr int kPreambleSize = 21;
extern const char kPreamble[];

// Blocking helpers for the raw client and the peer; false when the other side
// went away.
bool SendFull(int fd, const void* data, size_t size);
bool RecvFull(int fd, void* data, size_t size);
