/*
 * Relays each TCP connection accepted on the listen socket to the target, and with UDP the
 * datagrams on the same port number, through CLinkDirection queues that impose the link's rate and
 * delay, all in one poll loop. Each pass of Run has Collect lay out the poll set in a fixed order
 * (listen socket, two entries per session, the two datagram sockets, then the control sockets) and
 * waits. Serve and ServeDatagrams then read the results back by those same positions. A session
 * that fails or finishes is closed by EndSession, which adds its byte counts to the totals, and it
 * is erased on the same pass.
 */
#include "sim/LinkHost.h"

#include "platform/Clock.h"
#include "sim/RunLoop.h"
#include "sim/ServiceStream.h"

#include <algorithm>
#include <chrono>
#include <sys/socket.h>

namespace {

// The link's own sockets take little, so that the bytes on their way sit in
// the link's queue (where rate and delay apply) and not in the kernel's.
constexpr int kSocketBuffer = 65536;
// What one pass reads from a side before the others get their turn.
constexpr int kReadsPerPass = 16;
constexpr size_t kLargestDatagram = 65536;
// This is the longest poll wait, so the stop flag and the run-time limit are checked at least
// every 100 ms even when nothing is due.
constexpr uint64_t kLongestWaitUs = 100000;

void KeepBuffersSmall(NvSocket s)
{
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
}

sockaddr_in Endpoint(uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    return a;
}

bool WouldBlock()
{
    return NvLastSocketError() == NV_WSAEWOULDBLOCK;
}

// Reads what the link takes now from s into the direction: -1 the peer
// failed, 0 it closed its side, 1 otherwise.
int ReadInto(NvSocket s, CLinkDirection* direction, std::vector<uint8_t>* buffer, uint64_t nowUs)
{
    // Each read is capped at ChunkSize, so one Put holds about 2 ms of sending. The loop stops
    // once the link's queue is full or after kReadsPerPass reads, and whatever is left waits in
    // the socket for a later pass.
    for (int i = 0; i < kReadsPerPass && direction->CanTake(nowUs); ++i) {
        const int n = NvRecv(s, buffer->data(), static_cast<int>(std::min(buffer->size(), direction->ChunkSize())));
        if (n > 0) {
            direction->Put(buffer->data(), static_cast<size_t>(n), nowUs);
            continue;
        }
        if (n == 0)
            return 0;
        return WouldBlock() ? 1 : -1;
    }
    return 1;
}

// Sends what is due to s: false when the peer failed.
bool Deliver(NvSocket s, CLinkDirection* direction, uint64_t nowUs)
{
    size_t size = 0;
    // Each round offers only the front segment's unsent bytes, and Consume drops just what the
    // kernel took, so a partial send resumes at the right byte. A full send buffer pauses delivery
    // without failing.
    while (const uint8_t* due = direction->Due(nowUs, &size)) {
        const int n = NvSend(s, due, static_cast<int>(size), NV_SEND_NO_WAIT);
        if (n <= 0)
            return n < 0 && WouldBlock();
        direction->Consume(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

uint64_t LinkNowUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// connecting stays true until the nonblocking connect to the target completes. The Closed flags
// record that end of input was read from a side, and the Shut flags record that this end was
// passed on with a write shutdown.
struct CLinkHost::CSession {
    CSession(NvSocket c, NvSocket t, const CLinkTiming& timing) : client(c), target(t), up(timing), down(timing) {}
    NvSocket client;
    NvSocket target;
    bool connecting = true;
    CLinkDirection up;    // client to target
    CLinkDirection down;  // target to client
    bool clientClosed = false;  // the client sent its last byte
    bool targetClosed = false;
    bool upShut = false;        // the target was told so
    bool downShut = false;
};

// One pair of sockets serves every datagram client, and replies go to the address seen last. lost
// counts datagrams dropped in either direction, whether by the random draw or by a full queue.
struct CLinkHost::CDatagrams {
    CDatagrams(const CLinkTiming& timing, uint32_t seed) : up(timing), down(timing), random(seed) {}
    NvSocket near = kNoSocket;  // where clients send
    NvSocket far = kNoSocket;   // towards the target
    sockaddr_in client{};
    bool haveClient = false;
    CLinkDirection up;
    CLinkDirection down;
    std::mt19937 random;
    uint64_t lost = 0;
};

CLinkHost::CLinkHost(const CLinkOptions& options) : m_options(options) {}

CLinkHost::~CLinkHost()
{
    for (auto& s : m_sessions)
        EndSession(s.get());
    if (m_datagrams) {
        if (m_datagrams->near != kNoSocket)
            NvCloseSocket(m_datagrams->near);
        if (m_datagrams->far != kNoSocket)
            NvCloseSocket(m_datagrams->far);
    }
    if (m_listen != kNoSocket)
        NvCloseSocket(m_listen);
}

bool CLinkHost::Open(std::FILE* out, std::string* error)
{
    m_port = m_options.listenPort;
    // m_port goes in and out of ListenTcp, and the UDP socket below binds whatever value it holds
    // afterwards, so both protocols use the printed port number.
    m_listen = ListenTcp(m_options.listenAddress, &m_port, error);
    if (m_listen == kNoSocket)
        return false;
    // Accepted sockets inherit the sizes, and so their window from the start.
    KeepBuffersSmall(m_listen);
    // The port lines are printed only together with READY, once every socket and the control
    // channel are open. On any failure nothing is printed and *error says why.
    std::string lines = "LINK_PORT=" + std::to_string(m_port) + "\n";
    if (m_options.udp) {
        m_datagrams = std::make_unique<CDatagrams>(m_options.timing, m_options.lossSeed);
        m_datagrams->near = NvCreateUdpSocket();
        m_datagrams->far = NvCreateUdpSocket();
        if (m_datagrams->near == kNoSocket || m_datagrams->far == kNoSocket ||
            !NvBind(m_datagrams->near, Endpoint(m_options.listenAddress, m_port)) ||
            !NvSetBlocking(m_datagrams->near, false) || !NvSetBlocking(m_datagrams->far, false)) {
            *error = "cannot open UDP port " + std::to_string(m_port);
            return false;
        }
        lines += "LINK_UDP_PORT=" + std::to_string(m_port) + "\n";
    }
    if (!m_options.controlPath.empty()) {
        m_control = std::make_unique<CControlChannel>();
        if (!m_control->Open(m_options.controlPath, error))
            return false;
    }
    std::fprintf(out, "%sREADY\n", lines.c_str());
    std::fflush(out);
    return true;
}

uint64_t CLinkHost::CarriedUp() const
{
    // Ended sessions are counted through m_endedUp, which EndSession fills just before the session
    // is erased. Open sessions are counted through their own directions.
    uint64_t sum = m_endedUp + (m_datagrams ? m_datagrams->up.Carried() : 0);
    for (const auto& s : m_sessions)
        sum += s->up.Carried();
    return sum;
}

uint64_t CLinkHost::CarriedDown() const
{
    uint64_t sum = m_endedDown + (m_datagrams ? m_datagrams->down.Carried() : 0);
    for (const auto& s : m_sessions)
        sum += s->down.Carried();
    return sum;
}

void CLinkHost::EndSession(CSession* session)
{
    m_endedUp += session->up.Carried();
    m_endedDown += session->down.Carried();
    if (session->client != kNoSocket)
        NvCloseSocket(session->client);
    if (session->target != kNoSocket)
        NvCloseSocket(session->target);
    // Run's erase looks for kNoSocket in client, so a session ended here leaves m_sessions on the
    // same pass.
    session->client = kNoSocket;
    session->target = kNoSocket;
}

void CLinkHost::Accept()
{
    // Takes pending connections until AcceptService returns kNoSocket. A client whose target
    // socket cannot be created, or whose connect fails at once, is closed and skipped.
    for (;;) {
        const NvSocket client = AcceptService(m_listen);
        if (client == kNoSocket)
            return;
        const NvSocket target = NvCreateTcpSocket();
        if (target == kNoSocket) {
            NvCloseSocket(client);
            continue;
        }
        KeepBuffersSmall(target);
        NvSetBlocking(target, false);
        NvSetNoDelay(target, true);
        const int r = NvConnect(target, Endpoint(m_options.targetAddress, m_options.targetPort));
        // A nonblocking connect reports would-block while it is in progress. Serve learns the
        // outcome when the target socket turns writable.
        if (r != 0 && !WouldBlock()) {
            NvCloseSocket(target);
            NvCloseSocket(client);
            continue;
        }
        m_sessions.push_back(std::make_unique<CSession>(client, target, m_options.timing));
    }
}

void CLinkHost::Collect(std::vector<pollfd>* fds, uint64_t nowUs, uint64_t* wakeUs)
{
    // A side's bytes are read only while the link takes them, and a side is
    // written only while something is due for it; otherwise the loop wakes
    // when that changes.
    const auto wakeAt = [&](uint64_t us) { *wakeUs = std::min(*wakeUs, us); };
    // Asks for POLLIN only when the direction takes bytes now. Otherwise the wait is cut to the
    // time it will, which is no cut at all for kNever.
    const auto readable = [&](const CLinkDirection& d, bool closed) -> short {
        if (closed)
            return 0;
        const uint64_t again = d.TakesAgainUs(nowUs);
        if (again == nowUs)
            return POLLIN;
        wakeAt(again);
        return 0;
    };
    const auto writable = [&](const CLinkDirection& d) -> short {
        size_t size = 0;
        if (d.Due(nowUs, &size))
            return POLLOUT;
        wakeAt(d.NextDueUs());
        return 0;
    };
    for (const auto& s : m_sessions) {
        // Nothing is read before the target is reached: a refused connect
        // ends the client's connection with nothing passed on.
        short client = static_cast<short>(readable(s->up, s->clientClosed || s->connecting) | writable(s->down));
        short target = s->connecting ? POLLOUT
                                     : static_cast<short>(readable(s->down, s->targetClosed) | writable(s->up));
        // A negative descriptor makes poll skip the entry and report no events, but the entry
        // keeps its place, so session i stays at positions 1+2i and 2+2i.
        fds->push_back(pollfd{client != 0 ? s->client : -1, client, 0});
        fds->push_back(pollfd{target != 0 ? s->target : -1, target, 0});
    }
    if (m_datagrams) {
        // Datagrams are always read: what the link cannot take is dropped.
        wakeAt(m_datagrams->up.NextDueUs());
        wakeAt(m_datagrams->down.NextDueUs());
        fds->push_back(pollfd{m_datagrams->near, POLLIN, 0});
        fds->push_back(pollfd{m_datagrams->far, POLLIN, 0});
    }
}

bool CLinkHost::Serve(CSession* s, const pollfd& client, const pollfd& target, uint64_t nowUs)
{
    static thread_local std::vector<uint8_t> buffer(65536);
    // Nothing else happens until the target connect ends. A failed connect returns false, and
    // EndSession then closes the client too.
    if (s->connecting) {
        if (target.revents == 0)
            return true;
        if (NvPendingConnectError(s->target) != 0)
            return false;
        s->connecting = false;
    }
    // POLLHUP and POLLERR also lead to a read, because that read is what reports the close (0) or
    // the error (-1).
    if (client.revents & (POLLIN | POLLHUP | POLLERR)) {
        const int r = ReadInto(s->client, &s->up, &buffer, nowUs);
        if (r < 0)
            return false;
        s->clientClosed = s->clientClosed || r == 0;
    }
    if (target.revents & (POLLIN | POLLHUP | POLLERR)) {
        const int r = ReadInto(s->target, &s->down, &buffer, nowUs);
        if (r < 0)
            return false;
        s->targetClosed = s->targetClosed || r == 0;
    }
    if (!Deliver(s->target, &s->up, nowUs) || !Deliver(s->client, &s->down, nowUs))
        return false;
    // A side that said its last word is told on, behind its last bytes.
    if (s->clientClosed && s->up.IsEmpty() && !s->upShut) {
        ::shutdown(s->target, SHUT_WR);
        s->upShut = true;
    }
    if (s->targetClosed && s->down.IsEmpty() && !s->downShut) {
        ::shutdown(s->client, SHUT_WR);
        s->downShut = true;
    }
    return !(s->upShut && s->downShut);
}

void CLinkHost::ServeDatagrams(const pollfd& near, const pollfd& far, uint64_t nowUs)
{
    static thread_local std::vector<uint8_t> buffer(kLargestDatagram);
    CDatagrams& d = *m_datagrams;
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    // Reads up to kReadsPerPass datagrams from one socket. Any failed receive, including having no
    // datagram waiting, ends the pass. Each datagram that is kept becomes one segment, so it
    // leaves as one datagram.
    const auto take = [&](NvSocket s, CLinkDirection* direction, bool fromClient) {
        for (int i = 0; i < kReadsPerPass; ++i) {
            sockaddr_in from{};
            const int n = NvRecvFrom(s, buffer.data(), static_cast<int>(buffer.size()), &from);
            if (n < 0 || static_cast<size_t>(n) > buffer.size())
                return;
            if (fromClient) {
                d.client = from;
                d.haveClient = true;
            }
            // Every datagram draws, lost or not, so a seed repeats a run.
            const bool lost = draw(d.random) < m_options.loss;
            if (lost || !direction->CanTake(nowUs)) {
                ++d.lost;
                continue;
            }
            direction->Put(buffer.data(), static_cast<size_t>(n), nowUs);
        }
    };
    if (near.revents & POLLIN)
        take(d.near, &d.up, true);
    if (far.revents & POLLIN)
        take(d.far, &d.down, false);
    const sockaddr_in target = Endpoint(m_options.targetAddress, m_options.targetPort);
    size_t size = 0;
    // Each due segment is one whole datagram. It is sent without checking the result and then
    // dropped from the queue. Replies that arrive before any client has sent are consumed and so
    // discarded.
    while (const uint8_t* due = d.up.Due(nowUs, &size)) {
        NvSendTo(d.far, due, static_cast<int>(size), target);
        d.up.Consume(size);
    }
    while (const uint8_t* due = d.down.Due(nowUs, &size)) {
        if (d.haveClient)
            NvSendTo(d.near, due, static_cast<int>(size), d.client);
        d.down.Consume(size);
    }
}

void CLinkHost::HandleControl(int fd)
{
    std::string line;
    if (!m_control->ReadCommand(fd, &line))
        return;
    // The reply is "ok", then the bytes carried up and down and the datagrams lost, separated by
    // spaces. lost is 0 without UDP.
    if (line == "stats") {
        const uint64_t lost = m_datagrams ? m_datagrams->lost : 0;
        m_control->ReplyAndClose(fd, "ok " + std::to_string(CarriedUp()) + " " + std::to_string(CarriedDown()) +
                                         " " + std::to_string(lost));
        return;
    }
    m_control->ReplyAndClose(fd, "error: unknown command");
}

int CLinkHost::Run(const volatile std::sig_atomic_t* stop)
{
    const CStopSignalGate signals;
    const CExitAfter exitAfter(m_options.exitAfterMs);
    std::vector<pollfd> fds;
    while (!*stop) {
        if (exitAfter.Reached(GetTickCountMs()))
            break;
        const uint64_t nowUs = LinkNowUs();
        uint64_t wakeUs = nowUs + kLongestWaitUs;
        fds.clear();
        fds.push_back(pollfd{m_listen, POLLIN, 0});
        Collect(&fds, nowUs, &wakeUs);
        const size_t controlFirst = fds.size();
        std::vector<int> controlClients;
        if (m_control) {
            fds.push_back(pollfd{m_control->ListenSocket(), POLLIN, 0});
            controlClients = m_control->Clients();
            for (int fd : controlClients)
                fds.push_back(pollfd{fd, POLLIN, 0});
        }
        // Rounded up: a wake a little late costs less than a spin.
        const uint64_t waitUs = wakeUs > nowUs ? wakeUs - nowUs : 0;
        // For example, a wait of 1500 us becomes 2 ms, and 0 stays 0.
        const uint32_t waitMs = static_cast<uint32_t>((waitUs + 999) / 1000);
        if (signals.Wait(&fds, exitAfter.Clip(waitMs, GetTickCountMs())) < 0)
            break;
        const uint64_t afterUs = LinkNowUs();
        for (size_t i = 0; i < m_sessions.size(); ++i) {
            CSession* s = m_sessions[i].get();
            // This loop covers only the sessions that Collect saw, and their poll entries sit at
            // 1+2i and 2+2i.
            if (!Serve(s, fds[1 + 2 * i], fds[2 + 2 * i], afterUs))
                EndSession(s);
        }
        if (m_datagrams)
            ServeDatagrams(fds[controlFirst - 2], fds[controlFirst - 1], afterUs);
        m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                        [](const auto& s) { return s->client == kNoSocket; }),
                         m_sessions.end());
        // Accept runs only after serving, because this pass's fds entries cover only the sessions
        // Collect saw. New sessions are first served on the next pass.
        if (fds[0].revents & POLLIN)
            Accept();
        if (m_control) {
            if (fds[controlFirst].revents & POLLIN)
                m_control->HandleAccept();
            for (size_t i = 0; i < controlClients.size(); ++i) {
                // Control client i was pushed at controlFirst+1+i from the same snapshot of
                // Clients(), so the indices still agree after HandleAccept adds clients.
                if (fds[controlFirst + 1 + i].revents != 0)
                    HandleControl(controlClients[i]);
            }
        }
    }
    return 0;
}
