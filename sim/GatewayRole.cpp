#include "sim/GatewayRole.h"

#include "sim/LoginCheck.h"

CGatewayRole::CGatewayRole(const CGatewaySettings* settings, CRecordLog* log, CGatewayFiles* files)
    : m_settings(settings), m_log(log), m_files(files)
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
    m_listen = NvCreateTcpSocket();
    if (m_listen == kNoSocket) {
        *error = "cannot create a TCP socket";
        return false;
    }
    NvSetReuseAddress(m_listen, true);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = bindAddressNetworkOrder;
    sockaddr_in bound{};
    if (!NvBind(m_listen, local) || !NvListen(m_listen, 4) || !NvLocalAddress(m_listen, &bound) ||
        !NvSetBlocking(m_listen, false)) {
        *error = "cannot listen on TCP port " + std::to_string(port) + " (error " +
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
    sockaddr_in peer{};
    const NvSocket s = NvAccept(m_listen, &peer);
    if (s == kNoSocket)
        return;
    Drop();
    NvSetBlocking(s, false);
    NvSetNoDelay(s, true);
    m_connection = s;
    m_state = std::make_unique<CGatewayConnection>(m_settings, m_log, MakeChallenge, m_files);
}

void CGatewayRole::HandleReadable(uint32_t now)
{
    if (m_connection == kNoSocket)
        return;
    uint8_t buffer[65536];
    const int n = NvRecv(m_connection, buffer, sizeof buffer);
    if (n < 0 && NvLastSocketError() == NV_WSAEWOULDBLOCK)
        return;
    if (n <= 0 || !m_state->Receive(buffer, static_cast<size_t>(n), now)) {
        Drop();
        return;
    }
    Flush(now);
}

bool CGatewayRole::WantsWrite(uint32_t now)
{
    return m_connection != kNoSocket && !m_state->Output(now).empty();
}

bool CGatewayRole::NextDue(uint32_t* tick) const
{
    return m_connection != kNoSocket && m_state->NextDue(tick);
}

void CGatewayRole::Flush(uint32_t now)
{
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
