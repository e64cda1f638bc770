#include "remote/DiscoveryServiceClient.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/SocketUtil.h"

#include <cstdio>

namespace {

std::string Join(const char* what, const std::string& why)
{
    return std::string(what) + ". " + why;
}

std::string Unrecognized(int code)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s (%d)", "Unrecognized response", code);
    return text;
}

std::string ConnectErrorText(int code)
{
    char text[64];
    std::snprintf(text, sizeof text, "Error #%d in connect()", code);
    return text;
}

}  // namespace

bool ReadDiscoveryAnswer(CNVMSG& record, CDiscoveryAnswer* answer, std::string* error)
{
    record.Rewind();
    const int code = record.GetCode();
    if (code == kDiscoveryErrorCode) {
        std::string text;
        if (!record.GetString(&text)) {
            *error = Unrecognized(code);
            return false;
        }
        *error = text;
        return false;
    }
    if (code != kDiscoveryAnswerCode) {
        *error = Unrecognized(code);
        return false;
    }
    uint8_t found = 0;
    uint8_t unused = 0;
    std::string address;
    int16_t port = 0;
    uint8_t publicPortOpen = 0;
    uint8_t relayMode = 0;
    if (!record.GetByte(&found)) {
        *error = Unrecognized(code);
        return false;
    }
    if (found == 0) {
        *error = "System not found";
        return false;
    }
    // A short answer must not hand half-read fields to the gateway connect.
    if (!record.GetByte(&unused) || !record.GetString(&address) || !record.GetShort(&port) ||
        !record.GetByte(&publicPortOpen) || !record.GetByte(&relayMode)) {
        *error = Unrecognized(code);
        return false;
    }
    answer->address = address;
    answer->port = static_cast<uint16_t>(port);
    answer->publicPortOpen = publicPortOpen != 0;
    answer->relayMode = relayMode != 0;
    return true;
}

CDiscoveryClient::CDiscoveryClient(const uint8_t address[4], uint16_t port)
{
    const NvSocket s = NvCreateTcpSocket();
    if (s == kNoSocket) {
        m_clientError = ConnectErrorText(NvLastSocketError());
        m_lastError = Join("Cannot connect to Discovery Service", m_clientError) + "\n";
        return;
    }
    if (NvConnect(s, MakeAddress(address[0], address[1], address[2], address[3], port)) != 0) {
        const int code = NvLastSocketError();
        NvCloseSocket(s);
        m_clientError = ConnectErrorText(code);
        m_lastError = Join("Cannot connect to Discovery Service", m_clientError) + "\n";
        return;
    }
    NvSetNoDelay(s, true);
    m_client.AttachSocket(s);
    m_connected = true;
}

bool CDiscoveryClient::FindGateway(const std::string& systemName, const std::string& serviceName)
{
    if (!m_client.IsConnected()) {
        m_lastError = Join("Not connected to Discovery Service", m_clientError);
        return false;
    }
    CNVMSG request(0, NV_MSG_DISCOVERY_LOOKUP);
    if (!request.PutString(systemName) || !request.PutString(serviceName)) {
        m_lastError = Join("Send failed", m_clientError);
        return false;
    }
    const uint8_t* image = request.GetWireImage();
    if (!m_client.SendAll(request.GetWireSize(), image)) {
        m_clientError = "Cannot Send";
        m_lastError = Join("Send failed", m_clientError);
        return false;
    }
    uint32_t lastReceive = GetTickCountMs();
    while (m_client.IsConnected()) {
        const int result = m_client.ReadMessage(kPollMs);
        if (result == NV_READ_READY) {
            const uint8_t* wire = m_client.TakeMessage();
            if (!wire)
                break;
            CNVMSG answer(wire);
            const int32_t size = answer.GetWireSize();
            CDiscoveryAnswer found;
            const bool ok = ReadDiscoveryAnswer(answer, &found, &m_lastError);
            m_client.RemoveMessage(wire, size);
            if (ok)
                m_found = found;
            return ok;
        }
        if (result == NV_READ_PROGRESS) {
            lastReceive = GetTickCountMs();
        } else if (result == NV_READ_NOTHING && ElapsedMs(lastReceive) > kIdleTimeoutMs) {
            m_clientError = "Timeout";
            m_client.Disconnect();
        }
    }
    m_lastError = "Communication to Discovery Service failed";
    return false;
}
