// Helpers for the session tests: the far end of a gateway connection that the
// test drives by hand (accept, read exact bytes, write exact bytes), wire
// images of records, and a sink that writes down what it was told.
//
// The peer's own waits use the real poll with short limits, never the
// platform clock: the product code under test runs on a fake clock.
#pragma once

#include "platform/Socket.h"
#include "protocol/NVMSG.h"
#include "protocol/SocketSink.h"
#include "protocol/SocketUtil.h"
#include "protocol/StatusSink.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sessiontest {

using Bytes = std::vector<uint8_t>;

constexpr int kPeerWaitMs = 3000;  // watchdog for every wait of the peer

inline bool RealWait(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) == 1;
}

// Wire image of a record: header with the given length field, then payload.
inline Bytes Image(int16_t sink, int16_t code, const Bytes& payload, int32_t lengthField)
{
    Bytes image(8);
    const auto s = static_cast<uint16_t>(sink);
    const auto c = static_cast<uint16_t>(code);
    const auto n = static_cast<uint32_t>(lengthField);
    image[0] = static_cast<uint8_t>(s);
    image[1] = static_cast<uint8_t>(s >> 8);
    image[2] = static_cast<uint8_t>(c);
    image[3] = static_cast<uint8_t>(c >> 8);
    for (int i = 0; i < 4; ++i)
        image[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

inline Bytes Image(int16_t sink, int16_t code, const Bytes& payload = {})
{
    return Image(sink, code, payload, static_cast<int32_t>(payload.size()));
}

inline Bytes Image(CNVMSG& record)
{
    const uint8_t* p = record.GetWireImage();
    return Bytes(p, p + record.GetWireSize());
}

// An answer record whose payload is one string.
inline Bytes StringAnswer(int16_t sink, int16_t code, const std::string& text)
{
    CNVMSG record(sink, code);
    record.PutString(text);
    return Image(record);
}

inline bool WriteAll(int fd, const Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        if (!RealWait(fd, POLLOUT, kPeerWaitMs))
            return false;
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly count bytes, or what came before the peer closed or the
// watchdog ran out.
inline Bytes ReadExact(int fd, size_t count)
{
    Bytes out(count);
    size_t done = 0;
    while (done < count && RealWait(fd, POLLIN, kPeerWaitMs)) {
        const ssize_t n = ::recv(fd, out.data() + done, count - done, 0);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

// Reads one record; false when none came whole.
inline bool ReadRecord(int fd, Bytes* image)
{
    Bytes header = ReadExact(fd, 8);
    if (header.size() != 8)
        return false;
    const uint32_t length = header[4] | (header[5] << 8) | (header[6] << 16) | (static_cast<uint32_t>(header[7]) << 24);
    if (length > 500000)
        return false;
    Bytes payload = ReadExact(fd, length);
    if (payload.size() != length)
        return false;
    header.insert(header.end(), payload.begin(), payload.end());
    *image = std::move(header);
    return true;
}

// Everything that is waiting right now (no wait).
inline Bytes Drain(int fd)
{
    Bytes out;
    uint8_t chunk[4096];
    while (RealWait(fd, POLLIN, 0)) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0)
            break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

inline void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A listening socket on 127.0.0.1 with a free port.
class CListeningPeer {
public:
    CListeningPeer()
    {
        m_listen = NvCreateTcpSocket();
        NvSetReuseAddress(m_listen, true);
        NvBind(m_listen, MakeAddress(127, 0, 0, 1, 0));
        NvListen(m_listen, 4);
        sockaddr_in local{};
        NvLocalAddress(m_listen, &local);
        m_address = local;
    }
    ~CListeningPeer()
    {
        CloseFd(m_connection);
        CloseFd(m_listen);
    }
    CListeningPeer(const CListeningPeer&) = delete;
    CListeningPeer& operator=(const CListeningPeer&) = delete;

    const sockaddr_in& Address() const { return m_address; }
    uint16_t Port() const { return ntohs(m_address.sin_port); }

    // Accepts the next connection (closing the previous one); false when
    // none came within waitMs (real time).
    bool Accept(int waitMs = kPeerWaitMs)
    {
        CloseFd(m_connection);
        if (!RealWait(m_listen, POLLIN, waitMs))
            return false;
        m_connection = NvAccept(m_listen, nullptr);
        return m_connection >= 0;
    }
    // Stops listening, so that connecting gives "refused".
    void StopListening() { CloseFd(m_listen); }

    int Fd() const { return m_connection; }
    bool Write(const Bytes& bytes) { return WriteAll(m_connection, bytes); }
    Bytes Read(size_t count) { return ReadExact(m_connection, count); }
    bool ReadRecord(Bytes* image) { return sessiontest::ReadRecord(m_connection, image); }
    Bytes Drain() { return sessiontest::Drain(m_connection); }
    void CloseConnection() { CloseFd(m_connection); }

private:
    int m_listen = -1;
    int m_connection = -1;
    sockaddr_in m_address{};
};

// A port on 127.0.0.1 on which nothing listens: connecting gives "refused".
inline uint16_t RefusedPort()
{
    CListeningPeer closed;
    const uint16_t port = closed.Port();
    closed.StopListening();
    return port;
}

// Both ends of a connected local stream: [0] goes to the product, [1] is the
// peer the test writes into.
struct CSocketPair {
    int fd[2] = {-1, -1};
    CSocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
    ~CSocketPair()
    {
        CloseFd(fd[0]);
        CloseFd(fd[1]);
    }
    CSocketPair(const CSocketPair&) = delete;
    CSocketPair& operator=(const CSocketPair&) = delete;
    // The product side now belongs to someone else.
    int Release()
    {
        const int s = fd[0];
        fd[0] = -1;
        return s;
    }
};

inline int CountOpenFds()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// A sink that notes every record (code and payload) and connection change.
class CRecordingSink : public CSocketSink {
public:
    struct Event {
        int16_t sink;
        int16_t code;
        int connected;  // -1 for a record
    };
    void OnMessage(CNVMSG& record) override { events.push_back({record.GetSinkNumber(), record.GetCode(), -1}); }
    void OnConnectionChange(bool connected) override { events.push_back({0, 0, connected ? 1 : 0}); }
    std::vector<Event> events;
};

// Status lines in order; CanContinue answers as told.
class CLineSink : public CStatusSink {
public:
    void ShowStatus(std::string line) override { lines.push_back(std::move(line)); }
    bool CanContinue() override
    {
        ++asked;
        return keepGoing;
    }
    std::vector<std::string> lines;
    bool keepGoing = true;
    int asked = 0;
};

}  // namespace sessiontest
