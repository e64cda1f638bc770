/*
 * Starts the switched-on server roles and an optional control channel, then drives them all from
 * one poll loop. Open must come first: it builds the roles in a fixed order (discovery, address,
 * relay), gives each the same settings pointer that control lines later change, and prints their
 * ports and READY. Each pass of Run rebuilds the pollfd list, recording where each role's
 * descriptors start, so that after the wait each role is handed back only its own slice. Every
 * role is then ticked, whether or not anything was ready.
 */
#include "sim/ServicesHost.h"

#include "platform/Clock.h"
#include "sim/AddressServerRole.h"
#include "sim/DiscoveryServiceRole.h"
#include "sim/RelayRole.h"
#include "sim/RunLoop.h"

namespace {

// Idle limits and the slow answer are checked this often.
constexpr uint32_t kTickMs = 100;

} // namespace

// A role that fails to open is destroyed here, and roles opened before it stay in m_roles; the
// caller only gets false with the role's error. No output is written on failure, so READY means
// every requested role opened.
bool CServicesHost::Open(const CServicesOptions& options, std::FILE* out, std::string* error)
{
    if (!options.logPath.empty() && !m_log.Open(options.logPath)) {
        *error = "cannot open the log " + options.logPath;
        return false;
    }
    // The port lines are gathered here and written in one go after the last role opened, so a
    // reader never sees a partial list.
    std::string lines;
    if (options.discovery) {
        auto role = std::make_unique<CDiscoveryServiceRole>(m_settings, &m_log);
        if (!role->Open(options.bindNetworkOrder, options.discoveryPort, error))
            return false;
        lines += "DISCOVERY_SERVICE_PORT=" + std::to_string(role->Port()) + "\n";
        m_roles.push_back(std::move(role));
    }
    if (options.address) {
        auto role = std::make_unique<CAddressServerRole>(m_settings, &m_log);
        if (!role->Open(options.bindNetworkOrder, options.addressPort, error))
            return false;
        lines += "ADDRESS_SERVER_PORT=" + std::to_string(role->Port()) + "\n";
        m_roles.push_back(std::move(role));
    }
    if (options.relay) {
        auto role = std::make_unique<CRelayRole>(m_settings, &m_log);
        if (!role->Open(options.bindNetworkOrder, options.relayPort, error))
            return false;
        lines += "RELAY_PORT=" + std::to_string(role->Port()) + "\n";
        m_roles.push_back(std::move(role));
    }
    if (!options.controlPath.empty()) {
        m_control = std::make_unique<CControlChannel>();
        if (!m_control->Open(options.controlPath, error))
            return false;
    }
    // The flush matters when out is a pipe, where stdio buffers fully and the reader would
    // otherwise wait for READY.
    std::fprintf(out, "%sREADY\n", lines.c_str());
    std::fflush(out);
    return true;
}

// A command that cannot be read yet gets no reply here; a complete one gets exactly one reply,
// "ok" or "error: " plus the reason, and the connection is then closed.
void CServicesHost::HandleControl(int fd)
{
    std::string line;
    if (!m_control->ReadCommand(fd, &line))
        return;
    std::string message;
    if (ApplyServicesControlLine(line, m_settings, &message))
        m_control->ReplyAndClose(fd, "ok");
    else
        m_control->ReplyAndClose(fd, "error: " + message);
}

// The result is 0 whether the loop ends on *stop, on the time limit or on a failed wait.
int CServicesHost::Run(const volatile std::sig_atomic_t* stop, uint32_t exitAfterMs)
{
    const CStopSignalGate signals;
    const CExitAfter exitAfter(exitAfterMs);
    std::vector<pollfd> fds;
    // firsts[r] is the index in fds of role r's first descriptor.
    std::vector<size_t> firsts;
    while (!*stop) {
        const uint32_t now = GetTickCountMs();
        if (exitAfter.Reached(now))
            break;
        fds.clear();
        firsts.clear();
        for (auto& role : m_roles) {
            firsts.push_back(fds.size());
            role->Collect(&fds);
        }
        const size_t controlFirst = fds.size();
        std::vector<int> controlClients;
        if (m_control) {
            fds.push_back(pollfd{m_control->ListenSocket(), POLLIN, 0});
            // The client list is copied before the wait, so its indices still match fds even if
            // HandleAccept adds a client later in this pass.
            controlClients = m_control->Clients();
            for (int fd : controlClients)
                fds.push_back(pollfd{fd, POLLIN, 0});
        }
        // The wait lasts at most kTickMs, shortened so it does not run past the exit time.
        const int ready = signals.Wait(&fds, exitAfter.Clip(kTickMs, now));
        if (ready < 0)
            break;
        const uint32_t after = GetTickCountMs();
        if (ready > 0) {
            for (size_t r = 0; r < m_roles.size(); ++r) {
                // With roles collecting 2, 1 and 3 descriptors, firsts is 0, 2, 3 and controlFirst
                // is 6; role 1 gets fds[2] with count 1.
                const size_t end = r + 1 < m_roles.size() ? firsts[r + 1] : controlFirst;
                m_roles[r]->Handle(fds.data() + firsts[r], end - firsts[r], after);
            }
            if (m_control) {
                if (fds[controlFirst].revents & POLLIN)
                    m_control->HandleAccept();
                for (size_t i = 0; i < controlClients.size(); ++i) {
                    if (fds[controlFirst + 1 + i].revents != 0)
                        HandleControl(controlClients[i]);
                }
            }
        }
        // Tick runs on timeouts too, so time-based checks happen about every kTickMs even when no
        // socket is ready.
        for (auto& role : m_roles)
            role->Tick(after);
    }
    return 0;
}
