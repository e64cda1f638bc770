/*
 * Each accepted client becomes a session that moves through phases: request (reading the 38-byte
 * request), optionally silent, connecting (a non-blocking connect to the named system's gateway),
 * piping (bytes both ways through the up and down pipes, or copied where no pipe works), and
 * closing (what is left drains out). Collect publishes two poll entries per session in m_sessions
 * order, and Handle reads them back by index and dispatches by phase. End only closes sockets;
 * sessions leave m_sessions only in Tick and the destructor, so the indices Collect handed out
 * still match in Handle.
 */
#include "sim/RelayRole.h"

#include "common/CodePage.h"

#include <algorithm>
#include <cstring>

namespace {

// A connection accepted while this many sessions exist is closed at once.
constexpr size_t kMaxSessions = 128;
// Bytes held for one direction before the relay stops reading its source.
constexpr size_t kPipeHeld = 65536;
// In copy mode, a destination with this many bytes queued stops its source from being read.
constexpr size_t kPendingMax = 262144;
// One receive where a direction cannot splice, and what one direction may
// move in a pass before the other sessions get their turn.
constexpr size_t kPipeChunk = 262144;
// 4 MiB: with a 256 KiB chunk, a copying direction moves at most 16 full chunks per pass.
constexpr size_t kPassBytes = 4 * 1048576;

// Reads from a side only while its bytes have somewhere to go.
short ReadEvents(const CStreamPipe& pipe, const CServiceStream& to)
{
    // With an open pipe, reading waits for room in it; without one, it waits until the
    // destination's queue falls below kPendingMax.
    const bool room = pipe.IsOpen() ? pipe.HasRoom() : to.PendingOutput() < kPendingMax;
    return room ? POLLIN : 0;
}

// Whether a side still has to receive bytes, queued or in its pipe.
bool HasLeft(const CServiceStream& to, const CStreamPipe& pipe)
{
    return to.HasOutput() || pipe.Held() > 0;
}

short WriteEvents(const CServiceStream& to, const CStreamPipe& pipe)
{
    // Write interest only while something is queued for this side or held in the pipe feeding it.
    return HasLeft(to, pipe) ? POLLOUT : 0;
}

// A negative fd is skipped by poll: a side the relay has nothing to do with
// must not report a hang-up again and again.
pollfd Entry(NvSocket fd, short events)
{
    return pollfd{events != 0 ? fd : -1, events, 0};
}

} // namespace

// The name is the bytes before the first zero in bytes 0-31; the port is little-endian in bytes
// 32-35, so 0x50 0x00 0x00 0x00 gives 80. Bytes 36-37 are not read.
bool ParseRelayRequest(const uint8_t request[kRelayRequestSize], std::string* name, uint32_t* port)
{
    const void* zero = std::memchr(request, 0, 32);
    if (zero == nullptr)
        return false;
    name->assign(reinterpret_cast<const char*>(request), static_cast<const uint8_t*>(zero) - request);
    *port = static_cast<uint32_t>(request[32]) | (static_cast<uint32_t>(request[33]) << 8) |
            (static_cast<uint32_t>(request[34]) << 16) | (static_cast<uint32_t>(request[35]) << 24);
    return true;
}

// At most 31 bytes are copied, so byte 31 is always zero; a 40-byte challenge is cut to its first
// 31 bytes, and a short one is zero-filled.
std::array<uint8_t, kRelayReplySize> RelayReply(const std::string& challenge)
{
    std::array<uint8_t, kRelayReplySize> reply{};
    std::memcpy(reply.data(), challenge.data(), std::min(challenge.size(), kRelayReplySize - 1));
    return reply;
}

// m_chunk is sized once and reused by every copying pass of every session.
CRelayRole::CRelayRole(const CServicesSettings* settings, CServiceLog* log)
    : m_settings(settings), m_log(log), m_chunk(kPipeChunk)
{
}

CRelayRole::~CRelayRole()
{
    // Every stream goes before the base closes the listening socket.
    m_sessions.clear();
}

// Each pipe takes two descriptors, so a session needs six; with 128 sessions and a margin of 64
// that is 832.
bool CRelayRole::Open(uint32_t bindNetworkOrder, uint16_t port, std::string* error)
{
    // Two sockets and two pipes per relayed session.
    NvRaiseOpenFileLimit(6 * kMaxSessions + 64);
    return CServiceRole::Open(bindNetworkOrder, port, error);
}

// The listening socket is always entry 0; session i owns entries 1+2i (client) and 2+2i (gateway),
// both pushed even when unused (fd -1), so Handle can index them.
void CRelayRole::Collect(std::vector<pollfd>* fds)
{
    fds->push_back(pollfd{m_listen, POLLIN, 0});
    // Two entries per session, client then gateway.
    for (const auto& s : m_sessions) {
        pollfd client{-1, 0, 0};
        pollfd gateway{-1, 0, 0};
        switch (s->phase) {
        case EPhase::kRequest:
        case EPhase::kSilent:
            client = pollfd{s->client.Fd(), POLLIN, 0};
            break;
        // A non-blocking connect has finished, successfully or not, once the socket reports
        // writable.
        case EPhase::kConnecting:
            gateway = pollfd{s->gateway->Fd(), POLLOUT, 0};
            break;
        case EPhase::kPiping:
            client = Entry(s->client.Fd(),
                           static_cast<short>(ReadEvents(s->up, *s->gateway) | WriteEvents(s->client, s->down)));
            gateway = Entry(s->gateway->Fd(),
                            static_cast<short>(ReadEvents(s->down, s->client) | WriteEvents(*s->gateway, s->up)));
            break;
        // Nothing is read any more in closing; only what is still owed to each side is written.
        case EPhase::kClosing:
            client = Entry(s->client.Fd(), WriteEvents(s->client, s->down));
            if (s->gateway)
                gateway = Entry(s->gateway->Fd(), WriteEvents(*s->gateway, s->up));
            break;
        }
        fds->push_back(client);
        fds->push_back(gateway);
    }
}

// The session stays in m_sessions with a closed client; Handle then skips it and Tick removes it.
void CRelayRole::End(CSession* session)
{
    session->client.Close();
    if (session->gateway)
        session->gateway->Close();
}

// Reads at most the request plus kPipeHeld bytes, so a client may send its first gateway bytes
// right after the request, but only that many before the gateway connection exists.
void CRelayRole::OnRequest(CSession* session, uint32_t now)
{
    CServiceStream& client = session->client;
    if (client.Read(kRelayRequestSize + kPipeHeld, now) < 0) {
        End(session);
        return;
    }
    // A silenced session drops whatever the client sends until Tick lets it go after
    // kRelaySilentMs.
    if (session->phase == EPhase::kSilent) {
        client.In().clear();
        return;
    }
    if (client.In().size() < kRelayRequestSize)
        return;
    std::string name;
    uint32_t port = 0;
    if (!ParseRelayRequest(client.In().data(), &name, &port)) {
        m_log->Write("relay malformed");
        End(session);
        return;
    }
    m_log->Write("relay " + FromCodePage(name) + " " + std::to_string(port));
    // Bytes after the request are the client's first gateway bytes.
    client.In().erase(client.In().begin(), client.In().begin() + kRelayRequestSize);
    // The request is logged before the silent fault applies; since is reset so kRelaySilentMs
    // counts from here.
    if (m_settings->relayFault == ERelayFault::kSilent) {
        session->phase = EPhase::kSilent;
        session->since = now;
        client.In().clear();
        return;
    }
    // An unknown name closes the client without an answer.
    const CServiceSystem* system = m_settings->FindByWireName(name);
    if (system == nullptr) {
        End(session);
        return;
    }
    session->challenge = system->challenge;
    const NvSocket s = NvCreateTcpSocket();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(system->gatewayPort);
    to.sin_addr.s_addr = system->gatewayAddress;
    // A connect that reports would-block is still in progress; any other failure closes the new
    // socket and the client.
    if (s == kNoSocket || !NvSetBlocking(s, false) ||
        (NvConnect(s, to) != 0 && NvLastSocketError() != NV_WSAEWOULDBLOCK)) {
        if (s != kNoSocket)
            NvCloseSocket(s);
        End(session);
        return;
    }
    NvSetNoDelay(s, true);
    // since is reset so kRelayConnectMs counts from the start of the connect.
    session->gateway = std::make_unique<CServiceStream>(s, now);
    session->phase = EPhase::kConnecting;
    session->since = now;
}

// Runs on any event on the gateway in the connecting phase and first checks how the connect ended.
// The reply is queued to the client and the early bytes to the gateway before the pipes open;
// since Drain waits for an empty queue, these bytes always go out before anything piped. Open's
// result is not needed: a closed pipe means that direction copies.
void CRelayRole::OnConnected(CSession* session, uint32_t now)
{
    if (NvPendingConnectError(session->gateway->Fd()) != 0) {
        End(session);
        return;
    }
    const auto reply = RelayReply(session->challenge);
    session->client.Queue(reply.data(), reply.size());
    std::vector<uint8_t>& early = session->client.In();
    session->gateway->Queue(early.data(), early.size());
    early.clear();
    // Without a pipe (no descriptors left) that direction copies instead.
    session->up.Open();
    session->down.Open();
    session->phase = EPhase::kPiping;
    session->since = now;
    if (!session->client.Flush(now) || !session->gateway->Flush(now))
        End(session);
}

// Returns 0 when the direction has moved what it can for now, -1 when the source closed or failed,
// -2 when the destination failed.
int CRelayRole::Move(CServiceStream* from, CServiceStream* to, CStreamPipe* pipe, uint32_t now)
{
    // Moves on while the destination takes every byte at once; once it holds
    // some back, the rest waits for its POLLOUT.
    size_t moved = 0;
    while (moved < kPassBytes) {
        if (pipe->IsOpen()) {
            const int in = pipe->Fill(from, now);
            // -1 also comes back when splicing turned impossible while the pipe still held bytes;
            // either way the session moves to closing.
            if (in == -1)
                return -1;
            if (in == -2)
                continue;  // the pipe is gone: copies from here on
            const int out = pipe->Drain(to, now);
            // A failed drain counts as the destination failing.
            if (out < 0)
                return -2;
            if (in == 0 || pipe->Held() > 0)
                return 0;
            moved += static_cast<size_t>(out);
            continue;
        }
        // In copy mode the source is not read while the destination already has kPendingMax
        // queued.
        if (to->PendingOutput() >= kPendingMax)
            return 0;
        const int in = from->Receive(m_chunk.data(), m_chunk.size(), now);
        if (in <= 0)
            return in;
        // Send queues what the socket does not take now; false only when the connection failed.
        if (!to->Send(m_chunk.data(), static_cast<size_t>(in), now))
            return -2;
        moved += static_cast<size_t>(in);
        // A short read emptied the source: the next poll tells of more.
        if (to->HasOutput() || static_cast<size_t>(in) < m_chunk.size())
            return 0;
    }
    return 0;
}

// POLLERR on either side ends the session at once. Writable destinations are served first, then
// readable sources are moved; POLLHUP counts as readable so that Move sees the close and returns
// -1.
void CRelayRole::Pipe(CSession* session, short clientEvents, short gatewayEvents, uint32_t now)
{
    CServiceStream& client = session->client;
    CServiceStream& gateway = *session->gateway;
    if ((clientEvents | gatewayEvents) & POLLERR) {
        End(session);
        return;
    }
    struct CDirection {
        CServiceStream* from;
        CServiceStream* to;
        CStreamPipe* pipe;
        short fromEvents;
        short toEvents;
    };
    const CDirection directions[] = {{&client, &gateway, &session->up, clientEvents, gatewayEvents},
                                     {&gateway, &client, &session->down, gatewayEvents, clientEvents}};
    // A destination gets what was queued for it before what its pipe holds.
    for (const CDirection& d : directions) {
        // Flush comes before Drain because Drain moves nothing while the destination still has
        // queued bytes.
        if ((d.toEvents & POLLOUT) && (!d.to->Flush(now) || d.pipe->Drain(d.to, now) < 0)) {
            End(session);
            return;
        }
    }
    for (const CDirection& d : directions) {
        // Once one direction has switched the session to closing, the other direction is not read
        // in this call.
        if (session->phase != EPhase::kPiping || !(d.fromEvents & (POLLIN | POLLHUP)))
            continue;
        const int result = Move(d.from, d.to, d.pipe, now);
        if (result == -2) {
            End(session);
            return;
        }
        if (result == -1) {
            // One side is done: what the other still has to receive goes out,
            // then both close.
            session->phase = EPhase::kClosing;
            session->since = now;
        }
    }
    // Closing ends here once nothing is queued or held in either direction; otherwise Tick ends it
    // after kRelayClosingMs.
    if (session->phase == EPhase::kClosing && !HasLeft(client, session->down) && !HasLeft(gateway, session->up))
        End(session);
}

// count - 1 entries belong to sessions, two each: a count of 7 covers at most 3 sessions. Sessions
// accepted below have no entries yet, so the min keeps this loop to the sessions Collect saw.
void CRelayRole::Handle(const pollfd* fds, size_t count, uint32_t now)
{
    const size_t sessions = std::min((count - 1) / 2, m_sessions.size());
    for (size_t i = 0; i < sessions; ++i) {
        CSession* session = m_sessions[i].get();
        const short clientEvents = fds[1 + 2 * i].revents;
        const short gatewayEvents = fds[2 + 2 * i].revents;
        if ((clientEvents | gatewayEvents) == 0 || !session->client.IsOpen())
            continue;
        switch (session->phase) {
        case EPhase::kRequest:
        case EPhase::kSilent:
            OnRequest(session, now);
            break;
        case EPhase::kConnecting:
            OnConnected(session, now);
            break;
        case EPhase::kPiping:
        case EPhase::kClosing:
            Pipe(session, clientEvents, gatewayEvents, now);
            break;
        }
    }
    if (count > 0 && (fds[0].revents & POLLIN)) {
        const NvSocket s = AcceptService(m_listen);
        // At the session cap or under the refuse fault, the connection is accepted only to be
        // closed without a reply.
        if (s != kNoSocket && (m_sessions.size() >= kMaxSessions || m_settings->relayFault == ERelayFault::kRefuse))
            NvCloseSocket(s);
        else if (s != kNoSocket)
            m_sessions.push_back(std::make_unique<CSession>(s, now));
    }
}

// Phase limits are measured from since with unsigned differences, so they hold across a tick
// wraparound. Expired sessions are ended here, and then every session whose client is closed,
// including those ended in Handle, is removed.
void CRelayRole::Tick(uint32_t now)
{
    for (auto& s : m_sessions) {
        const uint32_t inPhase = now - s->since;
        bool expired = false;
        switch (s->phase) {
        case EPhase::kRequest:
            expired = inPhase >= kRelayRequestMs;
            break;
        case EPhase::kSilent:
            expired = inPhase >= kRelaySilentMs;
            break;
        case EPhase::kConnecting:
            expired = inPhase >= kRelayConnectMs;
            break;
        case EPhase::kPiping:
            // A relayed session expires only when both sides have been idle for kRelayIdleMs.
            expired = now - s->client.LastActive() >= kRelayIdleMs && now - s->gateway->LastActive() >= kRelayIdleMs;
            break;
        case EPhase::kClosing:
            expired = inPhase >= kRelayClosingMs;
            break;
        }
        if (expired)
            End(s.get());
    }
    // Destroying a session closes its client, its gateway and both pipes.
    m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                    [](const std::unique_ptr<CSession>& s) { return !s->client.IsOpen(); }),
                     m_sessions.end());
}
