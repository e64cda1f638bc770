// CConnectionGatewayMgr: opens the connection to a system's gateway once the
// discovery service has said where it is (directly, or through the relay
// server when the service says so), logs in with the system password and
// reads the system's version text, telling a status sink each step.
//
// At most one manager exists at a time. ConnectGateway makes it current and
// leaves it current whatever happens; the caller always ends with
// DisposeGatewayMgr: with true after a failure (the connection is closed),
// with false after it has handed the client's socket handle to the gateway
// session (the connection stays open).
//
// The waits have no time limit of their own: they end with the answer, when
// the client closes itself after 60 s without data, or when the status sink
// given to the constructor (not owned; it must outlive the manager) says
// stop.
#pragma once

#include "remote/SocketNV.h"

#include <cstdint>
#include <memory>
#include <string>

class CNVMSG;
class CStatusSink;

constexpr const char* kGatewayGreeting = "CONNECTSERVERHOST\r\n\r\n";
constexpr int kGatewayGreetingSize = 21;
// The relay's port when the settings do not name one.
constexpr uint16_t kDefaultRelayPort = 7576;

class CConnectionGatewayMgr {
public:
    static constexpr int32_t kIdleTimeoutMs = 60000;
    static constexpr uint32_t kRelayWaitMs = 30000;
    // One pass of the challenge, login and version waits.
    static constexpr uint32_t kPassMs = 100;

    CConnectionGatewayMgr(const std::string& systemName, const std::string& addressText, uint16_t port,
                          bool relayMode, CStatusSink* sink);
    ~CConnectionGatewayMgr();
    CConnectionGatewayMgr(const CConnectionGatewayMgr&) = delete;
    CConnectionGatewayMgr& operator=(const CConnectionGatewayMgr&) = delete;

    bool ConnectDirect(const std::string& addressText, uint16_t port, CStatusSink* sink);
    bool ConnectRelay(const std::string& systemName, uint16_t port, CStatusSink* sink);
    bool Login(const std::string& systemName, const std::string& password, int clientType);
    bool GetChallenge(std::string* challenge);
    bool GetVersion();

    bool IsConnected() const { return m_connected; }
    const std::string& GetLastError() const { return m_lastError; }
    void SetLastError(const std::string& text) { m_lastError = text; }
    // The connection, or none before the first attempt.
    CSocketNV* GetClient() const { return m_client.get(); }
    void SetCloseOnDispose(bool close) { m_closeOnDispose = close; }
    const std::string& GetVersionText() const { return m_versionText; }
    int32_t GetVersionNumber() const { return m_versionNumber; }

private:
    enum WaitResult { WAIT_ANSWERED, WAIT_REJECTED, WAIT_CLOSED };

    void DropClient();
    bool SendRecord(CNVMSG& record);
    // Waits for a record with code answerCode (or, when rejectCode is not 0,
    // that code); others are skipped. The answer stays in the client's
    // message buffer.
    WaitResult WaitForAnswer(int16_t answerCode, int16_t rejectCode);
    std::string ClientErrorText() const;

    bool m_connected = false;
    std::string m_lastError;
    CStatusSink* m_sink;
    std::unique_ptr<CSocketNV> m_client;
    bool m_closeOnDispose = false;
    std::string m_versionText;
    int32_t m_versionNumber = -1;
};

// Connects, logs in and reads the version; true when all of it worked. The
// manager stays current either way.
bool ConnectGateway(const std::string& systemName, const std::string& password, const std::string& addressText,
                    uint16_t port, bool relayMode, int clientType, CStatusSink* sink);
// The current manager's last error, or "No Instance created".
std::string GetGatewayMgrError();
// Deletes the current manager, if any; close says whether the connection goes too.
void DisposeGatewayMgr(bool close);
// The current manager, or none.
CConnectionGatewayMgr* GetGatewayMgr();
