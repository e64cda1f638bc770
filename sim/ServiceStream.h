// Plumbing shared by the Internet server roles of "nvsim services": a
// listening socket, one buffered non-blocking TCP stream, the role interface
// the services' poll loop drives, and the request log.
//
// A role appends its sockets to the poll set in Collect and gets the same
// entries back, in the same order, in Handle; it must not change its list of
// streams between the two calls except by appending new ones at the end.
#pragma once

#include "platform/Socket.h"

#include <cstdio>
#include <poll.h>
#include <string>
#include <vector>

// A non-blocking listening TCP socket on bind:*port (0: any free port);
// *port becomes the bound port. kNoSocket with *error on failure.
NvSocket ListenTcp(uint32_t bindNetworkOrder, uint16_t* port, std::string* error);

class CServiceStream {
public:
    explicit CServiceStream(NvSocket fd, uint32_t now) : m_fd(fd), m_lastActive(now) {}
    ~CServiceStream() { Close(); }
    CServiceStream(const CServiceStream&) = delete;
    CServiceStream& operator=(const CServiceStream&) = delete;

    NvSocket Fd() const { return m_fd; }
    bool IsOpen() const { return m_fd != kNoSocket; }
    // Reads what is waiting, keeping at most maxHeld bytes in In(). 1 bytes
    // came, 0 nothing now (or no room), -1 the peer closed or failed.
    int Read(size_t maxHeld, uint32_t now);
    std::vector<uint8_t>& In() { return m_in; }
    // Receives at most size bytes into buffer, past In(): the count, 0 when
    // nothing is waiting, -1 when the peer closed or failed.
    int Receive(void* buffer, size_t size, uint32_t now);
    void Queue(const void* data, size_t size);
    // Sends what the socket takes now when nothing is queued before it and
    // queues the rest; false when the connection failed.
    bool Send(const void* data, size_t size, uint32_t now);
    bool HasOutput() const { return m_sent < m_out.size(); }
    size_t PendingOutput() const { return m_out.size() - m_sent; }
    // Sends what it can; false when the connection failed.
    bool Flush(uint32_t now);
    // Splices at most size bytes from the socket into a pipe's write end, the
    // bytes never entering this process: the count, 0 when nothing is waiting
    // or the pipe is full, -1 when the peer closed or failed, -2 when this
    // socket or system cannot splice.
    int SpliceIn(int pipeWrite, size_t size, uint32_t now);
    // Splices at most size bytes from a pipe's read end to the socket: the
    // count, 0 when the socket takes nothing now, -1 when the connection
    // failed, -2 when it cannot splice. Nothing queued may be waiting.
    int SpliceOut(int pipeRead, size_t size, uint32_t now);
    uint32_t LastActive() const { return m_lastActive; }
    void Close();

private:
    NvSocket m_fd;
    uint32_t m_lastActive;
    std::vector<uint8_t> m_in;
    std::vector<uint8_t> m_out;
    size_t m_sent = 0;
};

// One direction of a relayed connection: a kernel pipe that takes what one
// stream's socket received and passes it on to another's, so that the bytes
// are never copied into this process. Held() counts what sits in the pipe.
// A peer that goes away while bytes are spliced to it gives an error only
// where SIGPIPE is ignored, as nvsim does.
class CStreamPipe {
public:
    CStreamPipe() = default;
    ~CStreamPipe();
    CStreamPipe(const CStreamPipe&) = delete;
    CStreamPipe& operator=(const CStreamPipe&) = delete;

    // False when no pipe could be made: the caller copies instead.
    bool Open();
    bool IsOpen() const { return m_read >= 0; }
    size_t Held() const { return m_held; }
    // Whether reading the source can move anything now; a full pipe must not
    // have its source polled, or every poll would return at once.
    bool HasRoom() const { return IsOpen() && !m_full && m_held < m_capacity; }
    // From from's socket into the pipe: the count, 0 nothing now, -1 the
    // peer closed or failed, -2 splicing is not possible (nothing was moved).
    int Fill(CServiceStream* from, uint32_t now);
    // From the pipe on to to's socket, once to has nothing queued before
    // these bytes: the count, 0 nothing now, -1 failed. When splicing is
    // not possible the held bytes move into to's queue instead.
    int Drain(CServiceStream* to, uint32_t now);
    void Close();

private:
    int m_read = -1;
    int m_write = -1;
    size_t m_capacity = 0;
    size_t m_held = 0;
    bool m_full = false;
};

// One line per request ("discovery NAME", "address NAME", "relay NAME PORT"),
// flushed at once so that a test can read it while the services run.
class CServiceLog {
public:
    CServiceLog() = default;
    ~CServiceLog();
    CServiceLog(const CServiceLog&) = delete;
    CServiceLog& operator=(const CServiceLog&) = delete;
    bool Open(const std::string& path);
    void Write(const std::string& line);

private:
    std::FILE* m_file = nullptr;
};

// A server role: its own listening socket, and the calls of the poll loop.
class CServiceRole {
public:
    CServiceRole() = default;
    virtual ~CServiceRole();
    CServiceRole(const CServiceRole&) = delete;
    CServiceRole& operator=(const CServiceRole&) = delete;
    // Listens on bind:port (0: any free port). False with *error on failure.
    bool Open(uint32_t bindNetworkOrder, uint16_t port, std::string* error);
    uint16_t Port() const { return m_port; }
    virtual void Collect(std::vector<pollfd>* fds) = 0;
    // fds: the entries Collect appended, with their revents.
    virtual void Handle(const pollfd* fds, size_t count, uint32_t now) = 0;
    // Closes what has been idle too long, sends what fell due.
    virtual void Tick(uint32_t now) = 0;

protected:
    NvSocket m_listen = kNoSocket;
    uint16_t m_port = 0;
};

// Accepts one waiting connection: non-blocking, no delay. kNoSocket if none.
NvSocket AcceptService(NvSocket listen);
