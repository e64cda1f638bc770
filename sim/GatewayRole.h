// The gateway's TCP side: one listening socket and at most one connection at
// a time. A new connection replaces the current one (a client that gave up on
// a silent gateway reconnects before the old connection is noticed dead).
#pragma once

#include "platform/Socket.h"
#include "sim/GatewayConnection.h"

#include <memory>
#include <string>

class CGatewayRole {
public:
    CGatewayRole(const CGatewaySettings* settings, CRecordLog* log, CGatewayFiles* files);
    ~CGatewayRole();
    CGatewayRole(const CGatewayRole&) = delete;
    CGatewayRole& operator=(const CGatewayRole&) = delete;

    // Listens on bindAddress:port (port 0: the system picks one).
    bool Open(uint32_t bindAddressNetworkOrder, uint16_t port, std::string* error);
    uint16_t Port() const { return m_port; }
    NvSocket ListenSocket() const { return m_listen; }
    NvSocket ConnectionSocket() const { return m_connection; }
    // Whether the connection has bytes to write at `now`.
    bool WantsWrite(uint32_t now);
    // Tick of the next delayed answer, if any.
    bool NextDue(uint32_t* tick) const;

    void HandleAccept();
    void HandleReadable(uint32_t now);
    // Writes what is due and closes the connection when it should end.
    void Flush(uint32_t now);
    void Drop();

private:
    const CGatewaySettings* m_settings;
    CRecordLog* m_log;
    CGatewayFiles* m_files;
    NvSocket m_listen = kNoSocket;
    NvSocket m_connection = kNoSocket;
    uint16_t m_port = 0;
    std::unique_ptr<CGatewayConnection> m_state;
};
