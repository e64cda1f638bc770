// CNVServer: the one logged-in connection to a system's gateway.
//
// There is at most one at a time, reached through g_pServer; the main dialog
// creates and deletes it. It owns the TCP connection, logs in with the
// challenge and the password, keeps the registered sinks (not owned) and
// delivers each record to the sink whose number it carries, holds back
// records that arrive while a different sink number is being waited for,
// tells the sinks when the connection goes up or down, keeps an idle
// connection alive and reconnects to the stored address after a loss (a
// session reached over the Internet: only by its reconnect way).
//
// Sinks may register, unregister or be destroyed while the session calls
// them; every call looks the sink up afresh.
#pragma once

#include "protocol/MessageCodes.h"

#include "protocol/NVObList.h"
#include "protocol/SocketSink.h"

#include "platform/Inet.h"
#include "platform/Socket.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

class CNVMSG;
class CNVServer;
class CNVSocket;
class CStatusSink;

// How a session that was reached over the Internet is reached again: the
// same route as the first time, with a fresh login. Such a system is not on
// the local network, so a session that has one never searches for a gateway
// by broadcast (whatever local gateway answered first would get the update).
class CReconnectWay {
public:
    virtual ~CReconnectWay() = default;
    // Connects and logs in the session again; true when that worked. sink
    // (may be null) is asked by the way's waits whether to go on; its status
    // lines are the caller's to show or drop.
    virtual bool Reconnect(CNVServer& server, CStatusSink* sink) = 0;
};

// Results of CNVServer::Poll.
enum NvPollResult : int {
    NV_POLL_LOST = 0,     // the connection is lost or cannot be used
    NV_POLL_NOTHING = 1,  // nothing arrived
    NV_POLL_HANDLED = 2,  // a record was delivered or held back, or bytes arrived
};

class CNVServer : public CSocketSink {
public:
    static constexpr int16_t kChallengeCode = NV_MSG_GET_CHALLENGE;
    static constexpr int16_t kLoginCode = NV_MSG_LOGIN;
    static constexpr uint32_t kLoginTimeoutMs = 10000;
    static constexpr const char* kDirectClientName = "Local Config";

    CNVServer();
    ~CNVServer() override;

    int16_t NextSinkNumber();

    bool RegisterSink(CSocketSink* sink);
    void UnregisterSink(CSocketSink* sink);
    CSocketSink* FindSink(int16_t sinkNumber) const;

    bool IsConnected() const;
    CNVSocket* GetSocket() const { return m_socket.get(); }

    bool SendMessage(CNVMSG* record);
    // The sink a send asks while it waits for room (CNVSocket::SendAll);
    // null for none. Not owned.
    void SetSendWaitSink(CStatusSink* sink);
    // Sends a record of a file transfer (a 14000 chunk): see
    // CNVSocket::SendStream.
    bool SendStreamMessage(CNVMSG* record);

    // address in network byte order, port in host order. waitSink (may be
    // null) is asked by the connect's, challenge's and login's waits.
    bool OpenDirect(uint32_t address, uint16_t port, int clientType, CStatusSink* waitSink = nullptr);
    bool ConnectAndLogIn(const std::string& challenge, const std::string& password, int clientType,
                         const std::string& clientName, CStatusSink* statusSink, NvSocket relaySocket);
    // waitSink (may be null) is asked while the answer is awaited.
    bool SendLogin(const std::string& challenge, const std::string& password, int clientType,
                   const std::string& clientName, CStatusSink* waitSink = nullptr);
    // Finds a system by name through the address server (or the relay) and logs in.
    bool ConnectRemote(const std::string& systemName, const std::string& password, CStatusSink* sink, int clientType);

    int Poll(CStatusSink* statusSink, int16_t sinkNumber, uint32_t waitMs);
    // For a wait behind a transfer, which polls only for its own answer: the
    // keep-alive duty and the 45 s rule of a general poll, as they hold while
    // the system takes the transfer in (CNVSocket::KeepAliveWhileTakingIn).
    // False when the connection is gone or had to be given up (then closed).
    bool KeepAliveWhileTakingIn();
    int PumpMessages(uint32_t waitMs);

    void Dispatch(CNVMSG& record);
    void NotifyConnection(bool connected);
    void MarkStateChanged() { m_stateChanged = true; }

    // The password for the direct login; set by the main dialog.
    void SetPassword(const std::string& password) { m_password = password; }

    // Where to (re)connect; written by OpenDirect and by the remote lookup.
    void SetStoredAddress(const sockaddr_in& address) { m_storedAddress = address; }
    const sockaddr_in& GetStoredAddress() const { return m_storedAddress; }
    void SetConnectRequested(bool requested) { m_connectRequested = requested; }
    bool HasStoredAddress() const;

    // Set after a connection over the Internet; the session owns it.
    void SetReconnectWay(std::unique_ptr<CReconnectWay> way) { m_reconnectWay = std::move(way); }
    bool HasReconnectWay() const { return m_reconnectWay != nullptr; }
    // Connects again by the remembered way; false without one. sink: see
    // CReconnectWay::Reconnect.
    bool ReconnectByWay(CStatusSink* sink);
    // Whether ConnectAgain has anything to go by: a stored address or a way.
    bool CanConnectAgain() const { return HasStoredAddress() || HasReconnectWay(); }
    // One attempt to open a lost connection again: by the remembered way
    // when there is one (whatever address is stored), else to the stored
    // address with the hello, as a general poll does. sink (may be null) is
    // asked by the attempt's waits and may end it early. True when the
    // session is connected.
    bool ConnectAgain(CStatusSink* sink);

private:
    bool TakePending(int16_t sinkNumber);
    bool AskChallenge(uint32_t timeoutMs, std::string* challenge, CStatusSink* waitSink);

    std::unique_ptr<CNVSocket> m_socket;
    CNVObList<CSocketSink> m_sinks;
    CNVObList<CNVMSG> m_pending;  // owned copies, oldest first
    int16_t m_nextSinkNumber = 1;
    bool m_connectRequested = false;
    sockaddr_in m_storedAddress{};
    std::string m_password;
    bool m_stateChanged = false;
    std::unique_ptr<CReconnectWay> m_reconnectWay;
};

// The current gateway session, or none.
extern CNVServer* g_pServer;
