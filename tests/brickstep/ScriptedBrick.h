// A brick on loopback for the flash step, on fake time: its configuration
// record on a port of its own, and a loader that goes through a board's
// states (bootloader or firmware, RAM loader after "run", silent after a
// reboot until it is told to come back). Everything it answers, it answers
// when the code under test sleeps or waits on a socket.
#pragma once

#include "brick/BrickFinder.h"
#include "brick/ScriptedBoard.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

namespace bricktest {

class CScriptedBrick {
public:
    CScriptedBrick() : m_config(OpenLoopbackUdp())
    {
        // The record carries 127.0.0.1 as the number a<<24 | b<<16 | c<<8 | d.
        const uint8_t address[4] = {1, 0, 0, 127};
        std::memcpy(record.bytes, address, 4);
        const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(record.bytes + kBrickConfigMacOffset, mac, 6);
        record.bytes[99] = 0x99;
        loader.responder = [this](const BoardPacket& p) { return Answer(p); };
    }
    ~CScriptedBrick() { NvCloseSocket(m_config); }
    CScriptedBrick(const CScriptedBrick&) = delete;
    CScriptedBrick& operator=(const CScriptedBrick&) = delete;

    uint16_t ConfigPort() const { return LocalPort(m_config); }
    uint16_t LoaderPort() const { return loader.Port(); }

    // Answers everything that has arrived on both sockets (bounded).
    void Service()
    {
        for (int i = 0; i < 16; ++i) {
            uint8_t buffer[200];
            sockaddr_in from{};
            const int size = NvRecvFrom(m_config, buffer, sizeof buffer, &from);
            if (size < 0)
                break;
            if (size == 8 && buffer[0] == kBrickConfigQueryCode) {
                NvSendTo(m_config, record.bytes, sizeof record.bytes, from);
            } else if (size == 4 + static_cast<int>(kBrickConfigSize) && buffer[0] == kBrickConfigPacketCode) {
                ++configPackets;
                sameRecordSentBack = sameRecordSentBack && std::memcmp(buffer + 4, record.bytes, kBrickConfigSize) == 0;
            }
        }
        loader.Service();
    }

    // How the board behaves.
    uint8_t status = 9;                  // its loader-query status before "run"
    std::string id = "HVAC: step brick";
    bool answersLoaderQuery = true;
    bool refusesBlocks = false;
    int backAfterPackets = 0;  // after a reboot, configuration packets it waits for; -1: it never comes back
    BrickConfig record{};

    // What it saw.
    CScriptedBoard loader;
    int configPackets = 0;
    bool sameRecordSentBack = true;
    bool rebooted = false;

private:
    std::vector<std::vector<uint8_t>> Answer(const BoardPacket& p)
    {
        switch (p.code) {
        case 1:
            if (!answersLoaderQuery || (rebooted && (backAfterPackets < 0 || configPackets < backAfterPackets)))
                return {};
            return {InfoReply(m_running ? 3 : status, 1500, 4096, id)};
        case 2:
        case 3:
            return {Reply(p.code, 6)};
        case 4:
            return {Reply(4, refusesBlocks ? 21 : 6)};
        case 5:
            m_running = true;
            return {Reply(5, 6)};
        case 6:
            m_running = false;
            rebooted = true;
            status = 9;  // back in its firmware, which answers as its bootloader
            return {Reply(6, 6)};
        default:
            return {};
        }
    }

    NvSocket m_config;
    bool m_running = false;
};

}  // namespace bricktest
