// Scripted far ends for the address server, relay and login tests: a
// listener on 127.0.0.1 whose script runs on its own thread, a settings file
// that points the service host at such listeners, and the gateway's half of
// a challenge login. Every wait of a peer is bounded (real time).
#pragma once

#include "platform/Clock.h"
#include "platform/Settings.h"
#include "protocol/SocketUtil.h"
#include "session/SessionPeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace remotetest {

using sessiontest::Bytes;
using sessiontest::CListeningPeer;

inline Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Waits (bounded) until the other end closes the connection.
inline void AwaitClose(int fd)
{
    uint8_t chunk[512];
    for (int pass = 0; pass < 100 && sessiontest::RealWait(fd, POLLIN, sessiontest::kPeerWaitMs); ++pass)
        if (::recv(fd, chunk, sizeof chunk, 0) <= 0)
            return;
}

// A listener whose script gets the listener once the thread starts; the
// destructor waits for the script.
class CPeerThread {
public:
    explicit CPeerThread(std::function<void(CListeningPeer&)> script)
        : m_thread([this, script] { script(m_peer); })
    {
    }
    ~CPeerThread() { m_thread.join(); }
    CPeerThread(const CPeerThread&) = delete;
    CPeerThread& operator=(const CPeerThread&) = delete;
    uint16_t Port() const { return m_peer.Port(); }

private:
    CListeningPeer m_peer;  // before the thread, which uses it
    std::thread m_thread;
};

// The gateway's side of a login on fd: preamble, challenge 14 -> 15, login
// 27 -> 28 (accepted) or 13 (refused, then closed). An accepted connection is
// held until the client closes it.
inline bool PlayGatewayLogin(int fd, bool accept)
{
    if (sessiontest::ReadExact(fd, 21) != ToBytes("CONNECTSERVERHOST\r\n\r\n"))
        return false;
    Bytes request;
    if (!sessiontest::ReadRecord(fd, &request) || request[2] != 14)
        return false;
    const auto sink = static_cast<int16_t>(request[0] | (request[1] << 8));
    sessiontest::WriteAll(fd, sessiontest::StringAnswer(sink, 15, "fresh"));
    if (!sessiontest::ReadRecord(fd, &request) || request[2] != 27)
        return false;
    const auto loginSink = static_cast<int16_t>(request[0] | (request[1] << 8));
    sessiontest::WriteAll(fd, sessiontest::Image(loginSink, accept ? 28 : 13));
    if (accept)
        AwaitClose(fd);
    return true;
}

// NVUPDATE_CONFIG pointed at nvupdate.ini in a fresh folder under /tmp, for
// the life of the object; the old value and the settings come back after it.
class CConfigFolder {
public:
    explicit CConfigFolder(const char* prefix)
    {
        std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_folder = pattern;
        const char* old = std::getenv("NVUPDATE_CONFIG");
        m_hadConfig = old != nullptr;
        m_oldConfig = old ? old : "";
        ::setenv("NVUPDATE_CONFIG", IniPath().c_str(), 1);
    }
    ~CConfigFolder()
    {
        std::remove(IniPath().c_str());
        ::rmdir(m_folder.c_str());
        if (m_hadConfig)
            ::setenv("NVUPDATE_CONFIG", m_oldConfig.c_str(), 1);
        else
            ::unsetenv("NVUPDATE_CONFIG");
        NvReloadSettings();
    }
    CConfigFolder(const CConfigFolder&) = delete;
    CConfigFolder& operator=(const CConfigFolder&) = delete;

    // "" when no folder could be made.
    const std::string& Folder() const { return m_folder; }
    std::string IniPath() const { return m_folder + "/nvupdate.ini"; }
    // Replaces the settings file and has the program read it again.
    void WriteIni(const std::string& text)
    {
        std::ofstream(IniPath()) << text;
        NvReloadSettings();
    }

private:
    std::string m_folder;
    std::string m_oldConfig;
    bool m_hadConfig = false;
};

// A settings file that puts the service host on 127.0.0.1 with the given
// ports, for the life of the object.
class CServiceHostSettings {
public:
    void Point(uint16_t addressPort, uint16_t relayPort)
    {
        m_config.WriteIni("[Servers]\nServiceHost=127.0.0.1\nAddressServerPort=" + std::to_string(addressPort) +
                          "\nRelayPort=" + std::to_string(relayPort) + "\n");
    }

private:
    CConfigFolder m_config{"nvaddrsrv"};
};

// A fake clock whose sleeps also take some real time (0.15 ms for each ms), so that a loop that
// only sleeps between looks gives a peer thread time to answer.
class CPacedClock : public CFakeClock {
public:
    using CFakeClock::CFakeClock;
    void Sleep(uint32_t ms) override
    {
        CFakeClock::Sleep(ms);
        ::usleep(ms * 150);
    }
};

// A port on which nothing listens.
inline uint16_t RefusedPort()
{
    CListeningPeer closed;
    const uint16_t port = closed.Port();
    closed.StopListening();
    return port;
}

// A listener on 127.0.0.1 that never completes another connection: its
// queue of one is taken by a connection nobody accepts, so the SYNs of the
// next connect are dropped, as on a route to a host that is down.
class CUnansweringHost {
public:
    CUnansweringHost()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = MakeAddress(127, 0, 0, 1, 0);
        socklen_t size = sizeof local;
        ::bind(m_listen, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        ::listen(m_listen, 0);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&local), &size);
        m_port = ntohs(local.sin_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(m_filler, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            m_port = 0;
    }
    ~CUnansweringHost()
    {
        ::close(m_filler);
        ::close(m_listen);
    }
    CUnansweringHost(const CUnansweringHost&) = delete;
    CUnansweringHost& operator=(const CUnansweringHost&) = delete;
    // 0 when the queue could not be filled.
    uint16_t Port() const { return m_port; }

private:
    int m_listen = -1;
    int m_filler = -1;
    uint16_t m_port = 0;
};

}  // namespace remotetest
