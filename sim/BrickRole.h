// The brick's UDP side: the configuration ports (444 and 1444, which also
// answer the system discovery as the brick's type and subtype), the loader
// port (2000) and the reply port of the board's own, driven by the
// simulator's poll loop. The fault switch drop-datagrams loses received and
// sent datagrams here; every other decision is CBrickBoard's.
//
// The address in the configuration record is --address when given, else the
// address the brick's sockets are bound to (--bind), else the address this
// host uses towards the one who asked -- in the lab, the host's own address.
#pragma once

#include "platform/Socket.h"
#include "sim/BrickBoard.h"
#include "sim/DiscoveryRole.h"

#include <string>
#include <vector>

class CBrickRole {
public:
    CBrickRole(CBrickSettings* settings, const CDiscoverySettings* discovery, CBrickFlash* flash);
    ~CBrickRole();
    CBrickRole(const CBrickRole&) = delete;
    CBrickRole& operator=(const CBrickRole&) = delete;

    // Configuration ports on every address (broadcasts arrive only there);
    // the loader port (0: the system picks one) and the reply port on
    // bindAddress (0: every address).
    bool Open(const std::vector<uint16_t>& configPorts, uint32_t bindAddressNetworkOrder, uint16_t loaderPort,
              std::string* error);
    // Every socket to watch: the configuration ports in order, then the
    // loader port, then the reply port.
    const std::vector<NvSocket>& Sockets() const { return m_sockets; }
    const std::vector<uint16_t>& ConfigPorts() const { return m_configPorts; }
    uint16_t LoaderPort() const { return m_loaderPort; }
    uint16_t ReplyPort() const { return m_replyPort; }

    // Reads the waiting datagrams of Sockets()[index] and answers them;
    // discovery requests only when answerDiscovery is set. True when the
    // board took a reboot command.
    bool HandleReadable(size_t index, uint16_t gatewayPort, bool answerDiscovery, uint32_t now);

private:
    void HandleDatagram(size_t index, const uint8_t* data, size_t size, const sockaddr_in& from,
                        uint16_t gatewayPort, bool answerDiscovery, uint32_t now);
    void Send(NvSocket s, const std::vector<uint8_t>& bytes, const sockaddr_in& to);
    uint32_t OwnAddressTowards(const sockaddr_in& peer) const;

    CBrickSettings* m_settings;
    const CDiscoverySettings* m_discovery;
    CBrickBoard m_board;
    uint32_t m_bindAddress = 0;
    std::vector<NvSocket> m_sockets;
    std::vector<uint16_t> m_configPorts;
    uint16_t m_loaderPort = 0;
    uint16_t m_replyPort = 0;
    std::vector<uint8_t> m_buffer;
};
