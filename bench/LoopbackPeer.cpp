/*
 * The peer thread takes one loopback connection at a time, reads its fixed-size preamble, then
 * either answers each record or discards bytes until the client closes, and counts each closed
 * connection so a client can wait for it. SendFull and RecvFull loop until the whole buffer has
 * moved. The destructor sets the stop flag and shuts the listening socket so the accept loop ends
 * before the join.
 */
#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

// The 21 characters before the terminating NUL match kPreambleSize, so the raw client sends
// exactly what the peer reads.
const char kPreamble[] = "CONNECTSERVERHOST\r\n\r\n";

namespace {

// Every wait of the peer is bounded, so a client that died cannot hang it.
constexpr int kPeerWaitMs = 10000;

bool WaitIn(int fd)
{
    pollfd p{fd, POLLIN, 0};
    // A timeout (0) or an error (-1) both count as the client having gone away.
    return ::poll(&p, 1, kPeerWaitMs) == 1;
}

}  // namespace

bool SendFull(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool RecvFull(int fd, void* data, size_t size)
{
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        // A return of 0 is an orderly close, so a stream that ends short fails here.
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

CLoopbackPeer::CLoopbackPeer(Mode mode) : m_mode(mode)
{
    // Binding to port 0 lets the kernel pick one; getsockname then writes it into m_address. If
    // any step fails, no thread starts.
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_address.sin_family = AF_INET;
    m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof m_address;
    if (::bind(m_listen, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address) != 0 ||
        ::listen(m_listen, 4) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&m_address), &len) != 0)
        return;
    m_thread = std::thread([this] { Serve(); });
}

CLoopbackPeer::~CLoopbackPeer()
{
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listen);
}

void CLoopbackPeer::Serve()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The 100 ms timeout makes the loop recheck m_stop at least that often.
        if (::poll(&p, 1, 100) != 1)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        // Accept fails once the destructor has shut the socket, which ends the loop.
        if (fd < 0)
            break;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char preamble[kPreambleSize];
        if (WaitIn(fd) && RecvFull(fd, preamble, sizeof preamble)) {
            if (m_mode == kAnswer)
                Answer(fd);
            else
                Drain(fd);
        }
        ::close(fd);
        // Counted even when the preamble never arrived.
        ++m_done;
    }
}

bool CLoopbackPeer::WaitConnectionsDone(uint32_t count, uint32_t limitMs) const
{
    // Each pass sleeps 1 ms, so limitMs is a count of sleeps and the real wait can be longer.
    for (uint32_t waited = 0; m_done < count; ++waited) {
        if (waited >= limitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CLoopbackPeer::Answer(int fd)
{
    // 8121: sink number, code, length, then the version text as a string,
    // the system type, four integers and the subtype.
    const char version[] = "5.2.737.0";
    std::vector<uint8_t> answer(8);
    auto putInt = [&answer](int32_t v) {
        for (int i = 0; i < 4; ++i)
            answer.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    };
    putInt(sizeof version - 1);
    answer.insert(answer.end(), version, version + sizeof version - 1);
    while (answer.size() % 4 != 0)
        answer.push_back(0);
    for (int32_t v : {6, 0, 0, 0, 0, 12})
        putInt(v);
    const auto payload = static_cast<uint32_t>(answer.size() - 8);
    for (int i = 0; i < 4; ++i)
        answer[4 + i] = static_cast<uint8_t>(payload >> (8 * i));

    std::vector<uint8_t> payloadIn;
    uint8_t header[8];
    while (!m_stop && WaitIn(fd) && RecvFull(fd, header, sizeof header)) {
        uint32_t length = 0;
        std::memcpy(&length, header + 4, 4);
        // A length over 500000 ends the connection instead of allocating that much.
        if (length > 500000)
            return;
        payloadIn.resize(length);
        if (length > 0 && !RecvFull(fd, payloadIn.data(), length))
            return;
        // 8120 (0xB8, 0x1F) becomes 8121; the sink bytes are copied unchanged.
        const uint16_t code = static_cast<uint16_t>(header[2] | (header[3] << 8)) + 1u;
        answer[0] = header[0];
        answer[1] = header[1];
        answer[2] = static_cast<uint8_t>(code);
        answer[3] = static_cast<uint8_t>(code >> 8);
        if (!SendFull(fd, answer.data(), answer.size()))
            return;
    }
}

void CLoopbackPeer::Drain(int fd)
{
    // The bytes are thrown away in 256 KiB reads until the client closes or stays silent for
    // kPeerWaitMs.
    std::vector<uint8_t> sink(1 << 18);
    while (WaitIn(fd) && ::recv(fd, sink.data(), sink.size(), 0) > 0) {
    }
}
