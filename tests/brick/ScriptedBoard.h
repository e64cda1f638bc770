// A brick on loopback for the downloader tests, driven from the clock: every
// sleep or socket wait of the code under test first lets the board answer
// what has reached it, so a whole transfer runs on fake time in one thread.
#pragma once

#include "brick/Download.h"
#include "platform/Clock.h"
#include "platform/Inet.h"
#include "platform/Socket.h"

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bricktest {

struct BoardPacket {
    uint8_t code = 0;
    uint16_t length = 0;
    uint32_t value = 0;
    std::vector<uint8_t> data;
};

inline std::vector<uint8_t> Reply(uint8_t code, uint8_t status, uint16_t length = 0, uint32_t value = 0,
                                  const std::string& text = "")
{
    std::vector<uint8_t> bytes(8, 0);
    bytes[0] = code;
    bytes[1] = status;
    bytes[2] = static_cast<uint8_t>(length);
    bytes[3] = static_cast<uint8_t>(length >> 8);
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<uint8_t>(value >> (8 * i));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// A board-information reply: mtu in the low half of the value, flash block
// size in the high half, the identification text ended by a zero byte.
inline std::vector<uint8_t> InfoReply(uint8_t status, uint16_t mtu, uint16_t flashBlock, const std::string& id)
{
    std::vector<uint8_t> bytes = Reply(1, status, static_cast<uint16_t>(id.size() + 1),
                                       static_cast<uint32_t>(mtu) | static_cast<uint32_t>(flashBlock) << 16, id);
    bytes.push_back(0);
    return bytes;
}

// A non-blocking UDP socket on 127.0.0.1 at a port the system chooses.
inline NvSocket OpenLoopbackUdp()
{
    const NvSocket s = NvCreateUdpSocket();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    NvBind(s, local);
    NvSetBlocking(s, false);
    return s;
}

// The port a socket is bound to, 0 when that cannot be read.
inline uint16_t LocalPort(NvSocket s)
{
    sockaddr_in local{};
    return NvLocalAddress(s, &local) ? ntohs(local.sin_port) : 0;
}

class CScriptedBoard {
public:
    // Returns the replies to one received packet.
    using Responder = std::function<std::vector<std::vector<uint8_t>>(const BoardPacket&)>;

    CScriptedBoard() : m_socket(OpenLoopbackUdp())
    {
        responder = [](const BoardPacket& p) { return DefaultAnswer(p); };
    }
    ~CScriptedBoard() { NvCloseSocket(m_socket); }
    CScriptedBoard(const CScriptedBoard&) = delete;
    CScriptedBoard& operator=(const CScriptedBoard&) = delete;

    // What a sound board answers: every block and the size accepted, the RAM
    // loader started, the reboot confirmed.
    static std::vector<std::vector<uint8_t>> DefaultAnswer(const BoardPacket& p)
    {
        switch (p.code) {
        case 2:
        case 3:
        case 4:
            return {Reply(p.code, 6)};
        case 5:
            return {InfoReply(3, 1500, 4096, "HVAC: loader")};
        case 6:
            return {Reply(6, 0)};
        default:
            return {};
        }
    }

    // The loopback port the board listens on.
    uint16_t Port() const { return LocalPort(m_socket); }

    void SendTo(uint16_t port, const std::vector<uint8_t>& bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        NvSendTo(m_socket, bytes.data(), static_cast<int>(bytes.size()), to);
    }

    // Answers everything that has arrived (bounded: a test never hangs here).
    void Service()
    {
        for (int i = 0; i < 64; ++i) {
            uint8_t buffer[70000];
            sockaddr_in from{};
            const int size = NvRecvFrom(m_socket, buffer, sizeof buffer, &from);
            if (size < 8)
                return;
            BoardPacket packet;
            packet.code = buffer[0];
            packet.length = static_cast<uint16_t>(buffer[2] | buffer[3] << 8);
            std::memcpy(&packet.value, buffer + 4, 4);
            packet.data.assign(buffer + 8, buffer + size);
            received.push_back(packet);
            for (const std::vector<uint8_t>& reply : responder(packet))
                SendTo(ntohs(from.sin_port), reply);
        }
    }

    std::vector<BoardPacket> received;
    Responder responder;

private:
    NvSocket m_socket;
};

// A fake clock that lets the board answer before every sleep and socket wait.
class CBoardClock : public CFakeClock {
public:
    // The board answers before every wait, so a short real slice is enough.
    explicit CBoardClock(std::function<void()> service) : CFakeClock(100000), m_service(std::move(service))
    {
        SetRealSliceMs(1);
    }
    explicit CBoardClock(CScriptedBoard& board) : CBoardClock([&board] { board.Service(); }) {}
    void Sleep(uint32_t ms) override
    {
        m_service();
        CFakeClock::Sleep(ms);
    }
    int WaitFd(NvSocket fd, bool wantWrite, uint32_t ms) override
    {
        m_service();
        return CFakeClock::WaitFd(fd, wantWrite, ms);
    }

private:
    std::function<void()> m_service;
};

}  // namespace bricktest
