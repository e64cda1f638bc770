// The session's ways in: the direct login of a listed system, the login of
// the remote-access code over a connection it opens or hands over, and the
// challenge-response login message both of them send.
#include "platform/Inet.h"
#include "protocol/LoginResponse.h"
#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"
#include "protocol/SocketUtil.h"
#include "protocol/StatusSink.h"

#include <cstdio>
#include <cstring>

namespace {

void Report(CStatusSink* statusSink, const std::string& line)
{
    if (statusSink)
        statusSink->ShowStatus(line);
}

}  // namespace

bool CNVServer::AskChallenge(uint32_t timeoutMs, std::string* challenge, CStatusSink* waitSink)
{
    CNVQuery query;
    query.SetTimeout(timeoutMs);
    CNVMSG request(0, kChallengeCode, 0);
    CNVMSG* answer = nullptr;
    if (!query.Send(request) || !query.Wait(&answer, waitSink))
        return false;
    // An answer without a readable string still counts: the login then
    // answers an empty challenge.
    if (!answer->GetString(challenge))
        challenge->clear();
    return true;
}

bool CNVServer::OpenDirect(uint32_t address, uint16_t port, int clientType, CStatusSink* waitSink)
{
    m_connectRequested = true;
    if (IsConnected())
        m_socket->Disconnect();
    m_storedAddress = sockaddr_in{};
    m_storedAddress.sin_family = AF_INET;
    m_storedAddress.sin_port = htons(port);
    m_storedAddress.sin_addr.s_addr = address;
    if (!m_socket->Connect(m_storedAddress, false, kNoSocket, clientType, waitSink))
        return false;
    std::string challenge;
    if (!AskChallenge(CNVQuery::kDefaultTimeoutMs, &challenge, waitSink)) {
        m_socket->Disconnect();
        return false;
    }
    // A refused login leaves the connection open; the caller deletes the
    // session.
    return SendLogin(challenge, m_password, clientType, kDirectClientName, waitSink);
}

bool CNVServer::SendLogin(const std::string& challenge, const std::string& password, int clientType,
                          const std::string& clientName, CStatusSink* waitSink)
{
    uint8_t response[16] = {};
    MakeLoginResponse(password, challenge, response);
    CNVMSG login(0, kLoginCode, 256);
    login.PutInt(348);
    login.PutInt(clientType);
    login.PutString(clientName);
    login.PutInt(16);
    login.PutBytes(response, sizeof response);
    login.PutInt(2);
    std::memset(response, 0, sizeof response);

    CNVQuery query;
    query.SetTimeout(kLoginTimeoutMs);
    CNVMSG* answer = nullptr;
    // The query takes only the answer code 28; the refusal 13 fails it.
    return query.Send(login) && query.Wait(&answer, waitSink);
}

bool CNVServer::ConnectAndLogIn(const std::string& challenge, const std::string& password, int clientType,
                                const std::string& clientName, CStatusSink* statusSink, NvSocket relaySocket)
{
    // The challenge handed in is not used: a fresh one is always fetched.
    (void)challenge;
    if (relaySocket == kNoSocket) {
        const NvAddressParts parts = SplitAddress(m_storedAddress);
        char line[128];
        std::snprintf(line, sizeof line, "Connecting to System at (%d.%d.%d.%d:%d)", parts.octet[0], parts.octet[1],
                      parts.octet[2], parts.octet[3], parts.port);
        Report(statusSink, line);
        if (!m_socket->Connect(m_storedAddress, false, kNoSocket, clientType, statusSink)) {
            std::snprintf(line, sizeof line, "ERROR: Cannot connect to system at public address (%ld)",
                          static_cast<long>(NvLastSocketError()));
            Report(statusSink, line);
            return false;
        }
    } else if (!m_socket->Connect(m_storedAddress, false, relaySocket, clientType, nullptr)) {
        Report(statusSink, "ERROR: Logging in through Relay Server");
        return false;
    }

    Report(statusSink, "Connected to system, logging in...");
    Report(statusSink, "Getting Challenge String");
    std::string freshChallenge;
    // The waits ask the status sink too: inside an update it keeps the
    // window alive.
    if (!AskChallenge(kLoginTimeoutMs, &freshChallenge, statusSink)) {
        Report(statusSink, "ERROR: Communication error while logging in.");
        m_socket->Disconnect();
        return false;
    }
    if (!SendLogin(freshChallenge, password, clientType, clientName, statusSink)) {
        Report(statusSink, "Connection Actively Refused by Gateway");
        m_socket->Disconnect();
        return false;
    }
    Report(statusSink, "Connection to system OK");
    MarkStateChanged();
    return true;
}
