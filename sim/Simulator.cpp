/*
 * Runs one simulated system. Open creates the enabled roles over the shared CSimSettings and
 * announces their ports on out, and Run serves every role's sockets from one poll loop until it is
 * stopped. Each pass rebuilds the poll set from scratch, with a parallel watched vector telling
 * which role owns each entry. It then dispatches the ready sockets and ends with a gateway Flush
 * for timed work. Control lines from the control channel change the same settings the roles read,
 * and HandleControl carries out the one request, a gateway drop, that the settings cannot perform
 * themselves.
 */
#include "sim/Simulator.h"

#include "platform/Clock.h"
#include "sim/RunLoop.h"

#include <algorithm>
#include <poll.h>

namespace {

// The longest poll wait when no gateway deadline is nearer, so the loop checks *stop and the exit
// time at least once a second even if nothing wakes it.
constexpr uint32_t kIdleWakeMs = 1000;

// Source of the fd in the poll set, so that the loop knows whom to call.
enum class EFdKind { kDiscovery, kBrick, kGatewayListen, kGatewayConnection, kControlListen, kControlClient };

// index is the socket's position in its role's Sockets() list; for a control client it is the fd
// itself, and for single-socket entries it is 0.
struct CWatched {
    EFdKind kind;
    size_t index;
};

} // namespace

// Steps run in order, and the first failure returns false with *error set. The brick role takes
// the discovery ports itself, so a separate discovery role is made only without --brick and with a
// non-empty port list. Every port line is written before READY and the stream is flushed, so a
// reader that waits for READY can find all the KEY=VALUE lines already there.
bool CSimulator::Open(const CSimOptions& options, std::FILE* out, std::string* error)
{
    if (!options.logPath.empty() && !m_log.Open(options.logPath)) {
        *error = "cannot open the record log " + options.logPath;
        return false;
    }
    if (!m_settings->store.Open(options.rootPath, error))
        return false;
    if (options.gateway) {
        m_gateway = std::make_unique<CGatewayRole>(&m_settings->gateway, &m_log, &m_settings->store,
                                                   &m_settings->cut);
        if (!m_gateway->Open(options.gatewayBindNetworkOrder, options.gatewayPort, error))
            return false;
    }
    if (options.brick) {
        if (!m_flash.Open(options.flashPath, options.flashInitialPath, error))
            return false;
        m_brick = std::make_unique<CBrickRole>(&m_settings->brick, &m_settings->discovery, &m_flash);
        if (!m_brick->Open(options.discoveryPorts, options.gatewayBindNetworkOrder, options.brickPort, error))
            return false;
    } else if (!options.discoveryPorts.empty()) {
        m_discovery = std::make_unique<CDiscoveryRole>(&m_settings->discovery);
        if (!m_discovery->Open(options.discoveryPorts, error))
            return false;
    }
    if (!options.controlPath.empty()) {
        m_control = std::make_unique<CControlChannel>();
        if (!m_control->Open(options.controlPath, error))
            return false;
    }
    std::fprintf(out, "ROOT=%s\n", m_settings->store.Root().c_str());
    if (m_gateway)
        std::fprintf(out, "GATEWAY_PORT=%u\n", static_cast<unsigned>(m_gateway->Port()));
    if (m_discovery) {
        for (uint16_t port : m_discovery->BoundPorts())
            std::fprintf(out, "DISCOVERY_PORT=%u\n", static_cast<unsigned>(port));
    }
    if (m_brick) {
        for (uint16_t port : m_brick->ConfigPorts())
            std::fprintf(out, "DISCOVERY_PORT=%u\n", static_cast<unsigned>(port));
        std::fprintf(out, "BRICK_PORT=%u\n", static_cast<unsigned>(m_brick->LoaderPort()));
        std::fprintf(out, "BRICK_REPLY_PORT=%u\n", static_cast<unsigned>(m_brick->ReplyPort()));
        std::fprintf(out, "FLASH_FILE=%s\n", m_flash.Path().c_str());
    }
    std::fprintf(out, "READY\n");
    std::fflush(out);
    return true;
}

// Returns without replying when ReadCommand yields no line. Otherwise the reply ends the exchange
// with the client: "ok", "ok " plus the message from ApplyControlLine, or "error: " plus that
// message.
void CSimulator::HandleControl(int fd)
{
    std::string line;
    if (!m_control->ReadCommand(fd, &line))
        return;
    std::string message;
    const bool ok = ApplyControlLine(line, m_settings, &message);
    // ApplyControlLine only marks a drop request in the settings, and the gateway is dropped here.
    // The mark is cleared first so the drop happens once, and without a gateway role the request
    // is simply discarded.
    if (m_settings->dropRequested) {
        m_settings->dropRequested = false;
        if (m_gateway)
            m_gateway->Drop();
    }
    if (ok)
        m_control->ReplyAndClose(fd, message.empty() ? "ok" : "ok " + message);
    else
        m_control->ReplyAndClose(fd, "error: " + message);
}

int CSimulator::Run(const volatile std::sig_atomic_t* stop, uint32_t exitAfterMs)
{
    const CStopSignalGate signals;
    const CExitAfter exitAfter(exitAfterMs);
    std::vector<pollfd> fds;
    std::vector<CWatched> watched;
    // *stop is read once per pass, so a stop takes effect when the current wait returns.
    while (!*stop) {
        uint32_t now = GetTickCountMs();
        if (exitAfter.Reached(now))
            break;
        fds.clear();
        watched.clear();
        auto watch = [&](int fd, short events, EFdKind kind, size_t index) {
            fds.push_back(pollfd{fd, events, 0});
            watched.push_back(CWatched{kind, index});
        };
        if (m_discovery) {
            for (size_t i = 0; i < m_discovery->Sockets().size(); ++i)
                watch(m_discovery->Sockets()[i], POLLIN, EFdKind::kDiscovery, i);
        }
        if (m_brick) {
            for (size_t i = 0; i < m_brick->Sockets().size(); ++i)
                watch(m_brick->Sockets()[i], POLLIN, EFdKind::kBrick, i);
        }
        uint32_t waitMs = kIdleWakeMs;
        if (m_gateway) {
            if (m_gateway->ListenSocket() != kNoSocket)
                watch(m_gateway->ListenSocket(), POLLIN, EFdKind::kGatewayListen, 0);
            if (m_gateway->ConnectionSocket() != kNoSocket) {
                // During a write pause the peer's bytes wait in the socket.
                const short events = static_cast<short>((m_gateway->WantsRead(now) ? POLLIN : 0) |
                                                        (m_gateway->WantsWrite(now) ? POLLOUT : 0));
                watch(m_gateway->ConnectionSocket(), events, EFdKind::kGatewayConnection, 0);
            }
            uint32_t due = 0;
            if (m_gateway->NextDue(&due)) {
                // The unsigned difference, read as signed, survives tick wraparound: due 5 with
                // now 0xFFFFFFF0 gives left 21. A deadline already past gives left <= 0 and a wait
                // of 0.
                const auto left = static_cast<int32_t>(due - now);
                waitMs = left <= 0 ? 0 : std::min<uint32_t>(waitMs, static_cast<uint32_t>(left));
            }
        }
        if (m_control) {
            watch(m_control->ListenSocket(), POLLIN, EFdKind::kControlListen, 0);
            // The fd itself is stored as the index, so HandleControl gets it back without a
            // lookup.
            for (int fd : m_control->Clients())
                watch(fd, POLLIN, EFdKind::kControlClient, static_cast<size_t>(fd));
        }
        // exitAfter.Clip shortens the wait so the exit time is not overslept. A negative result
        // ends the loop, and Run still returns 0.
        const int ready = signals.Wait(&fds, exitAfter.Clip(waitMs, now));
        if (ready < 0)
            break;
        // Read again after the wait so that handlers and the final Flush see the time of waking,
        // not the time the poll set was built.
        now = GetTickCountMs();
        // Entries without events are skipped; with ready 0 (a timeout) the loop body never runs.
        for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            switch (watched[i].kind) {
            // The gateway's port goes into the answer, or 0 without a gateway role. The last
            // argument is false while the gateway reports IsDown.
            case EFdKind::kDiscovery:
                // A rebooting system answers nothing.
                m_discovery->HandleReadable(watched[i].index, m_gateway ? m_gateway->Port() : 0,
                                            !(m_gateway && m_gateway->IsDown()));
                break;
            case EFdKind::kBrick:
                // A rebooting board loses its gateway connection too.
                if (m_brick->HandleReadable(watched[i].index, m_gateway ? m_gateway->Port() : 0,
                                            !(m_gateway && m_gateway->IsDown()), now) &&
                    m_gateway)
                    m_gateway->Drop();
                break;
            case EFdKind::kGatewayListen:
                m_gateway->HandleAccept();
                break;
            case EFdKind::kGatewayConnection:
                // The connection may have been replaced by an accept above.
                if (m_gateway->ConnectionSocket() == fds[i].fd) {
                    // POLLHUP and POLLERR also go to HandleReadable so that a closed peer is
                    // noticed. Only a readiness without any of these three, meaning POLLOUT, leads
                    // to Flush.
                    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                        m_gateway->HandleReadable(now);
                    else
                        m_gateway->Flush(now);
                }
                break;
            case EFdKind::kControlListen:
                m_control->HandleAccept();
                break;
            case EFdKind::kControlClient:
                HandleControl(static_cast<int>(watched[i].index));
                break;
            }
        }
        // Delayed answers that fell due while nothing was readable, and the
        // end of a reboot.
        if (m_gateway)
            m_gateway->Flush(now);
    }
    return 0;
}
