#include "platform/DatagramBatch.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr unsigned kRingEntries = 512;

// A submission ring of its own, made on first use and kept for the process's
// life. Every operation completes inside the call that submits it: the sends
// carry MSG_DONTWAIT, which the kernel honours by failing a full socket at
// once instead of parking the send, so no memory of the caller is used after
// SendBatch returns.
class CSendRing {
public:
    bool Open();
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    unsigned Capacity() const { return m_entries; }
    // Sends datagrams[0..n) (n <= Capacity()). Returns how many were handed
    // to the kernel (all of them have their results); when fewer than n, the
    // ring is closed and the rest must be sent another way.
    size_t SendBatch(NvDatagram* const* datagrams, size_t n);

private:
    bool Reap(NvDatagram* const* datagrams, size_t submitted, size_t* reaped);

    int m_fd = -1;
    unsigned m_entries = 0;
    void* m_ringMap = nullptr;
    size_t m_ringSize = 0;
    void* m_completionMap = nullptr;   // only when the kernel maps the rings apart
    size_t m_completionSize = 0;
    io_uring_sqe* m_sqes = nullptr;
    size_t m_sqesSize = 0;
    unsigned* m_sqTail = nullptr;
    unsigned* m_sqMask = nullptr;
    unsigned* m_sqArray = nullptr;
    unsigned* m_cqHead = nullptr;
    unsigned* m_cqTail = nullptr;
    unsigned* m_cqMask = nullptr;
    io_uring_cqe* m_cqes = nullptr;
    std::vector<msghdr> m_headers;
    std::vector<iovec> m_pieces;
};

bool CSendRing::Open()
{
    io_uring_params params{};
    params.flags = IORING_SETUP_SUBMIT_ALL;
    int fd = static_cast<int>(::syscall(__NR_io_uring_setup, kRingEntries, &params));
    if (fd < 0 && errno == EINVAL) {   // a kernel before 5.18
        params = io_uring_params{};
        fd = static_cast<int>(::syscall(__NR_io_uring_setup, kRingEntries, &params));
    }
    if (fd < 0)
        return false;
    m_fd = fd;
    m_entries = params.sq_entries;
    const size_t sqSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    const size_t cqSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
    m_ringSize = single ? std::max(sqSize, cqSize) : sqSize;
    m_ringMap = ::mmap(nullptr, m_ringSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd,
                       IORING_OFF_SQ_RING);
    if (m_ringMap == MAP_FAILED) {
        m_ringMap = nullptr;
        Close();
        return false;
    }
    void* completion = m_ringMap;
    if (!single) {
        m_completionSize = cqSize;
        m_completionMap = ::mmap(nullptr, cqSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd,
                                 IORING_OFF_CQ_RING);
        if (m_completionMap == MAP_FAILED) {
            m_completionMap = nullptr;
            Close();
            return false;
        }
        completion = m_completionMap;
    }
    m_sqesSize = params.sq_entries * sizeof(io_uring_sqe);
    void* sqes = ::mmap(nullptr, m_sqesSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES);
    if (sqes == MAP_FAILED) {
        Close();
        return false;
    }
    m_sqes = static_cast<io_uring_sqe*>(sqes);
    auto* sq = static_cast<char*>(m_ringMap);
    auto* cq = static_cast<char*>(completion);
    m_sqTail = reinterpret_cast<unsigned*>(sq + params.sq_off.tail);
    m_sqMask = reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
    m_sqArray = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
    m_cqHead = reinterpret_cast<unsigned*>(cq + params.cq_off.head);
    m_cqTail = reinterpret_cast<unsigned*>(cq + params.cq_off.tail);
    m_cqMask = reinterpret_cast<unsigned*>(cq + params.cq_off.ring_mask);
    m_cqes = reinterpret_cast<io_uring_cqe*>(cq + params.cq_off.cqes);
    m_headers.resize(m_entries);
    m_pieces.resize(m_entries);
    return true;
}

void CSendRing::Close()
{
    if (m_sqes)
        ::munmap(m_sqes, m_sqesSize);
    if (m_completionMap)
        ::munmap(m_completionMap, m_completionSize);
    if (m_ringMap)
        ::munmap(m_ringMap, m_ringSize);
    if (m_fd >= 0)
        ::close(m_fd);
    m_sqes = nullptr;
    m_completionMap = nullptr;
    m_ringMap = nullptr;
    m_fd = -1;
}

bool CSendRing::Reap(NvDatagram* const* datagrams, size_t submitted, size_t* reaped)
{
    unsigned head = *m_cqHead;
    const unsigned tail = __atomic_load_n(m_cqTail, __ATOMIC_ACQUIRE);
    for (; head != tail; ++head) {
        const io_uring_cqe& done = m_cqes[head & *m_cqMask];
        if (done.user_data < submitted) {
            NvDatagram& d = *datagrams[done.user_data];
            d.result = done.res >= 0 ? done.res : -1;
            d.error = done.res >= 0 ? 0 : NvErrnoToWinsock(-done.res);
            ++*reaped;
        }
    }
    __atomic_store_n(m_cqHead, head, __ATOMIC_RELEASE);
    return *reaped >= submitted;
}

size_t CSendRing::SendBatch(NvDatagram* const* datagrams, size_t n)
{
    const unsigned tail = *m_sqTail;
    for (size_t i = 0; i < n; ++i) {
        NvDatagram& d = *datagrams[i];
        m_pieces[i] = iovec{const_cast<void*>(d.data), static_cast<size_t>(d.size)};
        m_headers[i] = msghdr{};
        m_headers[i].msg_name = &d.to;
        m_headers[i].msg_namelen = sizeof d.to;
        m_headers[i].msg_iov = &m_pieces[i];
        m_headers[i].msg_iovlen = 1;
        const unsigned slot = (tail + static_cast<unsigned>(i)) & *m_sqMask;
        io_uring_sqe& entry = m_sqes[slot];
        std::memset(&entry, 0, sizeof entry);
        entry.opcode = IORING_OP_SENDMSG;
        entry.fd = d.socket;
        entry.addr = reinterpret_cast<uintptr_t>(&m_headers[i]);
        entry.len = 1;
        entry.msg_flags = MSG_NOSIGNAL | MSG_DONTWAIT;
        entry.user_data = i;
        m_sqArray[slot] = slot;
    }
    __atomic_store_n(m_sqTail, tail + static_cast<unsigned>(n), __ATOMIC_RELEASE);

    size_t submitted = 0;
    while (submitted < n) {
        const long r = ::syscall(__NR_io_uring_enter, m_fd, static_cast<unsigned>(n - submitted), 0u, 0u, nullptr, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        submitted += static_cast<size_t>(r);
    }
    size_t reaped = 0;
    // Every send completed inside the submission; the wait is a safety net
    // that a kernel honouring MSG_DONTWAIT never needs, bounded in rounds.
    for (int round = 0; round < 100 && !Reap(datagrams, submitted, &reaped); ++round) {
        const long r = ::syscall(__NR_io_uring_enter, m_fd, 0u, static_cast<unsigned>(submitted - reaped),
                                 IORING_ENTER_GETEVENTS, nullptr, 0);
        if (r < 0 && errno != EINTR)
            break;
    }
    if (submitted < n || reaped < submitted) {
        // The ring is in a state this code does not follow: drop it, and let
        // the caller send what was not handed over one datagram at a time.
        for (size_t i = 0; i < submitted; ++i)
            if (datagrams[i]->result < 0 && datagrams[i]->error == 0)
                datagrams[i]->error = NV_WSAENETDOWN;
        Close();
    }
    return submitted;
}

std::mutex g_ringLock;
CSendRing g_ring;
bool g_ringTried = false;

void SendOneByOne(NvDatagram* const* datagrams, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        NvDatagram& d = *datagrams[i];
        d.result = NvSendTo(d.socket, d.data, d.size, d.to);
        d.error = d.result < 0 ? NvLastSocketError() : 0;
    }
}

}  // namespace

void NvSendDatagrams(NvDatagram* datagrams, size_t count)
{
    // Refused and malformed entries are settled here; the rest go in order.
    std::vector<NvDatagram*> sendable;
    sendable.reserve(count);
    int lastError = 0;
    for (size_t i = 0; i < count; ++i) {
        NvDatagram& d = datagrams[i];
        d.result = -1;
        d.error = 0;
        if (d.size < 0 || (d.size > 0 && !d.data))
            d.error = NV_WSAEINVAL;
        else if (!NvDestinationAllowed(d.to.sin_addr.s_addr))
            d.error = NV_WSAENETUNREACH;
        else
            sendable.push_back(&d);
    }

    std::lock_guard<std::mutex> hold(g_ringLock);
    if (!g_ringTried) {
        g_ringTried = true;
        g_ring.Open();
    }
    size_t done = 0;
    while (done < sendable.size() && g_ring.IsOpen()) {
        const size_t n = std::min<size_t>(g_ring.Capacity(), sendable.size() - done);
        done += g_ring.SendBatch(sendable.data() + done, n);
    }
    SendOneByOne(sendable.data() + done, sendable.size() - done);

    for (size_t i = 0; i < count; ++i)
        if (datagrams[i].result < 0)
            lastError = datagrams[i].error;
    if (lastError != 0)
        NvSetLastSocketError(lastError);
}
