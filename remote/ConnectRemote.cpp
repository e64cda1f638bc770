// CNVServer::ConnectRemote lives with the remote-access code so that the
// session itself needs nothing from it.
#include "remote/ConnectRemote.h"

#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"
#include "protocol/StatusSink.h"
#include "remote/AddressServer.h"
#include "remote/RelayServer.h"

namespace {

constexpr int kUnsetClientType = -1;
constexpr int kConfiguratorClientType = 3;

bool Stopped(CStatusSink* sink)
{
    return sink && !sink->CanContinue();
}

}  // namespace

const char* ClientTypeName(int clientType)
{
    switch (clientType) {
    case 0: return "Remote Glasspanel 800x600";
    case 1: return "Remote Glasspanel 240x320";
    case 3: return "Configurator";
    case 6: return "Remote Glasspanel 800x480";
    case 8: return "Remote Glasspanel 240x240";
    case 11: return "iPhone";
    case 12: return "iPhone 3G";
    case 15: return "iPad";
    case 16: return "iPad 3G";
    default: return "Service";
    }
}

bool CNVServer::ConnectRemote(const std::string& systemName, const std::string& password, CStatusSink* sink,
                              int clientType)
{
    m_connectRequested = true;
    if (IsConnected())
        m_socket->Disconnect();

    std::string challenge;
    NvSocket relay = kNoSocket;
    if (!LookupAddressServer(sink, systemName, NV_FIRST_PAIR, &m_storedAddress, &challenge)) {
        if (Stopped(sink))
            return false;
        relay = ConnectViaRelay(sink, systemName, &challenge);
        if (relay == kNoSocket)
            return false;
    }

    if (clientType == kUnsetClientType)
        clientType = kConfiguratorClientType;
    const std::string clientName = ClientTypeName(clientType);

    if (ConnectAndLogIn(challenge, password, clientType, clientName, sink, relay))
        return true;
    // A handed socket is always taken over by the session's connection, which
    // closes it itself when the login fails. Closing it here by its number
    // could hit a file that has reused the number since; only the
    // connection's own Disconnect may close what it still holds.
    if (relay != kNoSocket) {
        m_socket->Disconnect();
        return false;
    }

    if (Stopped(sink))
        return false;
    relay = ConnectViaRelay(sink, systemName, &challenge);
    if (relay == kNoSocket)
        return false;
    if (ConnectAndLogIn(challenge, password, clientType, clientName, sink, relay))
        return true;
    m_socket->Disconnect();
    return false;
}
