/*
 * Parses the discovery service's answer and runs the lookup conversation for CDiscoveryClient. The
 * constructor connects through CSocketNV. FindGateway sends one lookup record, waits for the first
 * complete record, and hands it to ReadDiscoveryAnswer. That turns it into the found address and
 * port, or puts an error text in m_lastError. m_found changes only on a good answer, so after a
 * failure its defaults (port 65535) stay.
 */
#include "remote/DiscoveryServiceClient.h"

#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/SocketUtil.h"
#include "protocol/StatusSink.h"

#include <cstdio>

namespace {

std::string Join(const char* what, const std::string& why)
{
    return std::string(what) + ". " + why;
}

std::string Unrecognized(int code)
{
    char text[64];
    // Gives e.g. "Unrecognized response (17)" for code 17.
    std::snprintf(text, sizeof text, "%s (%d)", "Unrecognized response", code);
    return text;
}

}  // namespace

bool ReadDiscoveryAnswer(CNVMSG& record, CDiscoveryAnswer* answer, std::string* error)
{
    // Reading starts at the record's first field.
    record.Rewind();
    const int code = record.GetCode();
    // An 18000 record carries the service's own text, passed on unchanged; one without a string
    // counts as unrecognized.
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
    // The byte after the found flag is read only to get to the address.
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
    // The port arrives as a signed short; the cast gives back its 16-bit value, e.g. -1 becomes
    // 65535.
    answer->port = static_cast<uint16_t>(port);
    answer->publicPortOpen = publicPortOpen != 0;
    answer->relayMode = relayMode != 0;
    return true;
}

// The CSocketNV constructor connects. A failure keeps the client object, so the destructor's Close
// and GetErrorText still have one to use.
CDiscoveryClient::CDiscoveryClient(const uint8_t address[4], uint16_t port, CStatusSink* sink)
    : m_sink(sink), m_client(std::make_unique<CSocketNV>(address, port, static_cast<int32_t>(kIdleTimeoutMs), sink))
{
    if (m_client->IsConnected())
        m_connected = true;
    else
        m_lastError = Join("Cannot connect to Discovery Service", m_client->GetErrorText()) + "\n";
}

CDiscoveryClient::~CDiscoveryClient()
{
    m_client->Close("Destructor");
}

bool CDiscoveryClient::FindGateway(const std::string& systemName, const std::string& serviceName)
{
    if (!m_client->IsOpen()) {
        m_lastError = Join("Not connected to Discovery Service", m_client->GetErrorText());
        return false;
    }
    CNVMSG request(0, NV_MSG_DISCOVERY_LOOKUP);
    request.PutString(systemName);
    request.PutString(serviceName);
    if (!m_client->Send(request.GetWireSize(), request.GetWireImage(), true)) {
        m_lastError = Join("Send failed", m_client->GetErrorText());
        return false;
    }
    // The client closes itself after 60 s without data, which ends the wait.
    while (m_client->IsOpen()) {
        if (m_client->ReceiveMessage()) {
            CNVMSG answer(m_client->GetMessage());
            CDiscoveryAnswer found;
            // Only the first complete record is taken, whatever its code; a failure writes its
            // reason straight into m_lastError.
            const bool ok = ReadDiscoveryAnswer(answer, &found, &m_lastError);
            if (ok)
                m_found = found;
            return ok;
        }
        // A stop from the sink ends the wait as a closed client does, with the same message.
        if (m_sink && !m_sink->CanContinue())
            break;
        WaitReadable(m_client->GetSocket(), kPollMs);
    }
    m_lastError = "Communication to Discovery Service failed";
    return false;
}
