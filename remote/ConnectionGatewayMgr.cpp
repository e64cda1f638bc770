/*
 * Keeps one current gateway manager and drives it through connect, greeting, login and version
 * read. The constructor tries the direct or the relay path, falls back from relay to direct once,
 * and sends the greeting on whichever socket came up. ConnectGateway then runs Login (challenge,
 * then the login record) and GetVersion in that order, and each failing step leaves its text in
 * m_lastError for GetGatewayMgrError. Every wait loops on the client's receive and asks the sink
 * between passes. Only DisposeGatewayMgr clears the global.
 */
#include "remote/ConnectionGatewayMgr.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "protocol/LoginResponse.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/SocketUtil.h"
#include "protocol/StatusSink.h"
#include "remote/ConnectWithin.h"
#include "remote/RelayServer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The current manager. It is set from ConnectGateway until DisposeGatewayMgr, even after a failed
// connect or login, so a second ConnectGateway without a dispose is refused.
CConnectionGatewayMgr* g_pGatewayMgr = nullptr;

// Sent as the login record's first integer, and kLoginTrailer as its last, as they stand.
constexpr int kLoginVersion = 348;
constexpr int kLoginTrailer = 2;
constexpr int32_t kLoginCapacity = 256;

// Status lines are optional: a null sink just drops them.
void Report(CStatusSink* sink, const std::string& line)
{
    if (sink)
        sink->ShowStatus(line);
}

// Joins a step's failure with the socket's reason, e.g. ("Cannot connect", "refused") gives
// "Cannot connect. refused".
std::string Join(const char* what, const std::string& why)
{
    return std::string(what) + ". " + why;
}

uint16_t RelayPort()
{
    // 0: the setting is missing from the file and from the table.
    const uint16_t port = RelayServerPort();
    // Falls back to kDefaultRelayPort (7576), so the relay connect never aims at port 0.
    return port == 0 ? kDefaultRelayPort : port;
}

}  // namespace

// Relay mode tries the relay first and, when that fails, drops its socket and tries the direct
// address once; otherwise only the direct way is tried. m_lastError keeps the reason of the last
// failed attempt, so after relay-then-direct fails it is the direct one's.
CConnectionGatewayMgr::CConnectionGatewayMgr(const std::string& systemName, const std::string& addressText,
                                             uint16_t port, bool relayMode, CStatusSink* sink)
    : m_sink(sink)
{
    bool made = false;
    if (!relayMode) {
        // A failed ConnectDirect has left its "Cannot connect" error.
        made = ConnectDirect(addressText, port, sink);
        if (!made)
            Report(sink, "Direct connection failed.");
    } else {
        made = ConnectRelay(systemName, port, sink);
        if (!made) {
            Report(sink, "Relay connection failed.");
            // Closes the relay socket before the direct try; ConnectDirect's own DropClient then
            // finds none.
            DropClient();
            made = ConnectDirect(addressText, port, sink);
        }
    }
    // m_connected is set only here, once either path has left a connected client.
    if (made) {
        // The gateway protocol starts with the same preamble either way.
        m_client->Send(kGatewayGreetingSize, reinterpret_cast<const uint8_t*>(kGatewayGreeting), true);
        m_connected = true;
    }
}

CConnectionGatewayMgr::~CConnectionGatewayMgr()
{
    // Without close-on-dispose the connection now belongs to the session.
    if (m_client && m_closeOnDispose)
        m_client->Close("Destructor");
}

// Closes and frees the current client, if any, so each attempt starts from a fresh CSocketNV;
// until a new one exists, ClientErrorText is empty.
void CConnectionGatewayMgr::DropClient()
{
    if (m_client)
        m_client->Close("Destructor");
    m_client.reset();
}

std::string CConnectionGatewayMgr::ClientErrorText() const
{
    // Empty without a client, so Join then ends in ". ".
    return m_client ? m_client->GetErrorText() : std::string();
}

bool CConnectionGatewayMgr::ConnectDirect(const std::string& addressText, uint16_t port, CStatusSink* sink)
{
    Report(sink, "Connecting to System at " + addressText + ":" + std::to_string(port) + "...");
    DropClient();
    // The CSocketNV constructor makes the connect itself, with the 60 s idle limit and the sink,
    // and IsConnected reports how it went.
    m_client = std::make_unique<CSocketNV>(addressText, port, kIdleTimeoutMs, sink);
    if (!m_client->IsConnected()) {
        m_lastError = Join("Cannot connect", ClientErrorText()) + "\n";
        return false;
    }
    return true;
}

// Resolves Servers/ServiceHost within the lookup limit, connects to it on the relay port, sends
// the relay request for systemName and port, and then waits up to kRelayWaitMs (30 s) for any
// reply byte. Each failure sets m_lastError and leaves the client for the caller to drop.
bool CConnectionGatewayMgr::ConnectRelay(const std::string& systemName, uint16_t port, CStatusSink* sink)
{
    uint32_t address = 0;
    if (!ResolveWithin(NvGetSetting("Servers", "ServiceHost"), &address, kHostLookupLimitMs, sink)) {
        // ResolveWithin leaves the Winsock error set, and GetSocketErrorText reads it; a lookup
        // that ran past the limit gives the text for 11002.
        m_lastError = CSocketNV::GetSocketErrorText();
        return false;
    }
    uint8_t bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    const uint16_t relayPort = RelayPort();
    char line[96];
    std::snprintf(line, sizeof line, "Connecting to Relay Server at %d.%d.%d.%d:%d...", bytes[0], bytes[1], bytes[2],
                  bytes[3], relayPort);
    Report(sink, line);

    DropClient();
    m_client = std::make_unique<CSocketNV>(bytes, relayPort, kIdleTimeoutMs, sink);
    // A connect that worked but left its socket already closed counts as failed too.
    if (!m_client->IsConnected() || !m_client->IsOpen()) {
        m_lastError = Join("Cannot connect", ClientErrorText());
        return false;
    }
    Report(sink, "Connected to Relay Server.");
    Report(sink, "Requesting Gateway connection...");

    // The port is the one the discovery service reported, as 16 bits.
    uint8_t request[kRelayRequestSize];
    BuildRelayRequest(systemName, port, request);
    if (!m_client->Send(kRelayRequestSize, request, true)) {
        m_lastError = Join("Communication to Relay Server failed", ClientErrorText());
        return false;
    }

    // Any bytes mean the relay has reached the system; what they say does
    // not matter. The socket wait only spares the processor: it ends as soon
    // as bytes arrive.
    const uint32_t start = GetTickCountMs();
    // A receive that returns true means success. A closed client, a stop from the sink, or a
    // readable socket with no bytes pending breaks out. Otherwise each pass waits at most kPassMs.
    while (ElapsedMs(start) < kRelayWaitMs) {
        if (m_client->ReceiveRaw(0))
            return true;
        if (!m_client->IsOpen() || (sink && !sink->CanContinue()))
            break;
        if (WaitReadable(m_client->GetSocket(), kPassMs)) {
            // Readable with nothing to read: the relay hung up, and no
            // answer can come any more.
            uint32_t waiting = 0;
            if (NvPendingBytes(m_client->GetSocket(), &waiting) && waiting == 0)
                break;
        }
    }
    // Running out the 30 s, a hang-up and a stop from the sink all report this same text.
    m_lastError = "Relay Server rejected the request";
    return false;
}

bool CConnectionGatewayMgr::SendRecord(CNVMSG& record)
{
    // On failure m_lastError gets "Send failed. " plus the client's reason, and callers just
    // return false.
    if (!m_client->Send(record.GetWireSize(), record.GetWireImage(), true)) {
        m_lastError = Join("Send failed", ClientErrorText());
        return false;
    }
    return true;
}

// Runs only while the client stays open. Because the waits have no limit of their own, the
// client's 60 s idle close and the sink are the only ways out without an answer. A record that
// matches neither code is dropped, and the next one is read at once.
CConnectionGatewayMgr::WaitResult CConnectionGatewayMgr::WaitForAnswer(int16_t answerCode, int16_t rejectCode)
{
    while (m_client->IsOpen()) {
        if (m_client->ReceiveMessage()) {
            CNVMSG record(m_client->GetMessage());
            if (record.GetCode() == answerCode)
                return WAIT_ANSWERED;
            if (rejectCode != 0 && record.GetCode() == rejectCode)
                return WAIT_REJECTED;
            // Another record may already be held in the client's input.
            continue;
        }
        if (m_sink && !m_sink->CanContinue())
            break;
        // A pass of 100 ms that ends early when bytes arrive.
        WaitReadable(m_client->GetSocket(), kPassMs);
    }
    return WAIT_CLOSED;
}

bool CConnectionGatewayMgr::GetChallenge(std::string* challenge)
{
    CNVMSG request(0, NV_MSG_GET_CHALLENGE);
    if (!SendRecord(request))
        return false;
    // With rejectCode 0 the wait can only answer or close, so this failure covers both a hang-up
    // and a stop from the sink.
    if (WaitForAnswer(NV_MSG_GET_CHALLENGE + 1, 0) != WAIT_ANSWERED) {
        m_lastError = "Communication to Gateway failed";
        return false;
    }
    CNVMSG answer(m_client->GetMessage());
    if (!answer.GetString(challenge)) {
        m_lastError = "Can't get Challenge String";
        return false;
    }
    return true;
}

// A challenge must first be fetched on this connection, because the response is made from the
// password and that challenge. Once the record holds the response, the response is wiped from the
// stack.
bool CConnectionGatewayMgr::Login(const std::string& systemName, const std::string& password, int clientType)
{
    if (!m_client || !m_client->IsOpen()) {
        m_lastError = Join("Not connected", ClientErrorText());
        return false;
    }
    std::string challenge;
    if (!GetChallenge(&challenge))
        return false;
    uint8_t response[kLoginResponseSize] = {};
    MakeLoginResponse(password, challenge, response);

    // Login record layout in order: version, client type, system name, response length, response
    // bytes, trailer.
    CNVMSG login(0, NV_MSG_LOGIN, kLoginCapacity);
    login.PutInt(kLoginVersion);
    login.PutInt(clientType);
    login.PutString(systemName);
    login.PutInt(kLoginResponseSize);
    login.PutBytes(response, kLoginResponseSize);
    login.PutInt(kLoginTrailer);
    std::memset(response, 0, sizeof response);
    if (!SendRecord(login))
        return false;

    // Only this wait passes a reject code, so a refused login is told apart from a lost
    // connection.
    switch (WaitForAnswer(NV_MSG_LOGIN + 1, NV_MSG_LOGIN_REJECTED)) {
    case WAIT_ANSWERED:
        return true;
    case WAIT_REJECTED:
        m_lastError = "Login rejected by Gateway";
        return false;
    case WAIT_CLOSED:
        break;
    }
    m_lastError = "Communication to Gateway failed";
    return false;
}

// Needs a client but not m_connected. The answer's text is required; its number is optional.
bool CConnectionGatewayMgr::GetVersion()
{
    if (!m_client)
        return false;
    CNVMSG request(0, NV_MSG_GET_VERSION);
    if (!SendRecord(request))
        return false;
    if (WaitForAnswer(NV_MSG_GET_VERSION + 1, 0) != WAIT_ANSWERED) {
        m_lastError = "Communication to Gateway failed";
        return false;
    }
    CNVMSG answer(m_client->GetMessage());
    if (!answer.GetString(&m_versionText)) {
        m_lastError = "Can't get Version Info";
        return false;
    }
    // Nothing uses the number; a gateway that leaves it out keeps -1.
    answer.GetInt(&m_versionNumber);
    return true;
}

// Runs the steps in order and stops at the first failure, reporting "ERROR: " plus the manager's
// last error. The manager stays current in every case, so the caller's DisposeGatewayMgr decides
// whether the socket closes.
bool ConnectGateway(const std::string& systemName, const std::string& password, const std::string& addressText,
                    uint16_t port, bool relayMode, int clientType, CStatusSink* sink)
{
    if (g_pGatewayMgr) {
        // An undisposed manager is left as it was, except that its last error is overwritten.
        g_pGatewayMgr->SetLastError("Previous instance of CConnectionGatewayMgr is not disposed");
        return false;
    }
    // Construction already connects and greets; IsConnected reports whether either path worked.
    g_pGatewayMgr = new CConnectionGatewayMgr(systemName, addressText, port, relayMode, sink);
    if (!g_pGatewayMgr->IsConnected()) {
        Report(sink, "ERROR: " + GetGatewayMgrError());
        return false;
    }
    Report(sink, "Connected to System, logging in...");
    if (!g_pGatewayMgr->Login(systemName, password, clientType)) {
        Report(sink, "ERROR: " + GetGatewayMgrError());
        return false;
    }
    Report(sink, "Connection to System OK.");
    Report(sink, "Getting Version Information...");
    if (!g_pGatewayMgr->GetVersion()) {
        Report(sink, "ERROR: " + GetGatewayMgrError());
        return false;
    }
    Report(sink, "Remote System Version is: " + g_pGatewayMgr->GetVersionText() + ".");
    return true;
}

std::string GetGatewayMgrError()
{
    // Reads the text even after a failed ConnectGateway, since the manager stays until it is
    // disposed.
    return g_pGatewayMgr ? g_pGatewayMgr->GetLastError() : std::string("No Instance created");
}

void DisposeGatewayMgr(bool close)
{
    if (!g_pGatewayMgr)
        return;
    // Stored just before delete so the destructor knows whether to close the socket; false leaves
    // it open for the session that took its handle.
    g_pGatewayMgr->SetCloseOnDispose(close);
    delete g_pGatewayMgr;
    g_pGatewayMgr = nullptr;
}

CConnectionGatewayMgr* GetGatewayMgr()
{
    // Null before ConnectGateway and after DisposeGatewayMgr.
    return g_pGatewayMgr;
}
