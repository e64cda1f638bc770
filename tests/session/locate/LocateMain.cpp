// nv_session_locate: runs inside a lab host and finds a gateway by the
// socket layer's broadcast search, then prints where it connected:
//
//   nv_session_locate session       a session with no stored address, pumped
//                                   until its reconnection has found one
//   nv_session_locate name NAME     LocateAndConnect for the reply named NAME
//
// Prints "CONNECTED=a.b.c.d:port" and exits 0, or exits 1 after 5 s.
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    const std::string wanted = argc > 2 ? argv[2] : "";
    // Broadcasts leave only from a namespace of the lab.
    if (NvInHostNetwork())
        return 2;

    CNVServer server;
    g_pServer = &server;
    server.SetConnectRequested(true);
    const uint32_t start = GetTickCountMs();
    while (!server.IsConnected() && GetTickCountMs() - start < 5000) {
        if (mode == "session")
            server.PumpMessages(50);
        else
            server.GetSocket()->LocateAndConnect(wanted, nullptr);
        SleepMs(100);
    }
    if (!server.IsConnected())
        return 1;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ::getpeername(server.GetSocket()->GetHandle(), reinterpret_cast<sockaddr*>(&peer), &len);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    std::printf("CONNECTED=%s:%u\n", text, static_cast<unsigned>(ntohs(peer.sin_port)));
    return 0;
}
