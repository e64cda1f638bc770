// What the socket tests share, so the same test runs on every system.
#pragma once

#include "platform/Socket.h"

// The error of a call on kNoSocket: Linux says "bad descriptor", Winsock
// "not a socket".
#ifdef _WIN32
constexpr int kNoSocketError = NV_WSAENOTSOCK;
#else
constexpr int kNoSocketError = NV_WSAEBADF;
#endif

// Two connected TCP sockets on loopback, made with the layer's own calls.
class CLoopbackPair {
public:
    CLoopbackPair()
    {
        const NvSocket listener = NvCreateTcpSocket();
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener != kNoSocket && NvBind(listener, at) && NvListen(listener, 1) && NvLocalAddress(listener, &at)) {
            m_a = NvCreateTcpSocket();
            if (m_a != kNoSocket && NvConnect(m_a, at) == 0)
                m_b = NvAccept(listener, nullptr);
        }
        if (listener != kNoSocket)
            NvCloseSocket(listener);
    }
    ~CLoopbackPair()
    {
        for (const NvSocket s : {m_a, m_b})
            if (s != kNoSocket)
                NvCloseSocket(s);
    }
    CLoopbackPair(const CLoopbackPair&) = delete;
    CLoopbackPair& operator=(const CLoopbackPair&) = delete;

    bool Ok() const { return m_a != kNoSocket && m_b != kNoSocket; }
    NvSocket A() const { return m_a; }
    NvSocket B() const { return m_b; }

private:
    NvSocket m_a = kNoSocket;
    NvSocket m_b = kNoSocket;
};
