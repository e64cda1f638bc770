// The gateway's TCP side: one listening socket and at most one connection at
// a time. A new connection replaces the current one (a client that gave up on
// a silent gateway reconnects before the old connection is noticed dead).
//
// A reboot request ends the connection and closes the listening socket, so
// connection attempts are refused, for the settings' reboot time (forever
// with never-return); then the role listens on the same port again.
#pragma once

#include "platform/Socket.h"
#include "sim/GatewayConnection.h"

#include <memory>
#include <string>

class CGatewayRole {
public:
    // store and cut may be null (no file store: the file codes get plain answers).
    CGatewayRole(const CGatewaySettings* settings, CRecordLog* log, CFileStore* store, CTransferCut* cut);
    ~CGatewayRole();
    CGatewayRole(const CGatewayRole&) = delete;
    CGatewayRole& operator=(const CGatewayRole&) = delete;

    // Listens on bindAddress:port (port 0: the system picks one).
    bool Open(uint32_t bindAddressNetworkOrder, uint16_t port, std::string* error);
    uint16_t Port() const { return m_port; }
    // kNoSocket while the system is rebooting.
    NvSocket ListenSocket() const { return m_listen; }
    NvSocket ConnectionSocket() const { return m_connection; }
    // Whether the connection has bytes to write at `now`.
    bool WantsWrite(uint32_t now);
    // Whether the connection takes more bytes at `now` (not during a write pause).
    bool WantsRead(uint32_t now) { return m_connection != kNoSocket && m_state->AcceptsInput(now); }
    // Tick at which the role next has something to do on its own: a delayed
    // answer, a progress notice, or the end of a reboot.
    bool NextDue(uint32_t* tick) const;
    // True while a reboot keeps the system away.
    bool IsDown() const { return m_down; }

    void HandleAccept();
    void HandleReadable(uint32_t now);
    // Writes what is due and closes the connection when it should end; ends a
    // reboot whose time is up.
    void Flush(uint32_t now);
    void Drop();

private:
    bool Listen(std::string* error);
    void StartReboot(uint32_t now);
    void EndRebootIfDue(uint32_t now);

    const CGatewaySettings* m_settings;
    CRecordLog* m_log;
    CFileStore* m_store;
    CTransferCut* m_cut;
    NvSocket m_listen = kNoSocket;
    NvSocket m_connection = kNoSocket;
    uint32_t m_bindAddress = 0;
    uint16_t m_port = 0;
    bool m_down = false;
    uint32_t m_backAt = 0;  // when a reboot ends (unless never-return)
    std::unique_ptr<CGatewayConnection> m_state;
};
