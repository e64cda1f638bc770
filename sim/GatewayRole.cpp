#include "sim/GatewayRole.h"

#include "sim/LoginCheck.h"

namespace {

// When listening fails at the end of a reboot (the port taken meanwhile),
// the next attempt comes this much later.
constexpr uint32_t kRelistenRetryMs = 100;
// Receive buffer of a gateway with a write pace (the kernel doubles it).
constexpr int kPacedReceiveBuffer = 128 * 1024;

} // namespace

CGatewayRole::CGatewayRole(const CGatewaySettings* settings, CRecordLog* log, CFileStore* store,
                           CTransferCut* cut)
    : m_settings(settings), m_log(log), m_store(store), m_cut(cut)
{
}

CGatewayRole::~CGatewayRole()
{
    Drop();
    if (m_listen != kNoSocket)
        NvCloseSocket(m_listen);
}

bool CGatewayRole::Open(uint32_t bindAddressNetworkOrder, uint16_t port, std::string* error)
{
    m_bindAddress = bindAddressNetworkOrder;
    m_port = port;
    return Listen(error);
}

bool CGatewayRole::Listen(std::string* error)
{
    m_listen = NvCreateTcpSocket();
    if (m_listen == kNoSocket) {
        *error = "cannot create a TCP socket";
        return false;
    }
    NvSetReuseAddress(m_listen, true);
    if (m_settings->writeKibPerS != 0) {
        // A paced system buffers little, as a controller does: with the
        // megabytes a receive window can grow to here, the utility would
        // finish sending long before the data is written and then wait on
        // its last check. Set before listening, so accepted sockets inherit it.
        const int bytes = kPacedReceiveBuffer;
        ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(m_port);
    local.sin_addr.s_addr = m_bindAddress;
    sockaddr_in bound{};
    if (!NvBind(m_listen, local) || !NvListen(m_listen, 4) || !NvLocalAddress(m_listen, &bound) ||
        !NvSetBlocking(m_listen, false)) {
        *error = "cannot listen on TCP port " + std::to_string(m_port) + " (error " +
                 std::to_string(NvLastSocketError()) + ")";
        NvCloseSocket(m_listen);
        m_listen = kNoSocket;
        return false;
    }
    m_port = ntohs(bound.sin_port);
    return true;
}

void CGatewayRole::HandleAccept()
{
    if (m_listen == kNoSocket)
        return;
    sockaddr_in peer{};
    const NvSocket s = NvAccept(m_listen, &peer);
    if (s == kNoSocket)
        return;
    Drop();
    NvSetBlocking(s, false);
    NvSetNoDelay(s, true);
    m_connection = s;
    m_state = std::make_unique<CGatewayConnection>(m_settings, m_log, MakeChallenge, m_store, m_cut);
}

void CGatewayRole::HandleReadable(uint32_t now)
{
    if (m_connection == kNoSocket)
        return;
    // One buffer for the life of the simulator, which has one thread: large
    // reads keep an upload of 100000-byte chunks to a few calls per chunk.
    static uint8_t buffer[262144];
    const int n = NvRecv(m_connection, buffer, sizeof buffer);
    if (n < 0 && NvLastSocketError() == NV_WSAEWOULDBLOCK)
        return;
    if (n <= 0 || !m_state->Receive(buffer, static_cast<size_t>(n), now)) {
        Drop();
        return;
    }
    if (m_state->RebootRequested())
        StartReboot(now);
    Flush(now);
}

void CGatewayRole::StartReboot(uint32_t now)
{
    // At once and for good are both a reboot; only a real pause closes the port.
    if (m_down || (m_settings->rebootMs == 0 && !m_settings->neverReturn))
        return;
    if (m_listen != kNoSocket)
        NvCloseSocket(m_listen);
    m_listen = kNoSocket;
    m_down = true;
    m_backAt = now + m_settings->rebootMs;
}

void CGatewayRole::EndRebootIfDue(uint32_t now)
{
    if (!m_down || m_settings->neverReturn || static_cast<int32_t>(now - m_backAt) < 0)
        return;
    std::string error;
    if (Listen(&error))
        m_down = false;
    else
        m_backAt = now + kRelistenRetryMs;
}

bool CGatewayRole::WantsWrite(uint32_t now)
{
    return m_connection != kNoSocket && !m_state->Output(now).empty();
}

bool CGatewayRole::NextDue(uint32_t* tick) const
{
    bool any = false;
    auto consider = [&](uint32_t t) {
        if (!any || static_cast<int32_t>(t - *tick) < 0)
            *tick = t;
        any = true;
    };
    if (m_down && !m_settings->neverReturn)
        consider(m_backAt);
    uint32_t due = 0;
    if (m_connection != kNoSocket && m_state->NextDue(&due))
        consider(due);
    return any;
}

void CGatewayRole::Flush(uint32_t now)
{
    EndRebootIfDue(now);
    if (m_connection == kNoSocket)
        return;
    const std::vector<uint8_t>& out = m_state->Output(now);
    if (!out.empty()) {
        const int n = NvSend(m_connection, out.data(), static_cast<int>(out.size()));
        if (n < 0 && NvLastSocketError() != NV_WSAEWOULDBLOCK) {
            Drop();
            return;
        }
        if (n > 0)
            m_state->Sent(static_cast<size_t>(n));
    }
    if (m_state->ShouldClose())
        Drop();
}

void CGatewayRole::Drop()
{
    if (m_connection != kNoSocket)
        NvCloseSocket(m_connection);
    m_connection = kNoSocket;
    m_state.reset();
}
